#!/usr/bin/env python3
"""Checks of the fake Google service with the standard library's HTTP client."""

import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request
from urllib.parse import parse_qs, urlencode, urlsplit

HERE = os.path.dirname(os.path.abspath(__file__))


def call(url, method="GET", body=None, headers=None):
    req = urllib.request.Request(url, data=body, method=method, headers=headers or {})
    try:
        with urllib.request.urlopen(req, timeout=10) as r:
            return r.status, dict(r.headers), r.read()
    except urllib.error.HTTPError as e:
        return e.code, dict(e.headers), e.read()


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *a, **k):
        return None


class FakeGphotosTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp()
        port_file = os.path.join(cls.tmp, "port")
        cls.proc = subprocess.Popen([sys.executable, os.path.join(HERE, "fake_gphotos.py"),
                                     "--port-file", port_file])
        for _ in range(200):
            if os.path.exists(port_file):
                break
            time.sleep(0.02)
        cls.base = "http://127.0.0.1:" + open(port_file).read()

    @classmethod
    def tearDownClass(cls):
        cls.proc.kill()
        cls.proc.wait()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def ctl(self, change):
        call(self.base + "/_ctl/config", "POST", json.dumps(change).encode())

    def sign_in(self):
        self.ctl({"auth_mode": "code", "fail": {}})
        q = urlencode({"client_id": "cid", "redirect_uri": "http://127.0.0.1:9", "state": "S"})
        opener = urllib.request.build_opener(NoRedirect)
        with self.assertRaises(urllib.error.HTTPError) as r:
            opener.open(self.base + "/auth?" + q)
        back = parse_qs(urlsplit(r.exception.headers["Location"]).query)
        self.assertEqual(back["state"], ["S"])
        form = urlencode({"code": back["code"][0], "client_id": "cid", "client_secret": "sec",
                          "redirect_uri": "http://127.0.0.1:9",
                          "grant_type": "authorization_code"}).encode()
        status, _, body = call(self.base + "/token", "POST", form)
        self.assertEqual(status, 200)
        return json.loads(body)

    def api(self, path, token, method="GET", body=None, headers=None):
        h = {"Authorization": "Bearer " + token}
        h.update(headers or {})
        return call(self.base + "/v1" + path, method, body, h)

    def upload(self, token, data):
        status, _, body = self.api("/uploads", token, "POST", data,
                                   {"X-Goog-Upload-Protocol": "raw"})
        self.assertEqual(status, 200)
        return body.decode()

    def create(self, token, up, album=None):
        req = {"newMediaItems": [{"simpleMediaItem": {"uploadToken": up, "fileName": "a.jpg"}}]}
        if album:
            req["albumId"] = album
        status, _, body = self.api("/mediaItems:batchCreate", token, "POST", json.dumps(req).encode())
        return status, json.loads(body)

    def test_code_exchange_refresh_and_revoke(self):
        tok = self.sign_in()
        self.assertIn("refresh_token", tok)
        form = urlencode({"client_id": "cid", "client_secret": "sec",
                          "refresh_token": tok["refresh_token"],
                          "grant_type": "refresh_token"}).encode()
        status, _, body = call(self.base + "/token", "POST", form)
        self.assertEqual(status, 200)
        self.assertNotIn("refresh_token", json.loads(body))
        revoke = urlencode({"token": tok["refresh_token"]}).encode()
        self.assertEqual(call(self.base + "/revoke", "POST", revoke)[0], 200)
        self.assertEqual(call(self.base + "/revoke", "POST", revoke)[0], 400)

    def test_denied_and_wrong_state_redirects(self):
        opener = urllib.request.build_opener(NoRedirect)
        for mode, key, value in [("deny", "error", "access_denied"), ("wrong_state", "state", "NOT-S")]:
            self.ctl({"auth_mode": mode})
            q = urlencode({"client_id": "c", "redirect_uri": "http://127.0.0.1:9", "state": "S"})
            with self.assertRaises(urllib.error.HTTPError) as r:
                opener.open(self.base + "/auth?" + q)
            back = parse_qs(urlsplit(r.exception.headers["Location"]).query)
            self.assertEqual(back[key], [value], mode)
        self.ctl({"auth_mode": "code"})

    def test_merged_items_are_not_returned_or_placeable(self):
        token = self.sign_in()["access_token"]
        seeded = b"already in the library"
        self.ctl({"library": [hashlib.sha256(seeded).hexdigest()]})
        _, own = self.create(token, self.upload(token, b"new photo"))
        _, merged = self.create(token, self.upload(token, seeded))
        own_id = own["newMediaItemResults"][0]["mediaItem"]["id"]
        merged_id = merged["newMediaItemResults"][0]["mediaItem"]["id"]
        status, _, body = self.api("/mediaItems:batchGet?" + urlencode(
            [("mediaItemIds", own_id), ("mediaItemIds", merged_id)]), token)
        self.assertEqual(status, 200)
        ids = [r["mediaItem"]["id"] for r in json.loads(body)["mediaItemResults"]]
        self.assertEqual(ids, [own_id])
        status, _, body = self.api("/albums", token, "POST", b'{"album": {"title": "T"}}')
        album = json.loads(body)["id"]
        add = lambda ids: self.api("/albums/%s:batchAddMediaItems" % album, token, "POST",
                                   json.dumps({"mediaItemIds": ids}).encode())[0]
        self.assertEqual(add([own_id, merged_id]), 400)
        self.assertEqual(add([own_id]), 200)

    def test_resumable_upload_and_switchable_failures(self):
        token = self.sign_in()["access_token"]
        status, headers, _ = self.api("/uploads", token, "POST", b"", {
            "X-Goog-Upload-Protocol": "resumable", "X-Goog-Upload-Command": "start",
            "X-Goog-Upload-Raw-Size": "5"})
        self.assertEqual(status, 200)
        status, _, body = call(headers["X-Goog-Upload-URL"], "POST", b"12345", {
            "Authorization": "Bearer " + token, "X-Goog-Upload-Command": "upload, finalize"})
        self.assertEqual(status, 200)
        self.assertEqual(self.create(token, body.decode())[0], 200)
        self.ctl({"fail": {"batchGet": 500}})
        self.assertEqual(self.api("/mediaItems:batchGet?mediaItemIds=x", token)[0], 500)
        self.ctl({"fail": {}})
        self.assertEqual(self.api("/mediaItems:batchGet?mediaItemIds=x", "nonsense")[0], 401)

    def test_expired_tokens_are_refused(self):
        token = self.sign_in()["access_token"]
        call(self.base + "/_ctl/expire", "POST", b"")
        self.assertEqual(self.api("/mediaItems:batchGet?mediaItemIds=x", token)[0], 401)

    def refresh(self, tok):
        form = urlencode({"client_id": "cid", "client_secret": "sec",
                          "refresh_token": tok["refresh_token"],
                          "grant_type": "refresh_token"}).encode()
        status, _, body = call(self.base + "/token", "POST", form)
        return status, json.loads(body)

    def test_a_revoked_grant_ends_its_access_tokens_and_refuses_its_refresh(self):
        kept, revoked = self.sign_in(), self.sign_in()
        status, fresh = self.refresh(revoked)
        self.assertEqual(status, 200)
        call(self.base + "/revoke", "POST", urlencode({"token": revoked["refresh_token"]}).encode())
        for token in (revoked["access_token"], fresh["access_token"]):
            self.assertEqual(self.api("/mediaItems:batchGet?mediaItemIds=x", token)[0], 401)
        self.assertEqual(self.refresh(revoked), (400, {
            "error": "invalid_grant", "error_description": "Token has been expired or revoked."}))
        # Another grant is untouched, until the user withdraws every one.
        self.assertEqual(self.api("/mediaItems:batchGet?mediaItemIds=x", kept["access_token"])[0], 200)
        call(self.base + "/_ctl/revoke_all", "POST", b"")
        self.assertEqual(self.api("/mediaItems:batchGet?mediaItemIds=x", kept["access_token"])[0], 401)
        self.assertEqual(self.refresh(kept)[0], 400)

    def test_switched_statuses_and_a_stalled_answer(self):
        token = self.sign_in()["access_token"]
        for status in (429, 503):
            self.ctl({"fail": {"upload": status}})
            self.assertEqual(self.api("/uploads", token, "POST", b"x",
                                      {"X-Goog-Upload-Protocol": "raw"})[0], status)
        self.ctl({"fail": {}, "stall": {"upload": 3}})
        with self.assertRaises(OSError):  # the client gives up first
            req = urllib.request.Request(self.base + "/v1/uploads", data=b"x", method="POST",
                                         headers={"Authorization": "Bearer " + token,
                                                  "X-Goog-Upload-Protocol": "raw"})
            urllib.request.urlopen(req, timeout=0.5)
        self.ctl({"stall": {}})
        self.upload(token, b"after the stall")


if __name__ == "__main__":
    unittest.main()
