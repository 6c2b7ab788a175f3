#!/usr/bin/env python3
"""Loads zlkapplet.js in headless Chromium and checks that ZLKStartApplet leaves
its notice in the right place and shows a hostile applet name as text only.

Usage: applet_notice.py PATH_TO_zlkapplet.js
Exits 77 (skipped) when Chromium is not installed.
"""

import html
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

CHROMIUM = "/usr/bin/chromium"

# The first call runs in the head, before the body exists; the second inline in
# the body, with markup and a script handler in the name.
PAGE = """<html><head><script src="zlkapplet.js"></script>
<script>ZLKStartApplet("Head<b>applet</b>");</script></head>
<body><p>before</p>
<script id="inline">ZLKStartApplet('<img src=x onerror="document.title=\\'injected\\'">Shadow', 'p1', 'v1');</script>
<p id="after">after</p>
<script>
addEventListener("load", function () {
  var boxes = document.querySelectorAll(".applet-missing");
  var inline = document.getElementById("inline").nextElementSibling;
  var out = document.createElement("pre");
  out.id = "result";
  out.textContent = JSON.stringify({
    boxes: boxes.length,
    inlineText: inline && inline.className === "applet-missing" ? inline.textContent : null,
    headText: boxes.length === 2 ? boxes[1].textContent : null,
    headIsLast: boxes.length === 2 && boxes[1] === document.body.lastElementChild,
    elements: document.querySelectorAll("img, b").length,
    title: document.title
  });
  document.body.insertBefore(out, document.body.firstChild);
});
</script>
</body></html>
"""

EXPECTED = [
    # (what, key, wanted)
    ("two notices", "boxes", 2),
    ("inline notice right after its script, name as text", "inlineText",
     "Applet not availableThe applet \u201C<img src=x onerror=\"document.title='injected'\">Shadow\u201D"
     " cannot run in this browser."),
    ("head notice, name as text", "headText",
     "Applet not availableThe applet \u201CHead<b>applet</b>\u201D cannot run in this browser."),
    ("head notice at the end of the body", "headIsLast", True),
    ("no element made from a name", "elements", 0),
    ("no handler from a name ran", "title", ""),
]


def main(argv):
    if len(argv) != 2:
        print("usage: applet_notice.py PATH_TO_zlkapplet.js", file=sys.stderr)
        return 2
    if not os.access(CHROMIUM, os.X_OK):
        print("SKIPPED: %s is not installed" % CHROMIUM)
        return 77
    with tempfile.TemporaryDirectory() as work:
        shutil.copy(argv[1], os.path.join(work, "zlkapplet.js"))
        page = os.path.join(work, "page.html")
        with open(page, "w", encoding="utf-8") as f:
            f.write(PAGE)
        dom = subprocess.run(
            [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--user-data-dir=" + os.path.join(work, "profile"),
             "--virtual-time-budget=5000", "--dump-dom", "file://" + page],
            capture_output=True, text=True, timeout=90).stdout
    match = re.search(r'<pre id="result">(.*?)</pre>', dom, re.S)
    if not match:
        print("FAIL no result in the page:\n" + dom)
        return 1
    result = json.loads(html.unescape(match.group(1)))
    failures = 0
    for what, key, wanted in EXPECTED:
        if result.get(key) != wanted:
            print("FAIL %s: got %r, wanted %r" % (what, result.get(key), wanted))
            failures += 1
    print("%d checks, %d failures" % (len(EXPECTED), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
