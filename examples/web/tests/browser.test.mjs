// The reference web wiki in a real browser: Debian's chromium driven by
// playwright-core. run.sh starts it; the environment names the interpreter
// (WIKIWEB_PYTHON), its PYTHONPATH, the library (WIKIDB_LIBRARY) and where
// screenshots go (WIKIWEB_ARTIFACTS).
//
// Each test that needs a library function newer than the loaded library
// skips, naming it; when chromium cannot start, every test skips with the
// reason (run.sh then reports the whole run as skipped).

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

const CHROMIUM = process.env.WIKIWEB_CHROMIUM || '/usr/bin/chromium';
const PYTHON = process.env.WIKIWEB_PYTHON || 'python3';
const ARTIFACTS = process.env.WIKIWEB_ARTIFACTS || fs.mkdtempSync(path.join(os.tmpdir(), 'wikiweb-shots-'));
// Bounds against a hang only; every step takes well under a second here.
const HANG_BOUND_MS = 120_000;
const TEST_BOUND_MS = 600_000;

// The python processes alone get a sanitizer runtime when the library needs one.
const PY_ENV = { ...process.env, WIKIWEB_QUIET: '1',
  ...(process.env.WIKIWEB_PYTHON_PRELOAD ? { LD_PRELOAD: process.env.WIKIWEB_PYTHON_PRELOAD } : {}) };

let work, root, server, base, features = new Set(), browserProblem = null;
const browsers = [];

function python(code, ...args) {
  return execFileSync(PYTHON, ['-c', code, root, ...args], { encoding: 'utf8', env: PY_ENV });
}

// Pages and revisions made straight through the package, as another
// program writing the same wiki would.
function seed(title, ...texts) {
  const out = python(`
import sys, json, wikidb
with wikidb.Wiki(sys.argv[1]) as w:
    for text in json.loads(sys.argv[3]):
        w.save_page(sys.argv[2], text, author="Seeder")
    print(json.dumps([h["hash"] for h in w.get_history(sys.argv[2])]))
`, title, JSON.stringify(texts));
  return JSON.parse(out); // newest first
}

function pageText(title) {
  return python(`
import sys, wikidb
with wikidb.Wiki(sys.argv[1]) as w:
    sys.stdout.write(w.get_page(sys.argv[2]))
`, title);
}

function startServer() {
  return new Promise((resolve, reject) => {
    server = spawn(PYTHON, ['-m', 'wikiweb', root, '--port', '0', '--exit-after', '1800'],
                   { env: PY_ENV, stdio: ['ignore', 'pipe', 'inherit'] });
    let seen = '';
    const timer = setTimeout(() => reject(new Error('the server did not listen: ' + seen)), HANG_BOUND_MS);
    server.stdout.on('data', (chunk) => {
      seen += chunk;
      const m = /http:\/\/127\.0\.0\.1:(\d+)\//.exec(seen);
      if (m) { clearTimeout(timer); resolve(`http://127.0.0.1:${m[1]}`); }
    });
    server.on('exit', (code) => { clearTimeout(timer); reject(new Error(`the server exited (${code}): ${seen}`)); });
  });
}

// The account the first browser makes in the first-run step; every later
// browser signs in to it.
const ACCOUNT = { user: 'tester', name: 'Test Er', mail: 'tester@example.org', password: 'browser password' };
let accountReady = false;

async function signIn(page) {
  await page.goto(base + '/signin');
  await page.fill('#user-name', ACCOUNT.user);
  await page.fill('#password', ACCOUNT.password);
  await follow(page, page.getByRole('button', { name: 'Sign in', exact: true }));
  assert.equal(await page.locator('#user').textContent(), ACCOUNT.user);
}

// A fresh browser with its own fresh profile: one per user in a test,
// signed in unless asked not to be.
async function newUser({ signedIn = true } = {}) {
  const dir = fs.mkdtempSync(path.join(work, 'profile-'));
  const context = await chromium.launchPersistentContext(dir, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 1000, height: 700 },
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  browsers.push(context);
  context.setDefaultTimeout(HANG_BOUND_MS);
  const page = context.pages()[0] || await context.newPage();
  if (signedIn && accountReady) await signIn(page);
  return page;
}

