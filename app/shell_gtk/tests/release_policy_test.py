#!/usr/bin/env python3
"""A release program carries the production content security policy and neither the development policy
nor the development server's address. Usage: release_policy_test.py PROGRAM"""
import sys

data = open(sys.argv[1], "rb").read()
production = (b"default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; "
              b"img-src 'self' data: blob:; font-src 'self' data:; worker-src 'self' blob:; "
              b"connect-src 'self' ipc: kivora-ocr:; object-src 'none'; frame-src 'none'; child-src 'none'; "
              b"base-uri 'self'; frame-ancestors 'none'")
failures = []
if production not in data:
    failures.append("the production policy text is missing")
# The test hook that appends to a file named in the environment exists only in the test program.
for forbidden in (b"'unsafe-eval'", b"http://localhost:*", b"http://localhost:1420", b"KIVORA_TEST_MARKER"):
    if forbidden in data:
        failures.append(f"found development text {forbidden!r}")
for f in failures:
    print(f)
print(f"{0 if failures else 1} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
