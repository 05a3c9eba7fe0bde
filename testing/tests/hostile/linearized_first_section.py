#!/usr/bin/env python3
# Writes, beside itself, linearized_first_section.pdf: a file whose linearization dictionary is heeded (its
# /L is the file's length) and whose first object is followed by a cross-reference stream that startxref
# does not lead to. Readers that follow the linearization dictionary (pdf.js, poppler) read their
# cross-reference data from there: it puts object 4, the page content, inside the data of a font program,
# where a second object 4 draws invisible text. Readers that follow startxref (MuPDF, qpdf) read the page's
# own content, ordinary visible text.
import os

HEADER = b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n"
SHOWN = b"BT /F1 12 Tf 72 720 Td (Quarterly figures for the northern region) Tj ET"
HIDDEN = SHOWN + b" BT 3 Tr /F1 12 Tf 72 700 Td (Jonathan Quarrington) Tj ET"


def stream(entries, data):
    return b"<< " + entries + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


def xref_stream(entries, size, extra):
    numbers = sorted(entries)
    data = b"".join(bytes([entries[n][0]]) + entries[n][1].to_bytes(4, "big") + entries[n][2].to_bytes(2, "big")
                    for n in numbers)
    index = b" ".join(b"%d 1" % n for n in numbers)
    return stream(b"/Type /XRef /Size %d /W [1 4 2] /Index [%s] " % (size, index) + extra, data)


def build(length, hidden_at, main_at):
    out = HEADER
    linearization_at = len(out)
    out += b"9 0 obj\n<< /Linearized 1 /L %010d /H [1 1] /O 3 /E 1 /N 1 /T 1 >>\nendobj\n" % length
    first_section_at = len(out)
    out += (b"10 0 obj\n" +
            xref_stream({4: (1, hidden_at, 0), 10: (1, first_section_at, 0)}, 12,
                        b"/Root 1 0 R /Prev %010d" % main_at) + b"\nendobj\n")
    offsets = {}
    objects = [
        (1, b"<< /Type /Catalog /Pages 2 0 R >>"),
        (2, b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"),
        (3, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
            b"/Resources << /Font << /F1 5 0 R >> >> >>"),
        (4, stream(b"", SHOWN)),
        (5, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FontDescriptor 6 0 R >>"),
        (6, b"<< /Type /FontDescriptor /FontName /Helvetica /Flags 32 /FontBBox [0 0 1000 1000] /ItalicAngle 0 "
            b"/Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /FontFile 7 0 R >>"),
    ]
    for number, body in objects:
        offsets[number] = len(out)
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    program_head = b"%!PS-AdobeFont-1.0: Helvetica\n"
    program = program_head + b"4 0 obj\n" + stream(b"", HIDDEN) + b"\nendobj\n"
    offsets[7] = len(out)
    font_head = b"7 0 obj\n<< /Length1 %d /Length2 0 /Length3 0 /Length %d >>\nstream\n" % (len(program),
                                                                                          len(program))
    hidden_at = len(out) + len(font_head) + len(program_head)
    out += font_head + program + b"\nendstream\nendobj\n"
    main_at = len(out)
    offsets[9] = linearization_at
    offsets[10] = first_section_at
    out += b"xref\n0 1\n0000000000 65535 f \n"
    for number in sorted(offsets):
        out += b"%d 1\n%010d 00000 n \n" % (number, offsets[number])
    out += b"trailer\n<< /Size 12 /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % main_at
    return out, hidden_at, main_at


out, hidden_at, main_at = build(0, 0, 0)
for _ in range(3):
    out, hidden_at, main_at = build(len(out), hidden_at, main_at)
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "linearized_first_section.pdf"), "wb") as f:
    f.write(out)