// The first-run step, as the wiki's first user meets it.
async function createFirstAccount() {
  const page = await newUser({ signedIn: false });
  await page.goto(base + '/edit/Home');  // a change: sign in first, and there is no account
  assert.equal(new URL(page.url()).pathname, '/setup');
  for (const [field, value] of Object.entries(ACCOUNT)) await page.fill('#setup-' + field, value);
  await shot(page, 'setup.png');
  await audit(page, 'setup');
  await follow(page, page.getByRole('button', { name: 'Create the account' }));
  assert.equal(await page.locator('#user').textContent(), ACCOUNT.user);
  accountReady = true;
}

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'wikiweb-test-'));
  root = path.join(work, 'wiki');
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  base = await startServer();
  const about = await (await fetch(base + '/about')).text();
  for (const m of about.matchAll(/<code class="fn">(wikidb_\w+)<\/code>/g)) features.add(m[1]);
  if (!fs.existsSync(CHROMIUM)) {
    browserProblem = `${CHROMIUM} is not installed`;
  } else {
    try {
      const page = await newUser({ signedIn: false });
      await page.goto(base + '/about');
    } catch (err) {
      browserProblem = `chromium cannot run here: ${String(err.message).split('\n')[0]}`;
    }
    if (!browserProblem) await createFirstAccount();
  }
});

after(async () => {
  for (const b of browsers) await b.close().catch(() => {});
  if (server && server.exitCode === null) server.kill('SIGTERM');
  fs.rmSync(work, { recursive: true, force: true });
});

// Skips the test (returning true) when the browser or a function is missing.
function unavailable(t, ...functions) {
  if (browserProblem) { t.skip(browserProblem); return true; }
  const missing = functions.filter((f) => !features.has(f));
  if (missing.length) { t.skip(`the library lacks ${missing.join(', ')}`); return true; }
  return false;
}

const enc = (title) => encodeURIComponent(title);

// Clicks (or presses) and waits until the page it leads to has loaded, so
// that what is read next is the new page, whole, with its stylesheet.
async function follow(page, target, key) {
  const loaded = page.waitForEvent('load');
  const locator = typeof target === 'string' ? page.locator(target) : target;
  await (key ? locator.press(key) : locator.click());
  await loaded;
}

// axe-core, read from its npm package and evaluated through the browser's
// debugging protocol (the page's policy forbids scripts, rightly).
const AXE_FILE = path.join(path.dirname(new URL(import.meta.url).pathname),
                           'node_modules', 'axe-core', 'axe.min.js');
const AXE = fs.existsSync(AXE_FILE) ? fs.readFileSync(AXE_FILE, 'utf8') : null;
const WCAG = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'];

// The page as it is now: no axe-core violation of WCAG 2 A and AA, a skip
// link and a main landmark, and nothing wider than a 375 px phone. Each
// result goes to axe-results.txt and a phone-width screenshot beside it.
async function audit(page, name) {
  assert.ok(AXE, `${AXE_FILE} is missing: npm ci in examples/web/tests`);
  await page.evaluate(AXE);
  const result = await page.evaluate((tags) => window.axe.run(document, {
    runOnly: { type: 'tag', values: tags } }), WCAG);
  const found = result.violations.map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  fs.appendFileSync(path.join(ARTIFACTS, 'axe-results.txt'),
                    `${name} ${new URL(page.url()).pathname}: ${found.length} violations, ${result.passes.length} rules passed${found.length ? '\n  ' + found.join('\n  ') : ''}\n`);
  assert.deepEqual(found, [], `axe-core on ${name}`);
  assert.equal(await page.locator('a.skip[href="#main"]').count(), 1);
  assert.equal(await page.locator('main#main').count(), 1);
  const size = page.viewportSize();
  await page.setViewportSize({ width: 375, height: 700 });
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
  await shot(page, `${name}-375.png`);
  await page.setViewportSize(size);
  assert.equal(overflow, 0, `${name} is wider than 375 px`);
}

async function shot(page, name) {
  const file = path.join(ARTIFACTS, name);
  await page.screenshot({ path: file, fullPage: true });
  console.log(`# screenshot ${file}`);
}

test('a title with / ? # % spaces and UTF-8 round-trips through links and URLs', { timeout: TEST_BOUND_MS }, async (t) => {
  if (unavailable(t)) return;
  const title = 'Notes/Q? #1 100% — Ünïcødé ✓';
  seed(title, 'A page with a [[Link target]] and an odd title.\n');
  seed('Link target', 'Here.\n');
  const page = await newUser();
  await page.goto(base + '/pages');
  if (features.has('wikidb_pages_json')) {  // the tree: the folder first, then the page in it
    await follow(page, page.getByRole('link', { name: 'Notes/', exact: true }));
    await follow(page, page.getByRole('link', { name: title.slice('Notes/'.length), exact: true }));
  } else {
    await follow(page, page.getByRole('link', { name: title, exact: true }));
  }
  assert.equal(await page.locator('h1#title').textContent(), title);
  assert.equal(decodeURIComponent(new URL(page.url()).pathname.slice('/view/'.length)), title);
  assert.match(await page.locator('.page.markdown').textContent(), /A page with a Link target and an odd title/);
  // The stylesheet came through the page's security policy.
  assert.equal(await page.locator('header').evaluate((h) => getComputedStyle(h).backgroundColor),
               'rgb(45, 74, 107)');
  await shot(page, 'view.png');
  await follow(page, page.getByRole('link', { name: 'Link target', exact: true }));
  assert.equal(await page.locator('h1#title').textContent(), 'Link target');
});

