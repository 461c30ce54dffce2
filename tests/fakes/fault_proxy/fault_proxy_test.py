"""Checks the fault proxy with the standard library's HTTP client, an
independent implementation of HTTP/1.1, against a small peer of its own:
requests and answers pass unchanged on one kept-alive connection, and each
fault does what fault_proxy.py says."""

import http.client
import http.server
import json
import os
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))


class Peer(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    seen = []

    def log_message(self, *args):
        pass

    def serve(self):
        body = self.rfile.read(int(self.headers.get('Content-Length') or 0))
        Peer.seen.append((self.command, self.path, self.headers.get('Host'), body))
        answer = json.dumps({'method': self.command, 'path': self.path,
                             'size': len(body)}).encode()
        self.send_response(200)
        self.send_header('Content-Length', str(len(answer)))
        self.send_header('X-Peer', 'yes')
        self.end_headers()
        if self.command != 'HEAD':
            self.wfile.write(answer)

    do_GET = do_PUT = do_POST = do_HEAD = do_DELETE = serve


class FaultProxyTest(unittest.TestCase):
    def setUp(self):
        self.peer = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Peer)
        threading.Thread(target=self.peer.serve_forever, daemon=True).start()
        Peer.seen = []
        self.dir = tempfile.TemporaryDirectory()
        self.proxy = subprocess.Popen([sys.executable, os.path.join(HERE, 'fault_proxy.py'),
                                       '--upstream', str(self.peer.server_address[1]),
                                       '--dir', self.dir.name])
        port_file = os.path.join(self.dir.name, 'port')
        for _ in range(200):
            if os.path.exists(port_file):
                break
            time.sleep(0.05)
        with open(port_file) as f:
            self.port = int(f.read())

    def tearDown(self):
        self.proxy.terminate()
        self.proxy.wait()
        self.peer.shutdown()
        self.peer.server_close()
        self.dir.cleanup()

    def faults(self, value):
        path = os.path.join(self.dir.name, 'faults.json')
        with open(path + '.tmp', 'w') as f:
            json.dump(value, f)
        os.replace(path + '.tmp', path)

    def connection(self):
        return http.client.HTTPConnection('127.0.0.1', self.port, timeout=10)

    def ask(self, conn, method, path, body=None):
        conn.request(method, path, body=body)
        answer = conn.getresponse()
        return answer.status, answer.getheader('X-Peer'), answer.read()

    def test_requests_pass_unchanged_on_one_connection(self):
        conn = self.connection()
        status, peer, body = self.ask(conn, 'PUT', '/b/k?partNumber=1&uploadId=u', b'x' * 70000)
        self.assertEqual((status, peer), (200, 'yes'))
        self.assertEqual(json.loads(body), {'method': 'PUT', 'path': '/b/k?partNumber=1&uploadId=u',
                                            'size': 70000})
        self.assertEqual(self.ask(conn, 'HEAD', '/b/k')[:2], (200, 'yes'))
        self.assertEqual(self.ask(conn, 'GET', '/b?uploads')[0], 200)
        self.assertEqual([(m, p) for m, p, _, _ in Peer.seen],
                         [('PUT', '/b/k?partNumber=1&uploadId=u'), ('HEAD', '/b/k'),
                          ('GET', '/b?uploads')])
        self.assertEqual(Peer.seen[0][2], '127.0.0.1:%d' % self.port)  # Host as the client sent it

    def test_a_status_in_the_peers_place(self):
        self.faults({'status': [{'method': 'HEAD', 'skip': 1, 'times': 1, 'status': 500}]})
        conn = self.connection()
        self.assertEqual([self.ask(conn, 'HEAD', '/k')[0] for _ in range(3)], [200, 500, 200])
        self.assertEqual(self.ask(conn, 'GET', '/k')[0], 200)
        self.assertEqual(len(Peer.seen), 3)

    def test_a_lost_answer(self):
        self.faults({'lose_answer': [{'method': 'POST', 'query_contains': 'uploadId=', 'times': 1}]})
        conn = self.connection()
        with self.assertRaises((http.client.RemoteDisconnected, ConnectionError)):
            self.ask(conn, 'POST', '/k?uploadId=u', b'<done/>')
        self.assertEqual([(m, p) for m, p, _, _ in Peer.seen], [('POST', '/k?uploadId=u')])
        self.assertEqual(self.ask(self.connection(), 'POST', '/k?uploadId=u', b'<done/>')[0], 200)

    def test_an_outage_after_parts(self):
        self.faults({'outage_after_parts': 1, 'outage_seconds': 3})
        self.assertEqual(self.ask(self.connection(), 'PUT', '/k?partNumber=1&uploadId=u', b'p')[0], 200)
        with self.assertRaises((http.client.RemoteDisconnected, ConnectionError)):
            self.ask(self.connection(), 'PUT', '/k?partNumber=2&uploadId=u', b'p')
        self.assertEqual(len(Peer.seen), 1)
        # Over after its seconds: the next request passes.
        for _ in range(100):
            try:
                status = self.ask(self.connection(), 'PUT', '/k?partNumber=2&uploadId=u', b'p')[0]
                break
            except (http.client.RemoteDisconnected, ConnectionError):
                time.sleep(0.2)
        self.assertEqual(status, 200)
        with open(os.path.join(self.dir.name, 'requests.jsonl')) as f:
            outcomes = [json.loads(line)['outcome'] for line in f]
        self.assertEqual(outcomes[0], 'passed')
        self.assertEqual(outcomes[-1], 'passed')
        self.assertEqual(set(outcomes[1:-1]), {'outage'})

if __name__ == '__main__':
    unittest.main()
