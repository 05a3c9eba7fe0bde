#!/usr/bin/env python3
"""Writes a one-page document with large black text in a standard font ("Kivora" and "confidential" in
64-point Helvetica Bold) to the path given, for the smoke tests of the real program. With "bar", a magenta
band 100 points tall also runs across the top of the page, so that its orientation shows in a screenshot.
With "painted", an account number in 24-point text follows, with a black box painted over it and its text
left under the box (what a reader copies out of the page).

Usage: large_text_pdf.py OUT.pdf [bar|painted]"""
import sys
content = b"BT /F1 64 Tf 72 600 Td (Kivora) Tj 0 -90 Td (confidential) Tj ET"
if sys.argv[2:] == ["bar"]:
    content = b"1 0 1 rg 0 692 612 100 re f 0 g " + content
if sys.argv[2:] == ["painted"]:
    content += b" BT /F1 24 Tf 72 400 Td (Account 4417 1234 5678) Tj ET 0 g 180 392 230 32 re f"
objs = [
    b"<< /Type /Catalog /Pages 2 0 R >>",
    b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
    b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>",
    b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
]
out = bytearray(b"%PDF-1.7\n")
offsets = []
for i, o in enumerate(objs, 1):
    offsets.append(len(out))
    out += b"%d 0 obj\n" % i + o + b"\nendobj\n"
xref = len(out)
out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
for off in offsets:
    out += b"%010d 00000 n \n" % off
out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
open(sys.argv[1], "wb").write(out)
