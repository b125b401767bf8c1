"""git's everyday habits in the wikidb program: the author git would name,
the editor, the pager and colour on a terminal, grep's status, diff of the
last change, the merged text of a sync conflict, a missing git, and the man
page and completion that are installed with it."""

import os
import pty
import select
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import termios
import fcntl
import textwrap
import unittest

from test_cli import BASE_ENV, EXE, CliTest, run

SRC = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# The sanitizer runtime a sanitized build preloads is for Python, which
# loads the library; pagers, man and bash are not ours and must not run
# under it (the program itself carries its own).
PLAIN_ENV = {k: v for k, v in BASE_ENV.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS")}


def git(root, *args):
    return subprocess.run(["git", "-C", root, *args], capture_output=True, check=True,
                          env=PLAIN_ENV).stdout.decode()


def run_in_pty(args, env):
    """Runs the program with a pseudo-terminal (80x24) as its standard
    output; returns (status, everything it wrote there)."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
    full = {**PLAIN_ENV, **env}
    p = subprocess.Popen([EXE, *args], stdin=slave, stdout=slave, stderr=subprocess.DEVNULL,
                         env={k: v for k, v in full.items() if v is not None}, close_fds=True)
    os.close(slave)
    out = b""
    while True:
        # The limit only guards against a hang.
        ready, _, _ = select.select([master], [], [], 120)
        if not ready:
            p.kill()
            break
        try:
            chunk = os.read(master, 4096)
        except OSError:  # the other side closed: Linux reports EIO
            break
        if not chunk:
            break
        out += chunk
    os.close(master)
    p.wait(timeout=120)
    return p.returncode, out.replace(b"\r\n", b"\n")


class Authors(CliTest):
    """Every place git reads an identity from, in git's order of precedence,
    for every command that writes."""

    def last_author(self):
        return git(self.root, "log", "-1", "--format=%an <%ae>").strip()

    def config_file(self, name, text):
        path = os.path.join(self.tmp, name)
        with open(path, "w") as f:
            f.write(textwrap.dedent(text))
        return path

    def test_git_identity_in_precedence_order(self):
        included = self.config_file("included", "[user]\n\temail = inc@example.org\n")
        glob = self.config_file("global", "[user]\n\tname = Global Gil\n\temail = gil@example.org\n")
        glob_inc = self.config_file("global-inc", "[user]\n\tname = Inc Ida\n[include]\n\tpath = %s\n"
                                    % included)
        system = self.config_file("system", "[user]\n\tname = Sys Sam\n\temail = sam@example.org\n")
        author_cfg = self.config_file("author", "[user]\n\tname = U\n\temail = u@x\n"
                                      "[author]\n\tname = Auth Ann\n\temail = ann@example.org\n")
        cases = [
            ({}, "Wiki User <wiki@quenlow-wikidb.invalid>"),
            ({"GIT_CONFIG_NOSYSTEM": "", "GIT_CONFIG_SYSTEM": system}, "Sys Sam <sam@example.org>"),
            ({"GIT_CONFIG_GLOBAL": glob}, "Global Gil <gil@example.org>"),
            ({"GIT_CONFIG_GLOBAL": glob, "GIT_CONFIG_NOSYSTEM": "", "GIT_CONFIG_SYSTEM": system},
             "Global Gil <gil@example.org>"),
            ({"GIT_CONFIG_GLOBAL": glob_inc}, "Inc Ida <inc@example.org>"),
            ({"GIT_CONFIG_GLOBAL": author_cfg}, "Auth Ann <ann@example.org>"),
            ({"GIT_CONFIG_PARAMETERS": "'user.name'='Param Pat' 'user.email'='pat@example.org'",
              "GIT_CONFIG_GLOBAL": glob}, "Param Pat <pat@example.org>"),
            ({"GIT_CONFIG_GLOBAL": glob, "GIT_AUTHOR_NAME": "Env Eve",
              "GIT_AUTHOR_EMAIL": "eve@example.org"}, "Env Eve <eve@example.org>"),
            ({"GIT_AUTHOR_NAME": "Mail Mo", "EMAIL": "mo@example.org"}, "Mail Mo <mo@example.org>"),
            ({"GIT_CONFIG_GLOBAL": glob, "WIKIDB_AUTHOR": "Wiki Wes <wes@example.org>"},
             "Wiki Wes <wes@example.org>"),
        ]
        for i, (env, expected) in enumerate(cases):
            rc, out, err = self.w("save", "P%d" % i, stdin=b"x%d" % i, env=env)
            self.assertEqual(rc, 0, (env, err))
            self.assertEqual(self.last_author(), expected, env)
        # -a beats them all.
        env = {"GIT_CONFIG_GLOBAL": glob, "WIKIDB_AUTHOR": "Wiki Wes <wes@example.org>"}
        self.assertEqual(self.w("save", "Q", "-a", "Ada <ada@example.org>", stdin=b"q", env=env)[0], 0)
        self.assertEqual(self.last_author(), "Ada <ada@example.org>")

    def test_every_write_and_a_sync_merge_are_credited(self):
        glob = self.config_file("global", "[user]\n\tname = Gil\n\temail = gil@example.org\n")
        env = {"GIT_CONFIG_GLOBAL": glob}
        for args in (["save", "A"], ["mv", "A", "B"], ["restore", "B", "HEAD"], ["rm", "B"]):
            before = git(self.root, "rev-parse", "HEAD").strip() if args[0] != "save" else ""
            rc, out, err = self.w(*args, stdin=b"text", env=env)
            self.assertEqual(rc, 0, (args, err))
            if args[0] != "restore":
                self.assertNotEqual(git(self.root, "rev-parse", "HEAD").strip(), before, args)
                self.assertEqual(self.last_author(), "Gil <gil@example.org>", args)
        central = os.path.join(self.tmp, "central.git")
        other = os.path.join(self.tmp, "other")
        subprocess.run(["git", "init", "-q", "--bare", central], check=True)
        self.assertEqual(self.w("remote", "add", "origin", central, "--branch", "main")[0], 0)
        self.assertEqual(run("-C", other, "init")[0], 0)
        self.assertEqual(run("-C", other, "remote", "add", "origin", central, "--branch", "main")[0], 0)
        self.assertEqual(self.w("sync")[0], 0)
        self.assertEqual(run("-C", other, "sync")[0], 0)
        self.assertEqual(run("-C", other, "save", "Theirs", stdin=b"t")[0], 0)
        self.assertEqual(run("-C", other, "sync")[0], 0)
        self.assertEqual(self.w("save", "Ours", stdin=b"o", env=env)[0], 0)
        rc, out, err = self.w("sync", env=env)
        self.assertEqual(rc, 0, err)
        self.assertTrue(out.startswith(b"merged"), out)
        self.assertEqual(git(self.root, "log", "-1", "--format=%an <%ae>|%cn <%ce>|%p").split("|")[:2],
                         ["Gil <gil@example.org>"] * 2)


class Editor(CliTest):
    """wikidb edit with an editor that is a script: what it does on each
    round is the test's."""

    def editor(self, body):
        """An editor program; its rounds are counted in a file beside it,
        each round's input text copied to ROUND.in."""
        path = os.path.join(self.tmp, "editor.py")
        script = textwrap.dedent("""\
            import os, subprocess, sys
            here = os.path.dirname(sys.argv[0])
            state = os.path.join(here, 'rounds')
            n = int(open(state).read()) + 1 if os.path.exists(state) else 1
            open(state, 'w').write(str(n))
            file = sys.argv[-1]
            open(os.path.join(here, '%d.in' % n), 'wb').write(open(file, 'rb').read())
            def put(b):
                open(file, 'wb').write(b)
            def other(t):
                subprocess.run(WIKI + ['save', 'Home'], input=t, check=True, capture_output=True)
            """).replace("WIKI", repr([EXE, "-C", self.root]))
        with open(path, "w") as f:
            f.write(script + textwrap.dedent(body))
        # As a user's $EDITOR: a command line with words of its own.
        return {"VISUAL": "%s %s" % (sys.executable, path), "EDITOR": "false"}

    def rounds_in(self, n):
        with open(os.path.join(self.tmp, "%d.in" % n), "rb") as f:
            return f.read()

    def test_new_page_unchanged_text_and_failures(self):
        env = self.editor("put(b'Fresh\\n') if n == 1 else None\n")
        rc, out, err = self.w("edit", "New/Page", env=env)
        self.assertEqual(rc, 0, err)
        self.assertRegex(out, rb"^\[[0-9a-f]{7}\] Update New/Page\n$")
        self.assertEqual(self.rounds_in(1), b"")
        self.assertEqual(self.ok("cat", "New/Page"), b"Fresh\n")
        head = git(self.root, "rev-parse", "HEAD")
        rc, out, err = self.w("edit", "New/Page", env=env)  # round 2 leaves the text as it was
        self.assertEqual((rc, out), (0, b"nothing to save (New/Page unchanged)\n"), err)
        self.assertEqual(git(self.root, "rev-parse", "HEAD"), head)
        # A failing editor, and a text left with conflict markers: nothing saved.
        rc, out, err = self.w("edit", "New/Page", env={"VISUAL": "", "EDITOR": "false"})
        self.assertEqual(rc, 1)
        self.assertIn(b"exited with status 1", err)
        env = self.editor("put(b'<<<<<<< ours\\nx\\n=======\\ny\\n>>>>>>> theirs\\n')\n")
        rc, out, err = self.w("edit", "New/Page", env=env)
        self.assertEqual(rc, 1)
        self.assertIn(b"conflict markers remain", err)
        kept = err.decode().rsplit("kept in ", 1)[1].strip()
        self.assertTrue(os.path.exists(kept), kept)
        os.unlink(kept)
        self.assertEqual(git(self.root, "rev-parse", "HEAD"), head)

    def test_a_change_made_meanwhile_comes_back_merged(self):
        self.ok("save", "Home", stdin=b"a\nb\nc\nd\ne\n")
        # Round 1: someone else changes line b while the user changes line b
        # too; round 2 sees both in markers and settles them.
        env = self.editor("""
            if n == 1:
                other(b'a\\nTHEIRS\\nc\\nd\\ne\\n')
                put(b'a\\nMINE\\nc\\nd\\ne\\n')
            else:
                put(b'a\\nMINE AND THEIRS\\nc\\nd\\ne\\n')
            """)
        rc, out, err = self.w("edit", "Home", env=env)
        self.assertEqual(rc, 0, err)
        second = self.rounds_in(2)
        self.assertIn(b"<<<<<<< ours\nMINE\n=======\nTHEIRS\n>>>>>>> theirs\n", second)
        self.assertIn(b"changed by", err)
        self.assertEqual(self.ok("cat", "Home"), b"a\nMINE AND THEIRS\nc\nd\ne\n")
        subjects = git(self.root, "log", "--format=%s").splitlines()
        self.assertEqual(len(subjects), 3)

    def test_edits_apart_merge_without_a_second_round(self):
        self.ok("save", "Home", stdin=b"a\nb\nc\nd\ne\n")
        env = self.editor("""
            other(b'a\\nb\\nc\\nd\\nTHEIRS\\n')
            put(b'MINE\\nb\\nc\\nd\\ne\\n')
            """)
        rc, out, err = self.w("edit", "Home", env=env)
        self.assertEqual(rc, 0, err)
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "2.in")))
        self.assertEqual(self.ok("cat", "Home"), b"MINE\nb\nc\nd\nTHEIRS\n")

    def test_a_page_deleted_meanwhile_comes_back_to_save_again(self):
        self.ok("save", "Home", stdin=b"old\n")
        env = self.editor("""
            if n == 1:
                subprocess.run(%r, check=True, capture_output=True)
                put(b'new\\n')
            """ % [EXE, "-C", self.root, "rm", "Home"])
        rc, out, err = self.w("edit", "Home", env=env)
        self.assertEqual(rc, 0, err)
        self.assertIn(b"deleted", err)
        self.assertEqual(self.rounds_in(2), b"new\n")
        self.assertEqual(self.ok("cat", "Home"), b"new\n")