test('hostile titles and texts are shown as text, never run', { timeout: TEST_BOUND_MS }, async (t) => {
  if (unavailable(t)) return;
  const title = '<img src=x onerror="window.pwned=1">';
  seed(title, '<script>window.pwned=2</script>\n[[<b onmouseover="window.pwned=3">x</b>]]\n"\'&amp;\n');
  const page = await newUser();
  let dialogs = 0;
  page.on('dialog', (d) => { dialogs++; d.dismiss(); });
  await page.goto(base + '/view/' + enc(title));
  assert.equal(await page.locator('h1#title').textContent(), title);
  const text = await page.locator('.page.markdown').textContent();
  assert.ok(text.includes('<script>window.pwned=2</script>'), text);
  assert.ok(text.includes('"\'&\n'), text);  // Markdown reads &amp; as the entity it is
  assert.equal(await page.evaluate(() => window.pwned), undefined);
  assert.equal(await page.locator('main script, main img, main b').count(), 0);
  assert.equal(dialogs, 0);
});

test('a forged form post without the token is refused', { timeout: TEST_BOUND_MS }, async (t) => {
  if (unavailable(t)) return;
  seed('Keep me', 'still here\n');
  const page = await newUser();
  await page.goto(base + '/view/' + enc('Keep me'));  // the victim has a session
  // Another site's page posting into the wiki: the browser sends the
  // wiki's cookie along, but the page cannot know the form's token.
  for (const extra of ['', '<input type="hidden" name="csrf" value="guessed">']) {
    await page.setContent(`<form method="post" action="${base}/delete/${enc('Keep me')}">${extra}
      <button id="go">go</button></form>`);
    const [response] = await Promise.all([page.waitForNavigation(), page.click('#go')]);
    assert.equal(response.status(), 403);
    assert.match(await page.locator('#error').textContent(), /anti-forgery token/);
  }
  assert.equal(pageText('Keep me'), 'still here\n');
  // The wiki's own form, with its token, works.
  await page.goto(base + '/delete/' + enc('Keep me'));
  await follow(page, page.getByRole('button', { name: 'Delete the page' }));
  assert.match(await page.locator('main').textContent(), /There is no page with this title/);
});

test('a revision, the diff between two, and restoring one', { timeout: TEST_BOUND_MS }, async (t) => {
  if (unavailable(t)) return;
  const [newer, older] = seed('Revised', 'first text\n', 'second text\n');
  const page = await newUser();
  await page.goto(`${base}/view/Revised?rev=${older}`);
  assert.match(await page.locator('.page.markdown').textContent(), /^first text/);
  await page.goto(`${base}/diff/Revised?from=${older}&to=${newer}`);
  assert.equal(await page.locator('.diff .del').textContent(), '-first text');
  assert.equal(await page.locator('.diff .add').textContent(), '+second text');
  await page.goto(`${base}/view/Revised?rev=${older}`);
  await follow(page, page.getByRole('button', { name: 'Restore this revision' }));
  assert.equal(await page.locator('.page.markdown').textContent(), 'first text\n');
  assert.equal(pageText('Revised'), 'first text\n');
});

