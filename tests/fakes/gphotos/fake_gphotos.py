#!/usr/bin/env python3
"""A fake of Google's OAuth service and Photos Library API on 127.0.0.1.

Run: fake_gphotos.py --port-file FILE
The server binds a free port, writes it to FILE and serves until killed.

Paths:
  GET  /auth                      authorization page: redirects to redirect_uri
                                  with code and state (or error, see mode)
  POST /token                     code exchange and refresh (form body)
  POST /revoke                    token revocation (form body "token=")
  POST /v1/uploads                raw upload, or the start of a resumable one
  POST /resumable/<id>            the resumable upload ("upload, finalize")
  POST /v1/mediaItems:batchCreate
  GET  /v1/mediaItems:batchGet    only items this app created are returned
  POST /v1/albums
  POST /v1/albums/<id>:batchAddMediaItems   refuses items the app did not upload
Control (no authentication):
  GET  /_ctl/state                everything the fake holds and its request log
  POST /_ctl/config               JSON object merged into the settings:
        "auth_mode":  "code" | "deny" | "error" | "wrong_state"
        "expires_in": seconds of new access tokens (null: member left out)
        "fail":       {op: status} every call of op answers that status;
                      ops: token refresh revoke upload resumable batchCreate
                      batchGet albums batchAdd
        "library":    [sha256, ...] contents already in the user's library:
                      an upload of such bytes is merged into that item
        "upload_delay": seconds each upload holds its connection
        "stall":      {op: seconds} every call of op is held that long before
                      anything is answered (a service that stopped answering)
        "resumable_host": host:port given in the resumable upload address
  POST /_ctl/expire               every access token issued so far expires
  POST /_ctl/revoke_all           the user withdraws the app's access: every
                                  grant goes, with its access tokens (a refresh
                                  answers 400 invalid_grant, the API 401)

Revoking a refresh token at /revoke also ends the access tokens issued for it.

Uploads in flight are counted; "max_in_flight" in the state is the most seen.
"""

import argparse
import hashlib
import json
import threading
import time
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, parse_qsl, urlencode, urlsplit


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.config = {"auth_mode": "code", "expires_in": 3600, "fail": {},
                       "library": [], "upload_delay": 0.0, "resumable_host": None,
                       "stall": {}}
        self.codes = {}          # code -> (client_id, redirect_uri)
        self.refresh = {}        # refresh token -> client_id
        self.access = {}         # access token -> expiry (epoch seconds)
        self.grant_of = {}       # access token -> the refresh token it was issued for
        self.revoked = []
        self.uploads = {}        # upload token -> {"sha", "size"}
        self.resumable = {}      # session id -> expected size
        self.items = {}          # media item id -> {"sha", "name", "ours"}
        self.library = {}        # sha -> media item id of the user's own item
        self.albums = {}         # album id -> {"title", "items": []}
        self.log = []
        self.in_flight = 0
        self.max_in_flight = 0

    def snapshot(self):
        return {"log": self.log, "items": self.items, "albums": self.albums,
                "revoked": self.revoked, "max_in_flight": self.max_in_flight,
                "refresh_tokens": list(self.refresh), "uploads": len(self.uploads)}


