#!/usr/bin/env python3
"""Another site's page makes the browser fetch nothing of the game ahead of the user.

A page of any site may hold speculation rules that prefetch and prerender addresses of the
game: no click and no window, and the browser sends them as if the user had typed the
address. Every GET of the game changes something (a program runs, a session is made), so
the program refuses what the browser marks as fetched ahead. The test plays a move in the
game, opens such a page of another site (another host name and port, served here) in a tab
beside it, and checks that the browser sent every speculative request and got no answer to
any: no program ran, no session was made, and the game in use still answers. A click on
the page's link to the program, the user's own, is served: the browser fetches again what
it could not fetch ahead."""

import http.server
import json
import pathlib
import threading
import unittest

import testmain
from browser import Browser, By
from gridlo_program import GridloProgram

# Leaves the query it ran for in a file outside the served directory.
TRACING_PROGRAM = """#!/bin/sh
printf '%s\\n' "$QUERY_STRING" >> '{trace}'
printf 'Content-Type: text/plain\\r\\n\\r\\ntraced'
"""

# What the other site's rules ask for ahead: the program, and new games.
PREFETCHED = ["/cgi-bin/trace.sh?rule=prefetch", "/?rule=prefetch&n=1", "/?rule=prefetch&n=2"]
PRERENDERED = ["/cgi-bin/trace.sh?rule=prerender", "/?rule=prerender"]
# The address of the page's link, which the user clicks: one that was prefetched.
CLICKED = PREFETCHED[0]

# "immediate": the browser acts on the rules as soon as it reads them, not when a pointer
# comes near a link (which a test has none of).
PAGE = """<!DOCTYPE html>
<html><head><title>another site</title>
<script type="speculationrules">{rules}</script>
</head><body><a id="go" href="{link}">a link to the game</a></body></html>
"""


class OtherSite:
    """A site of its own beside the game: one page, on "localhost" and a port of its own,
    while the game is at 127.0.0.1."""

    def __init__(self, page):
        body = page.encode()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.address = f"http://localhost:{self.server.server_address[1]}/"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join()


class FetchedAheadInBrowser(unittest.TestCase):
    def setUp(self):
        out = pathlib.Path(testmain.Options.out)
        self.gridlo = GridloProgram(testmain.Options.gridlo, out / "gridlo")
        self.addCleanup(self.gridlo.close)
        self.gridlo.start()
        self.trace = self.gridlo.work_dir / "trace"
        program = self.gridlo.run_dir / "cgi-bin" / "trace.sh"
        program.parent.mkdir()
        program.write_text(TRACING_PROGRAM.format(trace=self.trace))
        program.chmod(0o755)
        self.browser = Browser(out / "browser")
        self.addCleanup(self.browser.close)
        self.browser.start()
        self.driver = self.browser.driver

    def other_site(self, game):
        def rule(urls):
            addresses = [game + url for url in urls]
            return [{"source": "list", "urls": addresses, "eagerness": "immediate"}]

        rules = {"prefetch": rule(PREFETCHED), "prerender": rule(PRERENDERED)}
        site = OtherSite(PAGE.format(rules=json.dumps(rules), link=game + CLICKED))
        self.addCleanup(site.close)
        return site

    def all_ended(self, addresses):
        """How the requests to the addresses ended (Browser.ended_requests), once each has;
        else None."""
        ended = self.browser.ended_requests()
        return ended if all(address in ended for address in addresses) else None

    def board(self):
        return self.driver.execute_script(
            "return Array.from(document.querySelectorAll(\"img[id^='i']\"),"
            " function (image) { return image.getAttribute('src'); });"
        )

    def click_cell(self, cell):
        """Plays a cell in the GET scheme and waits until the page it loads has loaded."""
        self.driver.execute_script("window.gridloTestMark = 1;")
        self.driver.find_element(By.CSS_SELECTOR, f"#i{cell}").click()
        self.browser.wait_for(
            lambda: self.driver.execute_script(
                "return window.gridloTestMark === undefined && document.readyState === 'complete';"
            ),
            f"the page that the click on {cell} loads",
        )

    def test_another_sites_rules_fetch_nothing_ahead_of_the_user(self):
        start = self.gridlo.start_address()
        game = start.rstrip("/")
        self.driver.get(start)
        session = self.driver.execute_script("return nuxelid;")
        self.click_cell("11")
        self.assertEqual(self.board().count("kreuz.png"), 1)
        game_tab = self.driver.current_window_handle

        # The other site's page, in a tab of its own beside the game.
        site = self.other_site(game)
        self.driver.switch_to.new_window("tab")
        self.driver.get(site.address)
        ahead = [game + url for url in PREFETCHED + PRERENDERED]
        ended = self.browser.wait_for(
            lambda: self.all_ended(ahead), "the end of every request fetched ahead"
        )
        sent = {url: fields for url, fields in self.browser.sent_requests() if url in ahead}
        for url in ahead:
            fields = sent.get(url, {})
            purpose = "prefetch;prerender" if url[len(game) :] in PRERENDERED else "prefetch"
            self.assertEqual(fields.get("sec-purpose"), purpose, url)
            self.assertEqual(fields.get("sec-fetch-site"), "none", url)
            self.assertEqual(ended[url], "net::ERR_EMPTY_RESPONSE", f"{url} got an answer")
        self.assertFalse(self.trace.exists(), "a program ran for a request fetched ahead")

        # The user's own click on the link is served, fetched anew.
        self.driver.find_element(By.ID, "go").click()
        self.browser.wait_for(
            lambda: self.driver.execute_script("return document.body && document.body.innerText;")
            == "traced",
            "the program's answer to the click",
        )
        self.assertEqual(self.trace.read_text(), CLICKED.partition("?")[2] + "\n")
        # Only the click reached the program's access log: no session was made ahead.
        self.browser.wait_for(
            lambda: f'"GET {CLICKED}" --> 200 ' in self.gridlo.output(),
            "the access-log line of the click",
        )
        logged = [line for line in self.gridlo.output().splitlines() if "rule=" in line]
        self.assertEqual(len(logged), 1, "\n".join(logged))
        self.assertIn(f'"GET {CLICKED}" --> 200 ', logged[0])

        # The game in use is there as it was.
        self.driver.close()
        self.driver.switch_to.window(game_tab)
        self.click_cell("13")
        self.assertEqual(self.driver.execute_script("return nuxelid;"), session)
        self.assertEqual(self.board().count("kreuz.png"), 2)

        self.assertEqual(self.gridlo.quit(), 0, self.gridlo.output())


if __name__ == "__main__":
    testmain.main()