test('create a page, then edit it', { timeout: TEST_BOUND_MS }, async (t) => {
  if (unavailable(t, 'wikidb_page_revision', 'wikidb_save_page_if')) return;
  const title = 'Fresh/page ?#% ünïcødé';
  const page = await newUser();
  await page.goto(base + '/new');
  await page.fill('#newtitle', title);
  await follow(page, page.getByRole('button', { name: 'Create' }));
  await page.fill('#text', 'Hello [[Nowhere yet]]\nsecond line\n');
  await page.fill('#summary', 'Start the page');
  await follow(page, page.getByRole('button', { name: 'Save' }));
  assert.equal(await page.locator('h1#title').textContent(), title);
  assert.equal(await page.locator('a.missing').textContent(), 'Nowhere yet');
  assert.equal(pageText(title), 'Hello [[Nowhere yet]]\nsecond line\n');  // LF, not the form's CRLF
  await follow(page, '#edit');
  assert.equal(await page.inputValue('#text'), 'Hello [[Nowhere yet]]\nsecond line\n');
  await page.fill('#text', 'Hello *again*\n');
  await follow(page, page.getByRole('button', { name: 'Preview' }));
  assert.equal(await page.locator('#preview-pane em').textContent(), 'again');
  assert.equal(await page.inputValue('#text'), 'Hello *again*\n');
  assert.equal(pageText(title), 'Hello [[Nowhere yet]]\nsecond line\n');  // not saved yet
  await shot(page, 'preview.png');
  await audit(page, 'preview');
  await page.fill('#text', 'Hello again\n');
  await follow(page, page.getByRole('button', { name: 'Save' }));
  assert.equal(await page.locator('.page.markdown').textContent(), 'Hello again\n');
  await shot(page, 'view-edited.png');
  const author = python(`
import sys, wikidb
with wikidb.Wiki(sys.argv[1]) as w:
    print(w.get_history(sys.argv[2])[0]["author"])
`, title).trim();
  assert.equal(author, ACCOUNT.name);  // the account's, not a name typed in the form
  // A visitor reads, but is sent to sign in before a change.
  const visitor = await newUser({ signedIn: false });
  await visitor.goto(base + '/view/' + enc(title));
  assert.equal(await visitor.locator('.page.markdown').textContent(), 'Hello again\n');
  await follow(visitor, '#edit');
  assert.equal(new URL(visitor.url()).pathname, '/signin');
  await shot(visitor, 'signin.png');
  await audit(visitor, 'signin');
});

test('two users edit one page: the second gets the merge and nothing is lost', { timeout: TEST_BOUND_MS }, async (t) => {
  if (unavailable(t, 'wikidb_page_revision', 'wikidb_save_page_if', 'wikidb_conflict_json')) return;
  seed('Shared', 'line one\nline two\nline three\n');
  const [ann, bob] = [await newUser(), await newUser()];
  for (const p of [ann, bob]) await p.goto(base + '/edit/Shared');
  await ann.fill('#text', 'line ONE by Ann\nline two\nline three\n');
  await follow(ann, ann.getByRole('button', { name: 'Save' }));
  await bob.fill('#text', 'line one\nline two\nline THREE by Bob\n');
  await follow(bob, bob.getByRole('button', { name: 'Save' }));
  // Bob's save found Ann's: the editor comes back, nothing overwritten.
  await bob.locator('#conflict').waitFor();
  assert.equal(pageText('Shared'), 'line ONE by Ann\nline two\nline three\n');
  assert.equal(await bob.inputValue('#text'), 'line ONE by Ann\nline two\nline THREE by Bob\n');
  assert.match(await bob.locator('#mine').textContent(), /line THREE by Bob/);
  assert.match(await bob.locator('#theirs').textContent(), /line ONE by Ann/);
  await shot(bob, 'merge.png');
  await audit(bob, 'merge');
  await follow(bob, bob.getByRole('button', { name: 'Save' }));
  assert.equal(pageText('Shared'), 'line ONE by Ann\nline two\nline THREE by Bob\n');

  // Both change the same line: markers, both texts kept, still no overwrite.
  for (const p of [ann, bob]) await p.goto(base + '/edit/Shared');
  await ann.fill('#text', 'line ONE by Ann\nline two, Ann\nline THREE by Bob\n');
  await follow(ann, ann.getByRole('button', { name: 'Save' }));
  await bob.fill('#text', 'line ONE by Ann\nline two, Bob\nline THREE by Bob\n');
  await follow(bob, bob.getByRole('button', { name: 'Save' }));
  await bob.locator('#conflict').waitFor();
  const merged = await bob.inputValue('#text');
  assert.match(merged, /<<<<<<<[^]*line two, Bob[^]*=======[^]*line two, Ann[^]*>>>>>>>|<<<<<<<[^]*line two, Ann[^]*=======[^]*line two, Bob[^]*>>>>>>>/);
  assert.equal(pageText('Shared'), 'line ONE by Ann\nline two, Ann\nline THREE by Bob\n');
});

