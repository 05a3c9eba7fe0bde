#!/usr/bin/env python3
"""Writes the browser tests' PDF fixtures into the folder given (Python's standard library, then qpdf for the
rotated and the password-protected copies):
  words.pdf     one letter page, three lines of Helvetica words at known places
  rotated.pdf   words.pdf with /Rotate 90 (qpdf --rotate)
  locked.pdf    words.pdf under an open password "secret" (qpdf --encrypt)
  cjk.pdf       a Type0 font on the predefined CMap UniJIS-UCS2-H, not embedded
  outline.pdf   three pages; an outline of 2,500 top-level items, a branch 40 levels deep and a bookmark to a
                page that does not exist
  many.pdf      twelve pages
  tilted.pdf    three pages, the second turned by 45° (/Rotate 45), the third by 90°
  letters.pdf   one page of 110 lines of 1,000 letters each, in 1-point Helvetica
  corrupt.pdf   the first 300 bytes of words.pdf
Usage: fixtures.py FOLDER"""
import os
import subprocess
import sys

LINES = ["Alpha Bravo Charlie", "Delta Echo Foxtrot", "Golf Hotel India"]


def pdf(objects):
    """objects: list of bytes, object 1 first. Answers the file with a cross-reference table."""
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for i, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for off in offsets:
        out += b"%010d 00000 n \n" % off
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out)


def stream(content):
    return b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream"


def helvetica_page(ops):
    """One letter page drawing the content operators ops, with Helvetica as /F1."""
    return pdf([
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >>"
        b" /Contents 5 0 R >>",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        stream(b"\n".join(ops)),
    ])


def words_pdf():
    ops = [b"BT /F1 14 Tf"]
    for i, line in enumerate(LINES):
        ops.append(b"1 0 0 1 72 %d Tm (%s) Tj" % (700 - 30 * i, line.encode()))
    ops.append(b"ET")
    return helvetica_page(ops)


def letters_pdf():
    ops = [b"BT /F1 1 Tf"]
    for i in range(110):
        ops.append(b"1 0 0 1 20 %d Tm (%s) Tj" % (760 - 6 * i, b"abcdefghij" * 100))
    ops.append(b"ET")
    return helvetica_page(ops)


def cjk_pdf():
    # 日本語テキスト in UCS-2 codes.
    content = b"BT /F1 24 Tf 72 700 Td <65E5672C8A9E30C630AD30B930C8> Tj ET"
    return pdf([
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >>"
        b" /Contents 5 0 R >>",
        b"<< /Type /Font /Subtype /Type0 /BaseFont /KozMinPr6N-Regular /Encoding /UniJIS-UCS2-H"
        b" /DescendantFonts [6 0 R] >>",
        stream(content),
        b"<< /Type /Font /Subtype /CIDFontType0 /BaseFont /KozMinPr6N-Regular"
        b" /CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 6 >> /FontDescriptor 7 0 R /DW 1000 >>",
        b"<< /Type /FontDescriptor /FontName /KozMinPr6N-Regular /Flags 4 /FontBBox [0 -120 1000 880]"
        b" /ItalicAngle 0 /Ascent 880 /Descent -120 /CapHeight 700 /StemV 80 >>",
    ])


def pages_pdf(count, extra_catalog=b"", extra_objects=(), rotations=()):
    """count pages (objects 3 .. 2 + count), a font and a content stream after them, then extra_objects; the
    pages take the /Rotate values of rotations in order (None: no /Rotate)."""
    first_page = 3
    font = first_page + count
    content = font + 1
    kids = b" ".join(b"%d 0 R" % (first_page + i) for i in range(count))
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R" + extra_catalog + b" >>",
        b"<< /Type /Pages /Kids [" + kids + b"] /Count %d >>" % count,
    ]
    for i in range(count):
        rotate = rotations[i] if i < len(rotations) else None
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 %d 0 R >> >>"
                       b" /Contents %d 0 R%s >>" % (font, content, b"" if rotate is None else b" /Rotate %d" % rotate))
    objects.append(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    objects.append(stream(b"BT /F1 24 Tf 72 700 Td (Page) Tj ET"))
    objects.extend(extra_objects)
    return pdf(objects)


def outline_pdf():
    pages = 3
    base = 3 + pages + 2  # first object number after pages, font and content
    outlines = base
    items = []  # (title, dest bytes, parent, children)
    # 2,500 top-level items pointing at page 1..3, one of them at a page that does not exist.
    top = []
    for i in range(2500):
        dest = b"[%d 0 R /XYZ 0 792 0]" % (3 + i % pages) if i != 1 else b"[7 /XYZ 0 792 0]"
        top.append(len(items))
        items.append([b"Item %d" % i, dest, None, []])
    # A branch 40 levels deep under item 0.
    parent = 0
    for depth in range(1, 41):
        items.append([b"Depth %d" % depth, b"[3 0 R /Fit]", parent, []])
        items[parent][3].append(len(items) - 1)
        parent = len(items) - 1
    # The missing-page bookmark (item 1) gets one child.
    items.append([b"Under missing", b"[4 0 R /Fit]", 1, []])
    items[1][3].append(len(items) - 1)
    for i in top:
        items[i][2] = -1

    def num(i):
        return outlines + 1 + i

    objs = []
    for i, (title, dest, par, children) in enumerate(items):
        siblings = top if par == -1 else items[par][3]
        k = siblings.index(i)
        d = b"<< /Title (" + title + b") /Dest " + dest + b" /Parent %d 0 R" % (outlines if par == -1 else num(par))
        if k > 0:
            d += b" /Prev %d 0 R" % num(siblings[k - 1])
        if k + 1 < len(siblings):
            d += b" /Next %d 0 R" % num(siblings[k + 1])
        if children:
            d += b" /First %d 0 R /Last %d 0 R /Count %d" % (num(children[0]), num(children[-1]), len(children))
        objs.append(d + b" >>")
    root = b"<< /Type /Outlines /First %d 0 R /Last %d 0 R /Count %d >>" % (num(top[0]), num(top[-1]), len(top))
    return pages_pdf(pages, b" /Outlines %d 0 R" % outlines, [root] + objs)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    path = lambda name: os.path.join(folder, name)
    words = words_pdf()
    for name, data in [("words.pdf", words), ("cjk.pdf", cjk_pdf()), ("outline.pdf", outline_pdf()),
                       ("many.pdf", pages_pdf(12)), ("tilted.pdf", pages_pdf(3, rotations=(None, 45, 90))),
                       ("letters.pdf", letters_pdf()),
                       ("corrupt.pdf", words[:300])]:
        with open(path(name), "wb") as f:
            f.write(data)
    subprocess.run(["qpdf", "--rotate=+90", path("words.pdf"), path("rotated.pdf")], check=True)
    subprocess.run(["qpdf", "--encrypt", "secret", "owner", "256", "--", path("words.pdf"), path("locked.pdf")],
                   check=True)


main()
