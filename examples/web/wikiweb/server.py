"""HTTP for the web wiki: the standard library's threading server on
127.0.0.1, handing each request to WikiApp.

    python3 -m wikiweb ROOT [--port N] [--exit-after SECONDS] [--threads N]
                            [--idle-timeout SECONDS]

--port 0 takes a free port; the first line printed names the address.
"""

from __future__ import annotations

import argparse
import http.cookies
import os
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import wikidb

from .accounts import Accounts
from .app import Request, Response, WikiApp
from .upload import boundary_of

MAX_BODY = 8 << 20  # a page of 8 MiB is more than a wiki editor sends
MAX_UPLOAD = 32 << 20  # a form with files: the page and a few photos
THREADS = 16        # connections served at once; more wait to be accepted
IDLE_TIMEOUT = 30.0 # seconds a connection may stay silent before it is closed


class BoundedServer(ThreadingHTTPServer):
    """The threading server with at most `threads` connections in service:
    the next one is accepted when one ends, so a crowd of clients (or idle
    keep-alive connections) cannot grow the threads without bound."""

    daemon_threads = True

    def __init__(self, address, handler, threads: int = THREADS) -> None:
        self.slots = threading.BoundedSemaphore(threads)
        self.stopping = False
        super().__init__(address, handler)

    def handle_error(self, request, client_address) -> None:
        # A browser that went away mid-answer is no fault of the server's.
        if not isinstance(sys.exc_info()[1], (ConnectionError, TimeoutError)):
            super().handle_error(request, client_address)

    def shutdown(self) -> None:
        self.stopping = True
        super().shutdown()

    def process_request(self, request, client_address) -> None:
        # Wait for a slot, but wake now and then so that shutdown() is heard.
        while not self.slots.acquire(timeout=0.5):
            if self.stopping:
                self.shutdown_request(request)
                return
        try:
            super().process_request(request, client_address)
        except BaseException:
            self.slots.release()
            raise

    def process_request_thread(self, request, client_address) -> None:
        try:
            super().process_request_thread(request, client_address)
        finally:
            self.slots.release()


class Handler(BaseHTTPRequestHandler):
    app: WikiApp  # set on the subclass made by serve()
    server_version = "wikiweb"
    protocol_version = "HTTP/1.1"
    # socketserver applies this to the connection's socket: a client silent
    # this long (idle between requests, or stalled within one) is dropped.
    timeout = IDLE_TIMEOUT

    def do_GET(self) -> None:
        self.run("GET", b"")

    def do_POST(self) -> None:
        try:
            length = int(self.headers.get("Content-Length", "0"))
        except ValueError:
            length = -1
        limit = MAX_UPLOAD if boundary_of(self.headers.get("Content-Type", "")) else MAX_BODY
        if length < 0 or length > limit:
            # Unread, the body cannot be answered with its form: say why.
            self.send(Response(413, "<!doctype html><title>Too large</title><p>Nothing was "
                                    "saved: a form is at most %d MiB with its files, and this "
                                    "one is larger (or has no length). Go back, keep your "
                                    "text, and attach fewer or smaller files.</p>"
                                    % (limit >> 20)))
            self.close_connection = True
            return
        self.run("POST", self.rfile.read(length))

    def run(self, method: str, body: bytes) -> None:
        cookies = {}
        try:
            jar = http.cookies.SimpleCookie(self.headers.get("Cookie", ""))
            cookies = {k: m.value for k, m in jar.items()}
        except http.cookies.CookieError:
            pass
        self.send(self.app.handle(Request(method, self.path, body, cookies,
                                          self.headers.get("Content-Type", ""))))

    def send(self, resp: Response) -> None:
        self.send_response(resp.status)
        for name, value in resp.headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(resp.body)))
        self.send_header("Cache-Control", "no-store")
        self.send_header("X-Content-Type-Options", "nosniff")
        self.send_header("X-Frame-Options", "DENY")
        self.send_header("Content-Security-Policy",
                         "default-src 'none'; style-src 'self'; img-src 'self'; "
                         "form-action 'self'; frame-ancestors 'none'; base-uri 'none'")
        self.end_headers()
        self.wfile.write(resp.body)

    def log_message(self, format: str, *args: object) -> None:
        if os.environ.get("WIKIWEB_QUIET") != "1":
            super().log_message(format, *args)


def make_server(app: WikiApp, port: int, threads: int = THREADS,
                idle_timeout: float = IDLE_TIMEOUT) -> BoundedServer:
    handler = type("WikiHandler", (Handler,), {"app": app, "timeout": idle_timeout})
    return BoundedServer(("127.0.0.1", port), handler, threads)


def accounts_path(root: str, given: str) -> str:
    """The accounts file: the one given, else inside the wiki's .git,
    where no page, clone or push of the pages can reach it."""
    if given:
        return given
    git = os.path.join(root, ".git")
    if not os.path.isdir(git):
        raise OSError("%s is not a directory: name the accounts file with --accounts" % git)
    return os.path.join(git, "wikiweb-accounts.json")


def serve(root: str, port: int, exit_after: float = 0, page_size: int = 20,
          threads: int = THREADS, idle_timeout: float = IDLE_TIMEOUT,
          accounts: str = "", private: bool = False) -> None:
    wiki = wikidb.Wiki(root)
    try:
        app = WikiApp(wiki, page_size, Accounts(accounts_path(root, accounts)), private)
    except (OSError, ValueError):
        wiki.close()
        raise
    httpd = make_server(app, port, threads, idle_timeout)
    print("wikiweb: serving %s at http://127.0.0.1:%d/ (library %s)"
          % (os.path.abspath(root), httpd.server_address[1], wiki.library.version), flush=True)
    if exit_after > 0:
        # A bound for servers started by scripts and tests: never left running.
        timer = threading.Timer(exit_after, httpd.shutdown)
        timer.daemon = True
        timer.start()
    try:
        httpd.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        httpd.server_close()
        wiki.close()


def main(argv=None) -> None:
    parser = argparse.ArgumentParser(prog="wikiweb", description="A web wiki over wikidb.")
    parser.add_argument("root", help="the wiki's root directory (created when missing)")
    parser.add_argument("--port", type=int, default=8080, help="port on 127.0.0.1 (0: any free)")
    parser.add_argument("--exit-after", type=float, default=0, metavar="SECONDS",
                        help="stop by itself after this long (0: never)")
    parser.add_argument("--page-size", type=int, default=20, help="entries per history page")
    parser.add_argument("--threads", type=int, default=THREADS,
                        help="connections served at once (default %d)" % THREADS)
    parser.add_argument("--idle-timeout", type=float, default=IDLE_TIMEOUT, metavar="SECONDS",
                        help="close a connection silent this long (default %g)" % IDLE_TIMEOUT)
    parser.add_argument("--accounts", default="", metavar="FILE",
                        help="the accounts file (default: ROOT/.git/wikiweb-accounts.json)")
    parser.add_argument("--private", action="store_true",
                        help="only signed-in users read the wiki (anyone reads otherwise)")
    args = parser.parse_args(argv)
    if args.threads < 1 or args.idle_timeout <= 0:
        parser.error("--threads and --idle-timeout must be positive")
    try:
        serve(args.root, args.port, args.exit_after, args.page_size, args.threads,
              args.idle_timeout, args.accounts, args.private)
    except (wikidb.WikiError, OSError, ValueError) as x:
        print("wikiweb: %s" % x, file=sys.stderr)
        sys.exit(1)