test('history pages through every revision, and two can be compared', { timeout: TEST_BOUND_MS }, async (t) => {
  if (unavailable(t, 'wikidb_history_page_json')) return;
  const hashes = seed('Paged', 'v0\n', 'v1\n', 'v2\n', 'v3\n', 'v4\n');
  const page = await newUser();
  await page.goto(base + '/history/Paged?n=2');
  await shot(page, 'history.png');
  const seen = [];
  for (;;) {
    const rows = await page.locator('#history a.rev code').allTextContents();
    assert.ok(rows.length <= 2, `a page of ${rows.length} rows`);
    seen.push(...rows);
    if (await page.locator('#older').count() === 0) break;
    await follow(page, '#older');
  }
  assert.deepEqual(seen, hashes.map((h) => h.slice(0, 10)));
  await follow(page, '#first');
  await follow(page, '#compare');  // the two newest, checked by default
  assert.equal(await page.locator('.diff .del').textContent(), '-v3');
  assert.equal(await page.locator('.diff .add').textContent(), '+v4');
  assert.equal(await page.locator('.diff ins').textContent(), 'v4');  // the changed word
  // Each row compares with the revision before it, the page's last row too.
  await page.goto(base + '/history/Paged?n=2');
  await follow(page, page.locator('a.prev').last());
  assert.equal(await page.locator('.diff .del').textContent(), '-v2');
  assert.equal(await page.locator('.diff .add').textContent(), '+v3');
  await shot(page, 'diff.png');
  if (features.has('wikidb_blame_json')) {
    await follow(page, 'text=Blame');
    assert.match(await page.locator('#blame').textContent(), new RegExp(hashes[0].slice(0, 10) + '.*v4'));
    await shot(page, 'blame.png');
  }
});

test('search finds a UTF-8 word whatever its case', { timeout: TEST_BOUND_MS }, async (t) => {
  if (unavailable(t, 'wikidb_search_json')) return;
  seed('Städte', 'Grüße aus MÜNCHEN und Köln\n');
  seed('Elsewhere', 'nothing to see\n');
  const page = await newUser();
  await page.goto(base + '/');
  await page.fill('header input[name=q]', 'münchen');
  await follow(page, 'header input[name=q]', 'Enter');
  const ranked = features.has('wikidb_ranked_search_json');
  const hits = page.locator(ranked ? '#results > li' : '#hits > li');
  assert.equal(await hits.count(), 1);
  assert.match(await hits.first().textContent(),
               ranked ? /^Städte.*Grüße aus MÜNCHEN/s : /Städte.*line 1: Grüße aus MÜNCHEN/s);
  await follow(page, hits.first().getByRole('link'));
  assert.equal(await page.locator('h1#title').textContent(), 'Städte');
});

