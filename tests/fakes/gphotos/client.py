#!/usr/bin/env python3
"""A small HTTP client for tests: stands in for the browser and drives the fake.

  client.py get URL              prints the answer body (status >= 400: exit 1)
  client.py post URL [JSON]      posts JSON, prints the answer body
  client.py browse AUTH_URL [--favicon]
      opens the authorization address without following its redirect, then
      (with --favicon) asks the redirect's host for /favicon.ico first, and
      follows the redirect; prints the page the redirect answered with.
"""

import sys
import urllib.error
import urllib.request
from urllib.parse import urlsplit


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None


def fetch(url, data=None, timeout=120):
    request = urllib.request.Request(url, data=data, method="POST" if data is not None else "GET")
    if data is not None:
        request.add_header("Content-Type", "application/json")
    try:
        with urllib.request.urlopen(request, timeout=timeout) as answer:
            return answer.status, answer.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode()


def main():
    cmd, url = sys.argv[1], sys.argv[2]
    if cmd == "get":
        status, body = fetch(url)
    elif cmd == "post":
        status, body = fetch(url, (sys.argv[3] if len(sys.argv) > 3 else "{}").encode())
    elif cmd == "browse":
        opener = urllib.request.build_opener(NoRedirect)
        try:
            opener.open(url, timeout=120)
            print("no redirect", file=sys.stderr)
            return 1
        except urllib.error.HTTPError as e:
            location = e.headers["Location"]
        if "--favicon" in sys.argv:
            parts = urlsplit(location)
            status, _ = fetch("%s://%s/favicon.ico" % (parts.scheme, parts.netloc))
            print("favicon: %d" % status, file=sys.stderr)
        status, body = fetch(location)
    else:
        print(__doc__, file=sys.stderr)
        return 2
    sys.stdout.write(body)
    return 0 if status < 400 else 1


if __name__ == "__main__":
    sys.exit(main())
