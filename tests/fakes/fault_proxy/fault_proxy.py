"""A fault proxy for tests: an HTTP/1.1 proxy on 127.0.0.1 (an ephemeral
port) in front of one peer, passing each request and its answer through
unchanged (the Host header too, so signatures still hold) unless a fault says
otherwise.

  fault_proxy.py --upstream PORT --dir DIR

It writes its port to DIR/port. Faults are read from DIR/faults.json before
every request (absent: none):
  "outage_after_parts": N, "outage_seconds": S
        once N answers to parts (PUT ?partNumber=) have passed, every request
        that arrives in the next S seconds gets its connection closed without
        an answer and is not passed on
  "lose_answer": [{"method": "POST", "query_contains": "uploadId=", "times": 1}]
        the request is passed on and answered by the peer, but its answer is
        dropped and the connection closed
  "status": [{"method": "HEAD", "status": 500, "skip": 1, "times": 1}]
        the proxy answers that status itself (an XML error body), the peer
        sees nothing
A rule matches by "method" and "query_contains" (both optional); "skip" lets
that many matching requests through first, "times" applies it that often.

Every request is appended to DIR/requests.jsonl: method, path, query and what
happened ("passed", "outage", "answer lost", or the status given).
"""

import argparse
import json
import os
import socket
import socketserver
import threading
import time

STATE = None


class State:
    def __init__(self, folder, upstream):
        self.folder, self.upstream = folder, upstream
        self.lock = threading.Lock()
        self.seen = {}          # rule text: matching requests so far
        self.parts_passed = 0
        self.outage_until = None

    def faults(self):
        try:
            with open(os.path.join(self.folder, 'faults.json')) as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}

    def log(self, entry):
        with self.lock:
            with open(os.path.join(self.folder, 'requests.jsonl'), 'a') as f:
                f.write(json.dumps(entry) + '\n')

    def rule(self, rules, method, query):
        """The first rule that matches and applies now, counting matches."""
        for rule in rules:
            if rule.get('method', method) != method or rule.get('query_contains', '') not in query:
                continue
            name = json.dumps(rule, sort_keys=True)
            with self.lock:
                n = self.seen.get(name, 0)
                self.seen[name] = n + 1
            skip = rule.get('skip', 0)
            if n >= skip and ('times' not in rule or n < skip + rule['times']):
                return rule
        return None

    def in_outage(self, faults):
        with self.lock:
            return self.outage_until is not None and time.monotonic() < self.outage_until

    def part_passed(self, faults):
        with self.lock:
            self.parts_passed += 1
            after = faults.get('outage_after_parts')
            if after is not None and self.parts_passed == after:
                self.outage_until = time.monotonic() + faults.get('outage_seconds', 0)


def read_head(stream):
    """The start line and header lines up to the blank line, as bytes; None
    at the end of the stream."""
    lines = []
    while True:
        line = stream.readline(65537)
        if not line:
            return None
        if line in (b'\r\n', b'\n'):
            return lines
        lines.append(line)


def header(lines, name):
    for line in lines[1:]:
        key, _, value = line.decode('latin-1').partition(':')
        if key.strip().lower() == name:
            return value.strip()
    return None


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        upstream = None
        try:
            while True:
                head = read_head(self.rfile)
                if not head:
                    return
                method, target, _ = head[0].decode('latin-1').split(' ', 2)
                path, _, query = target.partition('?')
                body = self.rfile.read(int(header(head, 'content-length') or 0))
                entry = {'method': method, 'path': path, 'query': query}
                faults = STATE.faults()
                if STATE.in_outage(faults):
                    entry['outcome'] = 'outage'
                    STATE.log(entry)
                    return
                given = STATE.rule(faults.get('status', []), method, query)
                if given:
                    text = ('<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>InternalError'
                            '</Code><Message>from the fault proxy</Message></Error>').encode()
                    self.wfile.write(('HTTP/1.1 %d Fault\r\nContent-Type: application/xml\r\n'
                                      'Content-Length: %d\r\n\r\n' % (given['status'], len(text)))
                                     .encode() + (b'' if method == 'HEAD' else text))
                    entry['outcome'] = str(given['status'])
                    STATE.log(entry)
                    continue
                if upstream is None:
                    upstream = socket.create_connection(('127.0.0.1', STATE.upstream))
                    upstream_file = upstream.makefile('rb')
                upstream.sendall(b''.join(head) + b'\r\n' + body)
                answer = read_head(upstream_file)
                if not answer:
                    entry['outcome'] = 'peer closed'
                    STATE.log(entry)
                    return
                status = int(answer[0].split()[1])
                length = 0 if method == 'HEAD' or status in (204, 304) else int(
                    header(answer, 'content-length') or 0)
                answer_body = upstream_file.read(length)
                if STATE.rule(faults.get('lose_answer', []), method, query):
                    entry['outcome'] = 'answer lost'
                    STATE.log(entry)
                    return
                # Logged and counted before the answer goes back, so that a
                # client reading the log after its answer finds the entry, and
                # an outage due after this part already holds for its next
                # request.
                entry['outcome'] = 'passed'
                STATE.log(entry)
                if method == 'PUT' and 'partNumber=' in query and status == 200:
                    STATE.part_passed(faults)
                self.wfile.write(b''.join(answer) + b'\r\n' + answer_body)
                self.wfile.flush()
                if (header(answer, 'connection') or '').lower() == 'close':
                    return
        except (ConnectionError, OSError, ValueError, IndexError):
            return
        finally:
            if upstream is not None:
                upstream.close()


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64


def main():
    global STATE
    parser = argparse.ArgumentParser()
    parser.add_argument('--upstream', type=int, required=True)
    parser.add_argument('--dir', required=True)
    args = parser.parse_args()
    STATE = State(args.dir, args.upstream)
    server = Server(('127.0.0.1', 0), Handler)
    tmp = os.path.join(args.dir, 'port.tmp')
    with open(tmp, 'w') as f:
        f.write(str(server.server_address[1]))
    os.replace(tmp, os.path.join(args.dir, 'port'))
    server.serve_forever()


if __name__ == '__main__':
    main()