test('a renamed page keeps its history', { timeout: TEST_BOUND_MS }, async (t) => {
  if (unavailable(t, 'wikidb_rename_page', 'wikidb_history_page_json')) return;
  const before = seed('Before rename', 'one\n', 'two\n');
  const page = await newUser();
  await page.goto(base + '/rename/' + enc('Before rename'));
  await page.fill('#to', 'After/rename ?#');
  await follow(page, page.getByRole('button', { name: 'Rename' }));
  assert.equal(await page.locator('h1#title').textContent(), 'After/rename ?#');
  assert.equal(await page.locator('.page.markdown').textContent(), 'two\n');
  await follow(page, '#history');
  const rows = await page.locator('#history a.rev code').allTextContents();
  assert.equal(rows.length, 3);
  assert.deepEqual(rows.slice(1), before.map((h) => h.slice(0, 10)));
  const old = await page.goto(base + '/view/' + enc('Before rename'));
  if (features.has('wikidb_resolve_title')) {  // the old title leads to the page
    assert.equal(old.status(), 200);
    assert.equal(await page.locator('h1#title').textContent(), 'After/rename ?#');
  } else {
    assert.equal(old.status(), 404);
  }
  if (features.has('wikidb_recent_page_json')) {
    await follow(page, 'text=Recent changes');
    assert.match(await page.locator('#recent tr').first().textContent(),
                 /After\/rename \?# \(renamed from Before rename\)/);
    await shot(page, 'recent.png');
  }
});

// Files for an upload, written by python: two real images, a text and
// an SVG that would run a script if it were ever opened in the page.
function uploadFiles() {
  const dir = fs.mkdtempSync(path.join(work, 'upload-'));
  python(`
import os, struct, sys, zlib
def png(w, h, rgb):
    raw = b"".join(b"\\0" + bytes(rgb) * w for _ in range(h))
    chunk = lambda k, d: struct.pack(">I", len(d)) + k + d + struct.pack(">I", zlib.crc32(k + d))
    return (b"\\x89PNG\\r\\n\\x1a\\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
files = {"red.png": png(120, 60, (200, 30, 30)), "blue square.png": png(60, 60, (30, 60, 200)),
         "notes.txt": b"plain notes\\n",
         "evil.svg": b'<svg xmlns="http://www.w3.org/2000/svg" width="50" height="50" '
                     b'onload="window.pwned=1"><script>window.pwned=2</script>'
                     b'<rect width="50" height="50"/></svg>'}
for name, data in files.items():
    with open(os.path.join(sys.argv[2], name), "wb") as f:
        f.write(data)
`, dir);
  return (name) => path.join(dir, name);
}

test('two images saved with a page in one commit, shown inline; other files only downloaded; the feed', { timeout: TEST_BOUND_MS }, async (t) => {
  if (unavailable(t, 'wikidb_page_revision', 'wikidb_save_page_if', 'wikidb_stage_attach',
                  'wikidb_files_json', 'wikidb_recent_page_json')) return;
  const file = uploadFiles();
  const page = await newUser();
  await page.goto(base + '/edit/Gallery');
  await page.fill('#text', 'Two pictures: ![A red banner](red.png) and ![A blue square](<blue square.png>)\n');
  await page.fill('#summary', 'Pictures');
  await page.setInputFiles('#upload', [file('red.png'), file('blue square.png')]);
  await audit(page, 'edit-upload');
  await follow(page, page.getByRole('button', { name: 'Save' }));
  assert.equal(await page.locator('h1#title').textContent(), 'Gallery');
  // One commit: the page's revision is each file's last commit.
  const stored = JSON.parse(python(`
import sys, json, wikidb
with wikidb.Wiki(sys.argv[1]) as w:
    print(json.dumps({"rev": w.page_revision("Gallery"), "history": len(w.get_history("Gallery")),
                      "files": {f["name"]: f["commit"] for f in w.files("Gallery")}}))
`));
  assert.equal(stored.history, 1);
  assert.deepEqual(stored.files, { 'blue square.png': stored.rev, 'red.png': stored.rev });
  // Shown inline (through the policy's img-src 'self'), in the text and the list.
  const images = page.locator('main img');
  assert.equal(await images.count(), 4);
  for (const img of await images.all()) {
    assert.ok(await img.evaluate((i) => i.complete && i.naturalWidth > 0), await img.getAttribute('src'));
  }
  assert.equal(await page.locator('.markdown img[alt="A red banner"]').getAttribute('src'), '/file/Gallery?name=red.png');
  await shot(page, 'files.png');
  await audit(page, 'files');

  // A text and an SVG: listed and downloaded, never shown or run.
  await follow(page, '#edit');
  await page.fill('#text', (await page.inputValue('#text')) + '\n![vector](evil.svg)\n');
  await page.fill('#summary', 'Notes and a vector');
  await page.setInputFiles('#upload', [file('notes.txt'), file('evil.svg')]);
  await follow(page, page.getByRole('button', { name: 'Save' }));
  assert.equal(await page.evaluate(() => window.pwned), undefined);
  assert.equal(await page.locator('.markdown img[alt="vector"]').evaluate((i) => i.naturalWidth), 0);
  assert.equal(await page.locator('#files img').count(), 2);
  assert.match(await page.locator('#files').textContent(), /notes\.txt 12 bytes/);
  for (const name of ['notes.txt', 'evil.svg']) {
    const res = await page.request.get(`${base}/file/Gallery?name=${enc(name)}`);
    assert.equal(res.headers()['content-type'], 'application/octet-stream');
    assert.match(res.headers()['content-disposition'], new RegExp(`^attachment; filename="${name}"`));
    assert.equal(res.headers()['x-content-type-options'], 'nosniff');
  }
  // Opened directly, the SVG is a download, not a document of this wiki.
  const viewer = await newUser({ signedIn: false });
  const [download] = await Promise.all([viewer.waitForEvent('download'),
                                        viewer.goto(base + '/file/Gallery?name=evil.svg').catch(() => {})]);
  assert.equal(download.suggestedFilename(), 'evil.svg');
  const notes = page.getByRole('link', { name: 'notes.txt' });
  const [saved] = await Promise.all([page.waitForEvent('download'), notes.click()]);
  assert.equal(fs.readFileSync(await saved.path(), 'utf8'), 'plain notes\n');

  // The feed: linked from the head, well-formed Atom, the new change first.
  assert.equal(await page.locator('link[rel=alternate][type="application/atom+xml"]').getAttribute('href'), '/feed.atom');
  const res = await page.request.get(base + '/feed.atom');
  assert.equal(res.headers()['content-type'], 'application/atom+xml; charset=utf-8');
  const feed = await page.evaluate((text) => {
    const doc = new DOMParser().parseFromString(text, 'application/xml');
    const atom = 'http://www.w3.org/2005/Atom';
    const first = doc.getElementsByTagNameNS(atom, 'entry')[0];
    return { error: doc.getElementsByTagName('parsererror').length,
             root: `${doc.documentElement.namespaceURI} ${doc.documentElement.localName}`,
             title: first && first.getElementsByTagNameNS(atom, 'title')[0].textContent,
             author: first && first.getElementsByTagNameNS(atom, 'name')[0].textContent,
             link: first && first.getElementsByTagNameNS(atom, 'link')[0].getAttribute('href') };
  }, await res.text());
  assert.deepEqual(feed, { error: 0, root: 'http://www.w3.org/2005/Atom feed', title: 'Gallery: Notes and a vector',
                           author: ACCOUNT.name,
                           link: `/view/Gallery?rev=${python(`
import sys, wikidb
with wikidb.Wiki(sys.argv[1]) as w:
    print(w.page_revision("Gallery"))
`).trim()}` });

  // A signed-in user deletes a file with its button.
  await follow(page, page.getByRole('button', { name: 'Delete notes.txt' }));
  assert.equal(await page.getByRole('link', { name: 'notes.txt' }).count(), 0);
  assert.equal(await page.locator('#files li').count(), 3);
});

test('every page passes axe-core (WCAG 2 A, AA) and fits a 375 px screen', { timeout: TEST_BOUND_MS }, async (t) => {
  if (unavailable(t, 'wikidb_page_revision', 'wikidb_history_page_json', 'wikidb_recent_page_json',
                  'wikidb_deleted_pages_json', 'wikidb_search_json')) return;
  const long = 'A rather long title that has to wrap on a phone screen, '.repeat(3).trim();
  const [newer, older] = seed(long, '# Heading\n\n| a | b |\n|---|---|\n| [[Missing]] | x |\n\n' +
                              'A line without spaces: ' + 'x'.repeat(300) + '\n', 'one [[Home]]\n');
  seed('Gone', 'soon deleted\n');
  python(`
import sys, wikidb
with wikidb.Wiki(sys.argv[1]) as w:
    w.delete_page("Gone")
`);
  const page = await newUser();
  const t2 = enc(long);
  const pages = {
    view: `/view/${t2}`, revision: `/view/${t2}?rev=${older}`, missing: '/view/Gone',
    edit: `/edit/${t2}`, history: `/history/${t2}`, diff: `/diff/${t2}?from=${older}&to=${newer}`,
    blame: `/blame/${t2}`, rename: `/rename/${t2}`, delete: `/delete/${t2}`, recent: '/recent',
    search: '/search?q=line', pages: '/pages', deleted: '/deleted', about: '/about', new: '/new',
  };
  if (features.has('wikidb_pages_json')) {
    Object.assign(pages, { 'search-regex': '/search?regex=1&q=' + enc('l.ne$'),
                           maintenance: '/maintenance', 'tag-missing': '/tag/none' });
  }
  for (const [name, target] of Object.entries(pages)) {
    await page.goto(base + target);
    await audit(page, name);
  }
  // The skip link is the first stop of the keyboard, and leads to the content.
  await page.goto(base + `/view/${t2}`);
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.className), 'skip');
});