class Terminal(CliTest):
    """The pager and colour follow the terminal: a pseudo-terminal for
    standard output, a pipe otherwise."""

    def setUp(self):
        super().setUp()
        self.ok("save", "Home", stdin=b"one\ntwo\n")
        self.ok("save", "Home", stdin=b"one\nTWO\n")
        self.args = ["-C", self.root]

    def test_pager_only_on_a_terminal(self):
        pager = {"PAGER": "sed 's/^/P: /'"}
        for cmd in (["log"], ["diff", "Home"], ["grep", "one"], ["show", "Home", "HEAD"],
                    ["blame", "Home"], ["recent"], ["help"]):
            rc, out = run_in_pty(self.args + cmd, pager)
            self.assertEqual(rc, 0, cmd)
            lines = [l for l in out.split(b"\n") if l]
            self.assertTrue(lines and all(l.startswith(b"P: ") for l in lines), (cmd, out))
            rc, out, err = self.w(*cmd, env=pager)
            self.assertFalse(out.startswith(b"P: "), cmd)
        # WIKIDB_PAGER first; "cat" and "" mean none; cat and ls are never paged.
        rc, out = run_in_pty(self.args + ["log"], {"PAGER": "false", "WIKIDB_PAGER": "sed 's/^/W: /'"})
        self.assertTrue(out.startswith(b"W: "), out)
        for off in ("cat", ""):
            rc, out = run_in_pty(self.args + ["log"], {"PAGER": off})
            self.assertEqual(rc, 0)
            self.assertRegex(out, rb"^[0-9a-f]{7}  ")
        rc, out = run_in_pty(self.args + ["cat", "Home"], pager)
        self.assertEqual(out, b"one\nTWO\n")

    def test_default_pager_is_less_and_lets_short_output_through(self):
        if not shutil.which("less"):
            self.skipTest("less is not installed")
        rc, out = run_in_pty(self.args + ["diff", "Home"],
                             {"TERM": "xterm", "PAGER": None, "WIKIDB_PAGER": None, "LESS": None})
        self.assertEqual(rc, 0)
        self.assertIn(b"TWO", out)
        # Without less on PATH there is no default pager, and nothing is lost.
        bin_dir = tempfile.mkdtemp(dir=self.tmp)
        os.symlink(shutil.which("git"), os.path.join(bin_dir, "git"))
        rc, out = run_in_pty(self.args + ["diff", "Home"],
                             {"PATH": bin_dir, "PAGER": None, "WIKIDB_PAGER": None})
        self.assertEqual(rc, 0)
        self.assertIn(b"+TWO", out)

    def test_diff_colour_on_a_terminal_only_and_never_with_no_color(self):
        rc, out = run_in_pty(self.args + ["diff", "Home"], {"PAGER": "cat", "TERM": "xterm"})
        self.assertEqual(rc, 0)
        self.assertIn(b"\x1b[31m-two\x1b[m", out)
        self.assertIn(b"\x1b[32m+TWO\x1b[m", out)
        self.assertIn(b"\x1b[36m@@", out)
        for env in ({"NO_COLOR": "1"}, {"TERM": "dumb"}):
            rc, out = run_in_pty(self.args + ["diff", "Home"], {"PAGER": "cat", **env})
            self.assertNotIn(b"\x1b[", out, env)
            self.assertIn(b"+TWO", out)
        rc, out, err = self.w("diff", "Home", env={"TERM": "xterm"})
        self.assertNotIn(b"\x1b[", out)
        # Colour survives the pager: it is decided before the pager takes
        # standard output.
        rc, out = run_in_pty(self.args + ["diff", "Home"], {"PAGER": "cat -v", "TERM": "xterm"})
        self.assertIn(b"^[[32m+TWO", out)


