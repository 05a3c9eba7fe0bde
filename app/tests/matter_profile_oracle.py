#!/usr/bin/env python3
"""Reference answers for the matter-profile tests, from the written rules alone.

Reads one JSON request per line on stdin and writes one answer per line:
  {"op": "fingerprint", "profile": {...}}  -> the fingerprint, 64 lowercase hex digits
  {"op": "message_length", "profile": {...}} -> the byte length of the fingerprint's message
  {"op": "lower", "text": "..."}            -> the text lowercased by str.lower(), as a JSON string
  {"op": "preview_token", "file": path, "target_id": "...", "target_file": path}
                                            -> the import preview token over the file, the target id and
                                               the digest of the target's file when it exists
"""
import hashlib
import hmac
import json
import struct
import sys

TAG = b"kivora/matter-profile/1"
PREVIEW_TAG = b"kivora/matter-profile/preview/1"


def text(value):
    data = value.encode("utf-8")
    return struct.pack(">Q", len(data)) + data


def texts_sorted(values):
    encoded = sorted(v.encode("utf-8") for v in values)
    return struct.pack(">Q", len(encoded)) + b"".join(struct.pack(">Q", len(e)) + e for e in encoded)


def term(t):
    return (text(t["text"]) + texts_sorted(t["aliases"])
            + bytes([int(t["case_sensitive"]), int(t["whole_word"]), int(t["regex"])])
            + text(t["label"]) + text(t["code"]))


def message(p):
    terms = sorted(term(t) for t in p["terms"])
    return (TAG + b"\0" + struct.pack(">Q", len(terms)) + b"".join(terms)
            + texts_sorted(p["exclusions"])
            + text(p["defaults"]["code"]) + text(p["defaults"]["unlabelled"]))


def preview_token(request):
    def framed(data):
        return struct.pack(">Q", len(data)) + data
    with open(request["file"], "rb") as f:
        file_bytes = f.read()
    target = request["target_id"].encode("utf-8")
    digest = b""
    if target:
        try:
            with open(request["target_file"], "rb") as f:
                digest = hashlib.sha256(f.read()).digest()
        except FileNotFoundError:
            pass
    message = PREVIEW_TAG + b"\0" + framed(file_bytes) + framed(target) + framed(digest)
    return hashlib.sha256(message).hexdigest()


def main():
    assert len(TAG) == 23
    assert len(PREVIEW_TAG) == 31
    for line in sys.stdin:
        request = json.loads(line)
        op = request["op"]
        if op == "fingerprint":
            key = bytes.fromhex(request["profile"]["salt"])
            print(hmac.new(key, message(request["profile"]), hashlib.sha256).hexdigest())
        elif op == "message_length":
            print(len(message(request["profile"])))
        elif op == "preview_token":
            print(preview_token(request))
        elif op == "lower":
            print(json.dumps(request["text"].lower()))
        else:
            raise SystemExit("unknown op " + op)


if __name__ == "__main__":
    main()