// Follows a paged list's "next" links to the end, reading each page's
// items; a page of at most `n` items each time.
async function pageThrough(page, target, items, n) {
  await page.goto(base + target);
  const seen = [];
  for (let pages = 0; ; pages++) {
    assert.ok(pages < 50, 'the next links go round in a circle');
    const found = await page.locator(items).allTextContents();
    assert.ok(found.length <= n, `a page of ${found.length} items`);
    seen.push(...found);
    if (await page.locator('#next').count() === 0) return seen;
    await follow(page, '#next');
  }
}

test('rename with link rewrite, backlinks, the page tree, a tag page and ranked search, each paged', { timeout: TEST_BOUND_MS }, async (t) => {
  if (unavailable(t, 'wikidb_rename_page_if', 'wikidb_pages_json', 'wikidb_backlinks_json',
                  'wikidb_resolve_title', 'wikidb_ranked_search_json', 'wikidb_wanted_json')) return;
  seed('Linked/Target', '---\ntags: [browser tag, <i>odd</i>]\ntitle: The target\n---\nTarget text\n');
  seed('Linker', 'Go to [[Linked/Target]].\n');
  const tree = ['Tree/Sub/deep'];
  for (let i = 0; i < 5; i++) tree.push(`Tree/Page ${i}`);
  for (const title of tree) seed(title, `---\ntags: [browser tag]\n---\nzebrafish ${title} <b>bold?</b>\n`);
  const page = await newUser();

  // The view: its tags and the pages that link to it.
  await page.goto(base + '/view/' + enc('Linked/Target'));
  assert.deepEqual(await page.locator('#backlinks a').allTextContents(), ['Linker']);
  assert.deepEqual(await page.locator('#tags a').allTextContents(), ['<i>odd</i>', 'browser tag']);
  assert.doesNotMatch(await page.locator('.page.markdown').textContent(), /tags:/);
  await shot(page, 'view-backlinks.png');
  await audit(page, 'view-backlinks');

  // The tag page, paged.
  await follow(page, page.getByRole('link', { name: 'browser tag' }));
  assert.equal(new URL(page.url()).pathname, '/tag/browser%20tag');
  await shot(page, 'tag.png');
  await audit(page, 'tag');
  const tagged = await pageThrough(page, '/tag/' + enc('browser tag') + '?n=2', '#tagged > li > a', 2);
  assert.deepEqual(tagged.sort(), ['Linked/Target', ...tree].sort());

  // Rename, links rewritten by default; the old address leads to the page.
  await page.goto(base + '/rename/' + enc('Linked/Target'));
  assert.equal(await page.locator('#rewrite').isChecked(), true);
  await audit(page, 'rename-rewrite');
  await page.fill('#to', 'Linked/Moved');
  await follow(page, page.getByRole('button', { name: 'Rename' }));
  assert.equal(await page.locator('h1#title').textContent(), 'Linked/Moved');
  assert.equal(pageText('Linker'), 'Go to [[Linked/Moved]].\n');
  const raw = await page.request.get(base + '/view/' + enc('Linked/Target'), { maxRedirects: 0 });
  assert.ok([302, 303].includes(raw.status()), String(raw.status()));
  await page.goto(base + '/view/' + enc('Linked/Target'));
  assert.equal(new URL(page.url()).pathname, '/view/' + enc('Linked/Moved'));
  assert.match(await page.locator('#redirected').textContent(), /Redirected from Linked\/Target/);
  await page.goto(base + '/view/Linker');
  await follow(page, page.getByRole('link', { name: 'Linked/Moved', exact: true }));
  assert.equal(await page.locator('h1#title').textContent(), 'Linked/Moved');
  assert.deepEqual(await page.locator('#backlinks a').allTextContents(), ['Linker']);
  await page.goto(base + '/deleted');
  assert.doesNotMatch(await page.locator('main').textContent(), /Linked\/Target/);

  // The tree: folders as folders, then the folder's pages two at a time.
  await page.goto(base + '/pages');
  await follow(page, page.getByRole('link', { name: 'Tree/', exact: true }));
  const inTree = await pageThrough(page, '/pages?folder=Tree&n=2', '#tree > li > a', 2);
  assert.deepEqual(inTree, [...tree.slice(1).map((x) => x.slice('Tree/'.length)), 'Sub/']);  // by title
  await page.goto(base + '/pages?folder=Tree&n=2');
  await shot(page, 'tree.png');
  await audit(page, 'tree');

  // Ranked search, two results a page; snippets are text, never markup.
  await page.goto(base + '/');
  await page.fill('header input[name=q]', 'zebrafish');
  await follow(page, 'header input[name=q]', 'Enter');
  assert.equal(await page.locator('#results > li').count(), tree.length);
  assert.equal(await page.locator('main b, main script').count(), 0);
  assert.match(await page.locator('.snippet').first().textContent(), /^zebrafish Tree\/Page 0 <b>bold\?<\/b>$/);
  await shot(page, 'search-ranked.png');
  await audit(page, 'search-ranked');
  const found = await pageThrough(page, '/search?q=zebrafish&n=2', '#results > li > a:first-child', 2);
  assert.deepEqual(found.sort(), [...tree].sort());
  // The pattern search behind its option.
  await page.check('#regex');
  await page.fill('#q', 'Page [0-2] <b>');
  await follow(page, page.locator('form.searchform button'));
  assert.deepEqual(await page.locator('#hits > li > a').allTextContents(),
                   ['Tree/Page 0', 'Tree/Page 1', 'Tree/Page 2']);
  await shot(page, 'search-regex.png');

  // Wanted and orphaned pages.
  seed('Wishful', 'See [[Not yet written]].\n');
  await page.goto(base + '/maintenance');
  assert.match(await page.locator('#wanted').textContent(), /Not yet written \(linked from 1\)/);
  assert.match(await page.locator('#orphans').textContent(), /Wishful/);
  await shot(page, 'maintenance.png');
  await audit(page, 'maintenance');
});