class Commands(CliTest):
    def test_grep_status_says_whether_anything_matched(self):
        self.ok("save", "Home", stdin=b"hello world\n")
        self.assertEqual(self.w("grep", "hello")[0], 0)
        self.assertEqual(self.w("grep", "hello", "--json")[0], 0)
        for args in (["absent"], ["absent", "--json"], ["hello", "absent"], ["HELLO", "--case-sensitive"]):
            rc, out, err = self.w("grep", *args)
            self.assertEqual((rc, err), (1, b""), args)
        self.assertEqual(self.w("grep", "absent")[1], b"")

    def test_diff_of_a_title_alone_is_its_last_change(self):
        self.ok("save", "Home", stdin=b"first\n")
        out = self.ok("diff", "Home")
        self.assertIn(b"new file mode", out)
        self.assertIn(b"+first\n", out)
        self.ok("save", "Other", stdin=b"x\n")  # a later commit that leaves Home alone
        self.ok("save", "Home", stdin=b"second\n")
        self.ok("save", "Other", stdin=b"y\n")
        out = self.ok("diff", "Home")
        self.assertIn(b"-first\n+second\n", out)
        self.assertNotIn(b"Other", out)
        # FROM alone runs to the latest commit.
        first = git(self.root, "log", "--format=%H", "--", "pages/Home.wiki").split()[-1]
        self.assertIn(b"-first\n+second\n", self.ok("diff", "Home", first))
        self.ok("rm", "Home")
        self.assertIn(b"deleted file mode", self.ok("diff", "Home"))
        self.assertEqual(self.failed("diff", "Never"), "Page not found: Never")

    def test_sync_merged_prints_the_merge_as_plain_text(self):
        central = os.path.join(self.tmp, "central.git")
        other = os.path.join(self.tmp, "other")
        subprocess.run(["git", "init", "-q", "--bare", central], check=True)
        self.ok("remote", "add", "origin", central, "--branch", "main")
        self.assertEqual(run("-C", other, "init")[0], 0)
        self.assertEqual(run("-C", other, "remote", "add", "origin", central, "--branch", "main")[0], 0)
        self.ok("save", "Home", stdin=b"one\ntwo\n")
        self.ok("save", "Calm", stdin=b"calm\n")
        self.ok("sync")
        self.assertEqual(run("-C", other, "sync")[0], 0)
        self.assertEqual(run("-C", other, "save", "Home", stdin=b"one\nTHEIRS\n")[0], 0)
        self.assertEqual(run("-C", other, "sync")[0], 0)
        self.ok("save", "Home", stdin=b"one\nMINE\n")
        rc, out, err = self.w("sync", "--merged", "Home")
        self.assertEqual((rc, err), (3, b""))
        self.assertEqual(out, b"one\n<<<<<<< ours\nMINE\n=======\nTHEIRS\n>>>>>>> theirs\n")
        self.assertEqual(self.failed("sync", "--merged", "Calm"),
                         "Calm is not in conflict with the remote (the sync's state: conflict)")
        self.assertEqual(self.w("sync", "--merged", "Home", "--json")[0], 2)


