#!/usr/bin/env python3
"""An HTTPS server for tests, on 127.0.0.1 only, with a certificate for 127.0.0.1 issued by a throw-away
authority that it writes to FOLDER/ca.pem.

usage: support_https_server.py FOLDER PORTFILE   (the port is written to PORTFILE once the server listens)

The path selects the answer: /ok ({"ok":true}), /fail (500), /text (not JSON), /redirect (302 to /ok),
/big (200 with 100,000 bytes). Every request body is kept as FOLDER/last.body and its Content-Type as
FOLDER/last.type."""
import http.server
import os
import socketserver
import ssl
import subprocess
import sys

FOLDER, PORTFILE = sys.argv[1], sys.argv[2]
path = lambda name: os.path.join(FOLDER, name)


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, capture_output=True)


openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "2",
        "-subj", "/CN=Test CA", "-keyout", path("ca.key"), "-out", path("ca.pem"),
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign")
openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj", "/CN=127.0.0.1",
        "-keyout", path("server.key"), "-out", path("server.csr"))
with open(path("ext.cnf"), "w") as f:
    f.write("subjectAltName=IP:127.0.0.1\n")
openssl("x509", "-req", "-in", path("server.csr"), "-CA", path("ca.pem"), "-CAkey", path("ca.key"),
        "-CAcreateserial", "-days", "2", "-extfile", path("ext.cnf"), "-out", path("server.pem"))


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, status, body, headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        with open(path("last.body"), "wb") as f:
            f.write(self.rfile.read(length))
        with open(path("last.type"), "w") as f:
            f.write(self.headers.get("Content-Type", ""))
        if self.path == "/ok":
            self.answer(200, b'{"ok":true}', [("Content-Type", "application/json")])
        elif self.path == "/fail":
            self.answer(500, b'{"ok":true}')
        elif self.path == "/text":
            self.answer(200, b"<html>maintenance</html>", [("Content-Type", "text/html")])
        elif self.path == "/redirect":
            self.answer(302, b"", [("Location", "/ok")])
        elif self.path == "/big":
            self.answer(200, b"x" * 100000)
        else:
            self.answer(404, b"")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


server = Server(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(path("server.pem"), path("server.key"))
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(PORTFILE + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.replace(PORTFILE + ".tmp", PORTFILE)
server.serve_forever()
