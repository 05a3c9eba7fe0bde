#!/usr/bin/env python3
# Writes, beside itself, two RC4-encrypted files (version 4, empty user password) whose page content stream
# is typed as a kind of object that readers decrypt but that could be taken to be stored in the clear:
# metadata_typed_content.pdf (/Type /Metadata, in a file that does not encrypt its metadata) and
# xref_typed_content.pdf (/Type /XRef). PDF readers decrypt that stream and find invisible text in it; read
# without decryption, the same bytes are ordinary visible text followed by a comment. The text the readers
# find is placed by choosing the comment's bytes against the stream's RC4 key stream.
import hashlib
import os
import struct

PAD = bytes.fromhex("28BF4E5E4E758A4164004E56FFFA01082E2E00B6D0683E802F0CA9FE6453697A")
ID0 = bytes(range(16))
P = -4


def rc4(key, data):
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) & 255
        s[i], s[j] = s[j], s[i]
    i = j = 0
    out = bytearray()
    for b in data:
        i = (i + 1) & 255
        j = (j + s[i]) & 255
        s[i], s[j] = s[j], s[i]
        out.append(b ^ s[(s[i] + s[j]) & 255])
    return bytes(out)


def md5_50(data):
    h = hashlib.md5(data).digest()
    for _ in range(50):
        h = hashlib.md5(h[:16]).digest()
    return h[:16]


def write(name, kind, clear_metadata):
    owner_key = md5_50(PAD)  # owner password "" padded
    O = rc4(owner_key, PAD)
    for i in range(1, 20):
        O = rc4(bytes(k ^ i for k in owner_key), O)
    # Metadata not encrypted: four 0xFF bytes join the key's hash.
    KEY = md5_50(PAD + O + struct.pack("<i", P) + ID0 + (b"\xff\xff\xff\xff" if clear_metadata else b""))
    U = rc4(KEY, hashlib.md5(PAD + ID0).digest())
    for i in range(1, 20):
        U = rc4(bytes(k ^ i for k in KEY), U)
    U += bytes(16)


    def key_stream(number, length):
        object_key = hashlib.md5(KEY + struct.pack("<i", number)[:3] + b"\0\0").digest()
        return rc4(object_key, bytes(length))


    shown = b"BT /F1 12 Tf 72 720 Td (Quarterly figures for the northern region) Tj ET\n%"
    hidden = b"\nBT 3 Tr /F1 12 Tf 72 700 Td (Jonathan Quarrington) Tj ET\n"
    # Readers see the decrypted shown part as junk: it must hold no byte that opens a string, an array, a
    # dictionary, a name or a comment, so that the hidden line after it reads as it stands.
    AWKWARD = set(b"()<>[]{}%/\\\r\n")
    for number in range(7, 100000):
        ks = key_stream(number, len(shown) + len(hidden))
        tail = bytes(a ^ b for a, b in zip(hidden, ks[len(shown):]))
        junk = bytes(a ^ b for a, b in zip(shown, ks))
        if b"\n" not in tail and b"\r" not in tail and not any(c in AWKWARD for c in junk):
            break
    data = shown + tail

    objects = [
        (1, b"<< /Type /Catalog /Pages 2 0 R >>"),
        (2, b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"),
        (3, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents %d 0 R "
            b"/Resources << /Font << /F1 5 0 R >> >> >>" % number),
        (5, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"),
        (6, b"<< /Filter /Standard /V 4 /R 4 /Length 128 /CF << /StdCF << /CFM /V2 /Length 16 >> >> "
            b"/StmF /StdCF /StrF /StdCF /O <" + O.hex().encode() + b"> /U <" + U.hex().encode() +
            b"> /P %d" % P + (b" /EncryptMetadata false >>" if clear_metadata else b" >>")),
        (number, b"<< /Type /" + kind + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"),
    ]
    out = b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n"
    offsets = []
    for n, body in objects:
        offsets.append((n, len(out)))
        out += b"%d 0 obj\n" % n + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 1\n0000000000 65535 f \n"
    for n, offset in sorted(offsets):
        out += b"%d 1\n%010d 00000 n \n" % (n, offset)
    out += (b"trailer\n<< /Size %d /Root 1 0 R /Encrypt 6 0 R /ID [<%s> <%s>] >>\nstartxref\n%d\n%%%%EOF\n"
            % (number + 1, ID0.hex().encode(), ID0.hex().encode(), xref))
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), name), "wb") as f:
        f.write(out)


write("metadata_typed_content.pdf", b"Metadata", True)
write("xref_typed_content.pdf", b"XRef", False)