class NoGit(CliTest):
    def test_every_command_fails_when_git_is_missing(self):
        self.ok("save", "Home", stdin=b"x")
        empty = tempfile.mkdtemp(dir=self.tmp)
        for cmd in (["ls"], ["cat", "Home"], ["log"], ["grep", "x"], ["init"], ["save", "A"],
                    ["recent"], ["deleted"], ["rev", "Home"]):
            rc, out, err = self.w(*cmd, stdin=b"y", env={"PATH": empty})
            self.assertEqual((rc, out, err), (1, b"", b"wikidb: git was not found on PATH\n"), cmd)


class Installed(unittest.TestCase):
    """The man page and bash completion shipped with the program."""

    COMMANDS = None

    @classmethod
    def setUpClass(cls):
        out = run("help")[1].decode()
        cls.COMMANDS = [l.split()[0] for l in out.split("Commands:\n", 1)[1].split("\n\n")[0].splitlines()]

    def test_man_page_names_every_command_and_renders_cleanly(self):
        page = os.path.join(SRC, "tools", "wikidb.1")
        with open(page) as f:
            text = f.read()
        for name in self.COMMANDS:
            self.assertIn("\n.TP\n.B %s" % name, text, name)
        if not shutil.which("man"):
            self.skipTest("man is not installed")
        p = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", page], capture_output=True,
                           env={**PLAIN_ENV, "MANWIDTH": "80", "MAN_KEEP_FORMATTING": "0"})
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stderr, b"")
        self.assertIn(b"WIKIDB(1)", p.stdout)

    def complete(self, line, root=None):
        script = os.path.join(SRC, "tools", "wikidb.bash-completion")
        words = line.split(" ")
        prog = textwrap.dedent("""
            source %s
            COMP_WORDS=(%s); COMP_CWORD=%d; COMP_LINE=%s; COMP_POINT=${#COMP_LINE}
            _wikidb
            printf '%%s\\n' "${COMPREPLY[@]}"
            """) % (script, " ".join("'%s'" % w for w in words), len(words) - 1, "'%s'" % line)
        bindir = os.path.dirname(os.path.abspath(EXE))
        p = subprocess.run(["bash", "-c", prog], capture_output=True, cwd=root,
                           env={**PLAIN_ENV, "PATH": bindir + os.pathsep + os.environ["PATH"]})
        self.assertEqual(p.stderr, b"")
        return sorted(p.stdout.decode().split())

    def test_bash_completion_of_commands_options_and_pages(self):
        if not shutil.which("bash"):
            self.skipTest("bash is not installed")
        self.assertEqual(self.complete("wikidb "), sorted(self.COMMANDS))
        self.assertEqual(self.complete("wikidb r"), sorted(c for c in self.COMMANDS if c.startswith("r")))
        self.assertIn("--limit", self.complete("wikidb log --l"))
        with tempfile.TemporaryDirectory() as root:
            self.assertEqual(run("-C", root, "init")[0], 0)
            for title in ("Home", "Help/Edit", "Hello"):
                self.assertEqual(run("-C", root, "save", title, stdin=b"x")[0], 0)
            self.assertEqual(self.complete("wikidb cat He", root), ["Hello", "Help/Edit"])
            self.assertEqual(self.complete("wikidb -C %s edit Ho" % root), ["Home"])


if __name__ == "__main__":
    unittest.main()
