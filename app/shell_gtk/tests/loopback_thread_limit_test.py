#!/usr/bin/env python3
"""The loopback test server survives a connection for which no thread can be started: it drops that
connection and keeps serving; and idle connections cannot hold every place. Threads are made scarce by capping the address space a little above what the
idle server uses, then holding connections open. Usage: loopback_thread_limit_test.py SERVER"""
import re
import socket
import subprocess
import sys
import time

server = sys.argv[1]
token = ""


def start(limit=None):
    cmd = [server, "--max-seconds", "60"]
    if limit is not None:
        cmd = ["prlimit", f"--as={limit}", "--"] + cmd
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    global token
    m = re.search(r"http://127\.0\.0\.1:(\d+)$", p.stdout.readline().strip())
    t = re.fullmatch(r"token ([0-9a-f]+)", p.stdout.readline().strip())
    if not m or not t:
        p.kill()
        sys.exit("the server did not report its address and token")
    token = t.group(1)
    return p, int(m.group(1))


def get_index(port):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(f"GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nX-Kivora-Token: {token}\r\n\r\n".encode())
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    return data.startswith(b"HTTP/1.1 200")


idle, _ = start()
time.sleep(0.3)
with open(f"/proc/{idle.pid}/status") as f:
    baseline = int(re.search(r"VmSize:\s+(\d+) kB", f.read()).group(1)) * 1024
idle.terminate()
idle.wait()

# Room for a few connection threads (8 MiB stacks), not for twenty.
proc, port = start(baseline + 48 * 1024 * 1024)
failures = []
held = []
for _ in range(20):
    try:
        held.append(socket.create_connection(("127.0.0.1", port), timeout=2))
    except OSError:
        break
    time.sleep(0.05)
time.sleep(0.5)
if proc.poll() is not None:
    failures.append(f"the server ended (status {proc.returncode}): {proc.stderr.read().strip()}")
else:
    for s in held:
        s.close()
    time.sleep(0.5)
    if not get_index(port):
        failures.append("the server no longer answers once the held connections are gone")
proc.kill()
proc.wait()

# Connections that send nothing hold no place for long: with forty of them open, a request is served within
# a few seconds.
proc, port = start()
idle_ones = [socket.create_connection(("127.0.0.1", port), timeout=2) for _ in range(40)]
time.sleep(0.2)
started = time.monotonic()
served = False
while not served and time.monotonic() - started < 5:
    try:
        served = get_index(port)
    except OSError:
        time.sleep(0.2)
if not served:
    failures.append("forty idle connections kept a request from being served for 5 s")
for s in idle_ones:
    s.close()
proc.kill()
proc.wait()
for f in failures:
    print(f)
print(f"{0 if failures else 1} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