STATE = State()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):  # quiet
        pass

    # ---- helpers --------------------------------------------------------
    def body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def send(self, status, payload=b"", ctype="application/json", headers=None):
        if isinstance(payload, (dict, list)):
            payload = json.dumps(payload).encode()
        elif isinstance(payload, str):
            payload = payload.encode()
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(payload)))
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(payload)

    def record(self, op, **extra):
        entry = {"op": op, "method": self.command, "path": self.path,
                 "auth": self.headers.get("Authorization"),
                 "headers": {k.lower(): v for k, v in self.headers.items()}}
        entry.update(extra)
        with STATE.lock:
            STATE.log.append(entry)

    def failing(self, op):
        stall = STATE.config["stall"].get(op)
        if stall:
            time.sleep(float(stall))
        status = STATE.config["fail"].get(op)
        if status:
            self.send(int(status), {"error": {"code": int(status), "message": "switched off"}})
            return True
        return False

    def authorized(self):
        auth = self.headers.get("Authorization", "")
        token = auth[len("Bearer "):] if auth.startswith("Bearer ") else None
        with STATE.lock:
            expiry = STATE.access.get(token)
        if expiry is None or expiry < time.time():
            self.send(401, {"error": {"code": 401, "message": "unauthenticated"}})
            return False
        return True

    def new_access(self, grant=None):
        token = "at-" + uuid.uuid4().hex
        expires = STATE.config["expires_in"]
        with STATE.lock:
            STATE.access[token] = time.time() + (expires if expires is not None else 3600)
            STATE.grant_of[token] = grant
        answer = {"access_token": token, "token_type": "Bearer"}
        if expires is not None:
            answer["expires_in"] = expires
        return answer

    # ---- routes ---------------------------------------------------------
    def do_GET(self):
        url = urlsplit(self.path)
        if url.path == "/_ctl/state":
            with STATE.lock:
                return self.send(200, json.dumps(STATE.snapshot()))
        if url.path == "/auth":
            return self.authorize(url)
        if url.path == "/v1/mediaItems:batchGet":
            self.record("batchGet")
            if self.failing("batchGet") or not self.authorized():
                return
            ids = parse_qs(url.query).get("mediaItemIds", [])
            with STATE.lock:
                found = [{"mediaItem": {"id": i, "filename": STATE.items[i]["name"]}}
                         for i in ids if i in STATE.items and STATE.items[i]["ours"]]
            return self.send(200, {"mediaItemResults": found})
        self.send(404, {"error": "not found"})

    def do_POST(self):
        url = urlsplit(self.path)
        if url.path == "/_ctl/config":
            change = json.loads(self.body() or b"{}")
            with STATE.lock:
                STATE.config.update(change)
                for sha in change.get("library", []):
                    if sha not in STATE.library:
                        item = "lib-" + uuid.uuid4().hex[:12]
                        STATE.library[sha] = item
                        STATE.items[item] = {"sha": sha, "name": "", "ours": False}
            return self.send(200, {})
        if url.path == "/_ctl/expire":
            with STATE.lock:
                for t in STATE.access:
                    STATE.access[t] = 0
            return self.send(200, {})
        if url.path == "/_ctl/revoke_all":
            with STATE.lock:
                STATE.revoked.extend(STATE.refresh)
                STATE.refresh.clear()
                STATE.access.clear()
                STATE.grant_of.clear()
            return self.send(200, {})
        if url.path == "/token":
            return self.token()
        if url.path == "/revoke":
            form = dict(parse_qsl(self.body().decode()))
            self.record("revoke", form=form)
            if self.failing("revoke"):
                return
            token = form.get("token")
            with STATE.lock:
                known = STATE.refresh.pop(token, None) is not None or \
                    STATE.access.pop(token, None) is not None
                if known:
                    STATE.revoked.append(token)
                    for access in [a for a, g in STATE.grant_of.items() if g == token]:
                        STATE.access.pop(access, None)
                        del STATE.grant_of[access]
            return self.send(200 if known else 400, {})
        if url.path == "/v1/uploads":
            return self.upload()
        if url.path.startswith("/resumable/"):
            return self.resumable_upload(url.path[len("/resumable/"):])
        if url.path == "/v1/mediaItems:batchCreate":
            return self.batch_create()
        if url.path == "/v1/albums":
            body = self.body()
            self.record("albums", body=body.decode())
            if self.failing("albums") or not self.authorized():
                return
            title = json.loads(body)["album"]["title"]
            album = "alb-" + uuid.uuid4().hex[:12]
            with STATE.lock:
                STATE.albums[album] = {"title": title, "items": []}
            return self.send(200, {"id": album, "title": title})
        if url.path.startswith("/v1/albums/") and url.path.endswith(":batchAddMediaItems"):
            return self.batch_add(url.path[len("/v1/albums/"):-len(":batchAddMediaItems")])
        self.send(404, {"error": "not found"})

    def authorize(self, url):
        q = dict(parse_qsl(url.query))
        self.record("auth", query=q)
        mode = STATE.config["auth_mode"]
        back = {"state": q.get("state", "")}
        if mode == "deny":
            back["error"] = "access_denied"
        elif mode == "error":
            back["error"] = "server_error"
        else:
            code = "code-" + uuid.uuid4().hex
            with STATE.lock:
                STATE.codes[code] = (q.get("client_id"), q.get("redirect_uri"))
            back["code"] = code
            if mode == "wrong_state":
                back["state"] = "NOT-" + back["state"]
        self.send(302, "", "text/plain", {"Location": q["redirect_uri"] + "/?" + urlencode(back)})

    def token(self):
        form = dict(parse_qsl(self.body().decode()))
        grant = form.get("grant_type")
        op = "refresh" if grant == "refresh_token" else "token"
        self.record(op, form={k: v for k, v in form.items() if k != "client_secret"},
                    secret=form.get("client_secret"))
        if self.failing(op):
            return
        if grant == "authorization_code":
            with STATE.lock:
                issued = STATE.codes.pop(form.get("code"), None)
            if not issued or issued != (form.get("client_id"), form.get("redirect_uri")) \
                    or not form.get("client_secret"):
                return self.send(400, {"error": "invalid_grant"})
            refresh = "rt-" + uuid.uuid4().hex
            answer = self.new_access(refresh)
            with STATE.lock:
                STATE.refresh[refresh] = form["client_id"]
            answer.update({"refresh_token": refresh,
                           "scope": "https://www.googleapis.com/auth/photoslibrary.appendonly"})
            return self.send(200, answer)
        if grant == "refresh_token":
            with STATE.lock:
                known = STATE.refresh.get(form.get("refresh_token")) == form.get("client_id")
            if not known:
                return self.send(400, {"error": "invalid_grant",
                                       "error_description": "Token has been expired or revoked."})
            return self.send(200, self.new_access(form.get("refresh_token")))
        self.send(400, {"error": "unsupported_grant_type"})

    def hold_upload(self, data):
        with STATE.lock:
            STATE.in_flight += 1
            STATE.max_in_flight = max(STATE.max_in_flight, STATE.in_flight)
        try:
            time.sleep(float(STATE.config["upload_delay"]))
        finally:
            with STATE.lock:
                STATE.in_flight -= 1
        token = "up-" + uuid.uuid4().hex
        with STATE.lock:
            STATE.uploads[token] = {"sha": hashlib.sha256(data).hexdigest(), "size": len(data)}
        return token

    def upload(self):
        protocol = self.headers.get("X-Goog-Upload-Protocol")
        if protocol == "resumable":
            self.body()
            self.record("resumable_start", size=self.headers.get("X-Goog-Upload-Raw-Size"))
            if self.failing("resumable") or not self.authorized():
                return
            session = uuid.uuid4().hex
            host = STATE.config["resumable_host"] or self.headers.get("Host")
            with STATE.lock:
                STATE.resumable[session] = int(self.headers.get("X-Goog-Upload-Raw-Size") or -1)
            return self.send(200, "", "text/plain",
                             {"X-Goog-Upload-URL": "http://%s/resumable/%s" % (host, session)})
        data = self.body()
        self.record("upload", size=len(data), protocol=protocol)
        if self.failing("upload") or not self.authorized():
            return
        self.send(200, self.hold_upload(data), "text/plain")

    def resumable_upload(self, session):
        data = self.body()
        self.record("resumable_upload", size=len(data),
                    command=self.headers.get("X-Goog-Upload-Command"),
                    offset=self.headers.get("X-Goog-Upload-Offset"))
        if self.failing("resumable") or not self.authorized():
            return
        with STATE.lock:
            expected = STATE.resumable.pop(session, None)
        if expected != len(data):
            return self.send(400, {"error": "size mismatch"})
        self.send(200, self.hold_upload(data), "text/plain")

    def batch_create(self):
        body = json.loads(self.body() or b"{}")
        self.record("batchCreate", count=len(body.get("newMediaItems", [])),
                    album=body.get("albumId"))
        if self.failing("batchCreate") or not self.authorized():
            return
        album = body.get("albumId")
        if album is not None and album not in STATE.albums:
            return self.send(400, {"error": "no such album"})
        results = []
        with STATE.lock:
            for entry in body.get("newMediaItems", []):
                simple = entry["simpleMediaItem"]
                upload = STATE.uploads.pop(simple["uploadToken"], None)
                if upload is None:
                    results.append({"uploadToken": simple["uploadToken"],
                                    "status": {"code": 3, "message": "bad upload token"}})
                    continue
                item = STATE.library.get(upload["sha"])
                if item is None:
                    item = "mi-" + uuid.uuid4().hex[:12]
                    STATE.items[item] = {"sha": upload["sha"], "name": simple["fileName"], "ours": True}
                    if album is not None:
                        STATE.albums[album]["items"].append(item)
                results.append({"uploadToken": simple["uploadToken"],
                                "status": {"message": "Success"},
                                "mediaItem": {"id": item, "filename": simple["fileName"]}})
        self.send(200, {"newMediaItemResults": results})

    def batch_add(self, album):
        body = json.loads(self.body() or b"{}")
        ids = body.get("mediaItemIds", [])
        self.record("batchAdd", album=album, count=len(ids))
        if self.failing("batchAdd") or not self.authorized():
            return
        with STATE.lock:
            if album not in STATE.albums:
                return self.send(404, {"error": "no such album"})
            if any(i not in STATE.items or not STATE.items[i]["ours"] for i in ids):
                return self.send(400, {"error": "media item not created by this app"})
            for i in ids:
                if i not in STATE.albums[album]["items"]:
                    STATE.albums[album]["items"].append(i)
        self.send(200, {})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    args = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    import os
    os.replace(tmp, args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
