#!/usr/bin/env python3
"""A time-stamp authority for tests, on 127.0.0.1 only: it answers with `openssl ts -reply` under the test
hierarchy that kivora-verify/tests/timestamp/make_tsa_tokens.sh made in FOLDER, and misbehaves on request.

usage: stub_tsa.py FOLDER PORTFILE    (the chosen port is written to PORTFILE once the server listens)

The path selects the answer: /good, /params (content type with parameters), /case (content type in other
letter case), /302, /404, /status2 (rejection that still carries a token), /notoken (granted, no token),
/nonce (a token for another nonce), /silent (accepts, never answers), /slowbody (headers, then nothing).
Every request body is kept as FOLDER/last.tsq.
"""
import http.server
import os
import re
import socketserver
import subprocess
import sys
import tempfile
import time

FOLDER, PORTFILE = sys.argv[1], sys.argv[2]


def der_length(n):
    if n < 0x80:
        return bytes([n])
    body = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(body)]) + body


def der_sequence(content):
    return b"\x30" + der_length(len(content)) + content


def split_first(seq):
    """The content of a DER SEQUENCE split after its first element."""
    assert seq[0] == 0x30
    i = 1
    if seq[i] & 0x80:
        k = seq[i] & 0x7F
        i += 1 + k
    else:
        i += 1
    content = seq[i:]
    j = 1
    if content[j] & 0x80:
        k = content[j] & 0x7F
        n = int.from_bytes(content[j + 1:j + 1 + k], "big")
        j += 1 + k
    else:
        n = content[j]
        j += 1
    return content[:j + n], content[j + n:]


def openssl_reply(query):
    with tempfile.TemporaryDirectory() as work:
        q = os.path.join(work, "q.tsq")
        r = os.path.join(work, "r.tsr")
        with open(q, "wb") as f:
            f.write(query)
        subprocess.run(["openssl", "ts", "-reply", "-config", os.path.join(FOLDER, "tsa.cnf"), "-queryfile", q,
                        "-signer", os.path.join(FOLDER, "tsa.pem"), "-inkey", os.path.join(FOLDER, "tsa.key"),
                        "-chain", os.path.join(FOLDER, "chain.pem"), "-out", r],
                       check=True, cwd=FOLDER, capture_output=True)
        with open(r, "rb") as f:
            return f.read()


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def send(self, code, body, content_type="application/timestamp-reply", extra=()):
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        for k, v in extra:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with open(os.path.join(FOLDER, "last.tsq"), "wb") as f:
            f.write(query)
        with open(os.path.join(FOLDER, "last.type"), "w") as f:
            f.write(self.headers.get("Content-Type", ""))
        mode = self.path.strip("/")
        if mode == "silent":
            time.sleep(30)
            return
        if mode == "302":
            return self.send(302, b"", extra=[("Location", "http://127.0.0.1:9/good")])
        if mode == "404":
            return self.send(404, b"missing", content_type="text/plain")
        if mode == "nonce":
            digest = re.search(rb"\x04\x20(.{32})", query, re.S).group(1)
            with tempfile.TemporaryDirectory() as work:
                q = os.path.join(work, "other.tsq")
                subprocess.run(["openssl", "ts", "-query", "-digest", digest.hex(), "-sha256", "-cert", "-out", q],
                               check=True, capture_output=True)
                with open(q, "rb") as f:
                    query = f.read()
        reply = openssl_reply(query)
        status, token = split_first(reply)
        if mode == "status2":
            reply = der_sequence(b"\x30\x03\x02\x01\x02" + token)
        elif mode == "notoken":
            reply = der_sequence(status)
        if mode == "slowbody":
            self.send_response(200)
            self.send_header("Content-Type", "application/timestamp-reply")
            self.send_header("Content-Length", str(len(reply)))
            self.end_headers()
            self.wfile.flush()
            time.sleep(30)
            return
        content_type = {"params": "application/timestamp-reply; charset=binary",
                        "case": "Application/Timestamp-Reply"}.get(mode, "application/timestamp-reply")
        self.send(200, reply, content_type)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


server = Server(("127.0.0.1", 0), Handler)
with open(PORTFILE + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(PORTFILE + ".tmp", PORTFILE)
server.serve_forever()
