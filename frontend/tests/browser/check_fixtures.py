#!/usr/bin/env python3
"""Writes the check screen's fixtures into the folder given: one plain file and the known-bad set of the
check battery, each carrying one leak channel, every file rewritten by qpdf (Python's standard library, then
qpdf; the attachment is added by qpdf itself):
  plain.pdf          one page of Helvetica text and nothing else
  javascript.pdf     a JavaScript open action
  hidden_layer.pdf   text in an optional-content layer that is off by default
  comment.pdf        a text annotation with contents
  undrawn_form.pdf   old page text left in a form that the resources name and nothing draws
  black_box.pdf      a line of text under a black box drawn over it
  attached.pdf       plain.pdf with a file attached
Usage: check_fixtures.py FOLDER"""
import os
import subprocess
import sys

KNOWN_BAD = ["javascript", "hidden_layer", "comment", "undrawn_form", "black_box", "attached"]


def pdf(objects, trailer_extra=b""):
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for i, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for off in offsets:
        out += b"%010d 00000 n \n" % off
    out += b"trailer\n<< /Size %d /Root 1 0 R %s >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, trailer_extra, xref)
    return bytes(out)


def stream(entries, content):
    return b"<< %s /Length %d >>\nstream\n" % (entries, len(content)) + content + b"\nendstream"


def one_page(catalog=b"", page=b"", resources=b"", content=b"BT /F1 12 Tf 72 720 Td (Quarterly figures for the northern region) Tj ET", extra=()):
    return pdf([
        b"<< /Type /Catalog /Pages 2 0 R " + catalog + b" >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> "
        + resources + b" >> " + page + b" >>",
        stream(b"", content),
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        *extra,
    ])


def main(folder):
    old = b"BT /F1 12 Tf 72 700 Td (Jonathan Quarrington, 14 Elm Street) Tj ET"
    files = {
        "plain": one_page(),
        "javascript": one_page(catalog=b"/OpenAction << /S /JavaScript /JS (app.alert\\(1\\)) >>"),
        "hidden_layer": one_page(
            catalog=b"/OCProperties << /OCGs [6 0 R] /D << /OFF [6 0 R] >> >>",
            content=b"BT /F1 12 Tf 72 720 Td (Quarterly figures) Tj ET /OC /L1 BDC BT /F1 12 Tf 72 700 Td (Secret plan) Tj ET EMC",
            resources=b"/Properties << /L1 6 0 R >>",
            extra=[b"<< /Type /OCG /Name (Hidden) >>"]),
        "comment": one_page(page=b"/Annots [6 0 R]",
                            extra=[b"<< /Type /Annot /Subtype /Text /Rect [100 100 120 120] /Contents (call me) >>"]),
        "undrawn_form": one_page(resources=b"/XObject << /Fm0 6 0 R >>", extra=[
            stream(b"/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >>", old)]),
        "black_box": one_page(content=b"BT /F1 12 Tf 72 700 Td (Quarrington) Tj ET q 0 g 60 690 120 25 re f Q"),
    }
    for name, data in files.items():
        raw = os.path.join(folder, name + "_raw.pdf")
        with open(raw, "wb") as f:
            f.write(data)
        subprocess.run(["qpdf", raw, os.path.join(folder, name + ".pdf")], check=True)
        os.remove(raw)
    payload = os.path.join(folder, "payload.txt")
    with open(payload, "w") as f:
        f.write("account 12345678")
    subprocess.run(["qpdf", "--add-attachment", payload, "--", os.path.join(folder, "plain.pdf"),
                    os.path.join(folder, "attached.pdf")], check=True)
    os.remove(payload)


if __name__ == "__main__":
    main(sys.argv[1])
