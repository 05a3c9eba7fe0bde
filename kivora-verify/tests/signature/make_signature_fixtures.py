#!/usr/bin/env python3
"""Signed and multi-revision PDFs for the signature inspection tests, written into the folder given.

Documents are written by hand (classic cross-reference tables); signatures are made by `openssl cms -sign`
over the joined byte runs of a placeholder file, then written into the placeholder as hexadecimal digits.
The byte range leaves out exactly the hexadecimal digits of /Contents (not its angle brackets), except in the
files named for the brackets.
"""
import os
import subprocess
import sys

OUT = sys.argv[1]
PLACEHOLDER_BYTES = 8192


def run(*args, stdin=None):
    subprocess.run(args, check=True, input=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def serialize(objects, root, start=b"", prev=None, extra_trailer=b""):
    """start: the bytes this section is appended to (b"" for a new file). Answers the whole file."""
    out = bytearray(start)
    if not start:
        out += b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n"
    offsets = {}
    for num in sorted(objects):
        offsets[num] = len(out)
        out += b"%d 0 obj\n" % num + objects[num] + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n"
    if not start:
        out += b"0 1\n0000000000 65535 f \n"
    for num in sorted(objects):
        out += b"%d 1\n%010d 00000 n \n" % (num, offsets[num])
    size = max(list(objects) + [prev_size(start)]) + 1
    trailer = b"/Size %d /Root %d 0 R" % (size, root)
    if prev is not None:
        trailer += b" /Prev %d" % prev
    out += b"trailer\n<< " + trailer + extra_trailer + b" >>\nstartxref\n%d\n%%%%EOF\n" % xref
    return bytes(out)


def prev_size(start):
    if not start:
        return 0
    i = start.rfind(b"/Size ")
    return int(start[i + 6:].split()[0]) - 1


def last_startxref(data):
    i = data.rfind(b"startxref")
    return int(data[i + 9:].split()[0])


CONTENT = b"BT /F1 12 Tf 72 720 Td (Signed page) Tj ET"


def base_objects(sig_dict=None, extra_sig=None):
    objs = {
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
           b"/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>",
        4: b"<< /Length %d >>\nstream\n" % len(CONTENT) + CONTENT + b"\nendstream",
    }
    if sig_dict is not None:
        objs[1] = b"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] /SigFlags 3 >> >>"
        objs[3] = objs[3][:-2] + b"/Annots [5 0 R] >>"
        objs[5] = (b"<< /FT /Sig /T (Signature1) /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /P 3 0 R "
                   b"/V 6 0 R >>")
        objs[6] = sig_dict
    if extra_sig is not None:
        objs[7] = extra_sig
    return objs


def sig_dict(contents_hex=None):
    hexdigits = contents_hex or b"0" * (2 * PLACEHOLDER_BYTES)
    return (b"<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached "
            b"/ByteRange [0000000000 0000000000 0000000000 0000000000] /Contents <" + hexdigits +
            b"> /M (D:20260101000000Z) >>")


def place_byte_range(data, brackets=False):
    """Fills the last placeholder byte range; answers (data, b, c)."""
    key = data.rfind(b"/ByteRange [0000000000")
    lt = data.index(b"/Contents <", key) + len(b"/Contents ")
    gt = data.index(b">", lt)
    b, c = (lt, gt + 1) if brackets else (lt + 1, gt)
    d = len(data) - c
    numbers = b"[%010d %010d %010d %010d]" % (0, b, c, d)
    start = key + len(b"/ByteRange ")
    data = data[:start] + numbers + data[start + len(numbers):]
    return data, b, c


def cms_sign(payload, signer, md="sha256", second=None):
    data_path = os.path.join(OUT, "payload.bin")
    sig_path = os.path.join(OUT, "sig.der")
    with open(data_path, "wb") as f:
        f.write(payload)
    run("openssl", "cms", "-sign", "-binary", "-md", md, "-nosmimecap", "-outform", "DER", "-in", data_path,
        "-signer", signer + ".crt", "-inkey", signer + ".key", "-out", sig_path)
    if second is not None:
        two = os.path.join(OUT, "sig2.der")
        run("openssl", "cms", "-resign", "-binary", "-inform", "DER", "-outform", "DER", "-in", sig_path,
            "-md", md, "-signer", second + ".crt", "-inkey", second + ".key", "-out", two, "-content", data_path)
        sig_path = two
    with open(sig_path, "rb") as f:
        return f.read()


def write_signature(data, b, c, der):
    hexdigits = der.hex().upper().encode()
    assert len(hexdigits) <= c - b
    hexdigits += b"0" * (c - b - len(hexdigits))
    return data[:b] + hexdigits + data[c:]


def signed_file(signer, md="sha256", second=None, start=b"", objects=None, root=1, brackets=False):
    objs = objects if objects is not None else base_objects(sig_dict())
    prev = last_startxref(start) if start else None
    data, b, c = place_byte_range(serialize(objs, root, start, prev), brackets)
    payload = data[:b] + data[c:]
    der = cms_sign(payload, signer, md, second)
    return write_signature(data, b + 1, c - 1, der) if brackets else write_signature(data, b, c, der)


def make_certificates():
    for name, args in (("rsa2048", ["-newkey", "rsa:2048"]), ("rsa1024", ["-newkey", "rsa:1024"]),
                       ("p256", ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"]),
                       ("second", ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"])):
        run("openssl", "req", "-x509", *args, "-nodes", "-sha256", "-days", "30", "-subj",
            "/CN=Test Signer " + name, "-keyout", os.path.join(OUT, name + ".key"),
            "-out", os.path.join(OUT, name + ".crt"))


def save(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def main():
    make_certificates()
    rsa = os.path.join(OUT, "rsa2048")
    save("unsigned.pdf", serialize(base_objects(), 1))
    good = signed_file(rsa)
    save("signed_rsa.pdf", good)
    save("signed_rsa_appended.pdf", good + b"\n")
    save("signed_p256.pdf", signed_file(os.path.join(OUT, "p256")))
    save("signed_sha1.pdf", signed_file(rsa, md="sha1"))
    save("signed_rsa1024.pdf", signed_file(os.path.join(OUT, "rsa1024")))
    save("signed_two_signers.pdf", signed_file(rsa, second=os.path.join(OUT, "second")))

    # The gap includes the angle brackets, as most signers write it: signed, and left unsigned.
    save("signed_rsa_brackets.pdf", signed_file(rsa, brackets=True))
    data, b, c = place_byte_range(serialize(base_objects(sig_dict()), 1), brackets=True)
    save("gap_with_brackets.pdf", data)
    # The gap reaches one byte past each bracket.
    data, b, c = place_byte_range(serialize(base_objects(sig_dict()), 1), brackets=True)
    numbers = b"[%010d %010d %010d %010d]" % (0, b - 1, c + 1, len(data) - c - 1)
    key = data.rfind(b"/ByteRange [") + len(b"/ByteRange ")
    save("gap_beyond_brackets.pdf", data[:key] + numbers + data[key + len(numbers):])

    # /Contents written with the indefinite length form.
    data, b, c = place_byte_range(serialize(base_objects(sig_dict(b"3080" + b"0" * (2 * PLACEHOLDER_BYTES - 4))), 1))
    save("indefinite_length.pdf", data)

    # Two signature dictionaries (the second unreferenced but present).
    data, b, c = place_byte_range(serialize(base_objects(sig_dict(), extra_sig=sig_dict()), 1))
    save("two_dictionaries.pdf", data)

    # An unsigned first revision, then an incremental update that adds the signature: a valid signature.
    first = serialize(base_objects(), 1)
    save("signed_in_update.pdf", signed_file(rsa, start=first, objects={
        k: v for k, v in base_objects(sig_dict()).items() if k in (1, 3, 5, 6)}))

    # A signed first revision whose signature object an update replaces with another signature value.
    replaced = sig_dict(b"30820000" + b"0" * (2 * PLACEHOLDER_BYTES - 8))
    update = serialize({6: replaced}, 1, good, last_startxref(good))
    save("signature_replaced_in_update.pdf", update)

    # Revisions: one, one incremental update, a "%%EOF" inside stream data, forty updates.
    single = serialize(base_objects(), 1)
    save("rev_single.pdf", single)
    once = serialize({4: b"<< /Length 3 >>\nstream\nq Q\nendstream"}, 1, single, last_startxref(single))
    save("rev_once.pdf", once)
    eof_content = b"%%EOF\nBT ET"
    objs = base_objects()
    objs[4] = b"<< /Length %d >>\nstream\n" % len(eof_content) + eof_content + b"\nendstream"
    save("rev_eof_in_stream.pdf", serialize(objs, 1))
    many = single
    for i in range(40):
        many = serialize({8: b"<< /Update %d >>" % i}, 1, many, last_startxref(many))
    save("rev_forty_updates.pdf", many)


if __name__ == "__main__":
    main()
