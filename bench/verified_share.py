#!/usr/bin/python3
"""How many everyday files `probe redact` verifies: thirteen LibreOffice documents (six from HTML; a table, a
running header and footer, footnotes, a text box, an image with its caption, two columns and a pleading with
line numbers from flat OpenDocument text) and ten pdflatex documents (T1 encoding; where the machine has no
Type 1 version of the fonts, pdflatex draws them as bitmap Type 3 fonts; mathematics, footnotes, two columns
and a table with running heads among them), each redacted under regions over three words that stand once in
it and over words of its page features (FEATURE_WORDS): their `pdftotext -bbox` boxes, trimmed as the
whole-engine test trims them. For every output the script also checks, by poppler:
- pdftotext no longer reads a chosen word, and still reads every other word within a point of where it was
  (words whose box meets a region are not counted);
- pdftoppm (72 dpi, grey) draws only paper inside each region.

    cmake --preset libs && cmake --build build/libs --target probe
    /usr/bin/python3 bench/verified_share.py --build build/libs [--keep DIR] [--spaces]
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from words_lost_vs_pymupdf import COURT_HTML, LATEX, MEMO_HTML, read_pgm, run, words  # noqa: E402

PARAGRAPH = ("The claimant {a} met the surveyor {b} at the office in {c} to discuss the settlement of the "
             "account, and the parties agreed that the figures would be checked again before the hearing.")
NAMES = [("Wetherby", "Caldicott", "Lowestoft"), ("Marchbanks", "Ravenscroft", "Aberystwyth"),
         ("Fitzwilliam", "Hollingsworth", "Stranraer"), ("Pemberton", "Ashcombe", "Dunfermline"),
         ("Kensington", "Thistlewood", "Carmarthen"), ("Blackwood", "Greenhalgh", "Tewkesbury")]


def office_sources():
    """Six HTML documents LibreOffice turns into PDF: the two benchmark files and four made here."""
    sources = [("memo", MEMO_HTML), ("court", COURT_HTML)]
    styles = [("Liberation Serif", 12), ("Liberation Sans", 10), ("DejaVu Serif", 11), ("Liberation Mono", 10)]
    for k, (font, size) in enumerate(styles):
        body = "".join("<p>%s</p>" % PARAGRAPH.format(a=a, b=b, c=c) for a, b, c in NAMES[k:] + NAMES[:k])
        sources.append(("office%d" % k, '<!DOCTYPE html><html><head><meta charset="utf-8"></head><body style='
                        "\"font-family:'%s'; font-size:%dpt\">%s</body></html>" % (font, size, body)))
    return sources


ODF_NAMESPACES = (
    'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
    'xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" '
    'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
    'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
    'xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" '
    'xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" '
    'xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" '
    'xmlns:xlink="http://www.w3.org/1999/xlink"')

# More names, one set a document, so that every document has words of its own to redact.
MORE_NAMES = [("Abernethy", "Brackenbury", "Cricklade"), ("Delacourt", "Easterbrook", "Felixstowe"),
              ("Gainsborough", "Heathcote", "Ilfracombe"), ("Jessamine", "Kirkpatrick", "Llandudno"),
              ("Merriweather", "Netherwood", "Okehampton"), ("Partridge", "Quatermain", "Rothbury"),
              ("Sedgewick", "Tregarthen", "Uttoxeter"), ("Vandermeer", "Wolstenholme", "Yarmouth"),
              ("Ashburton", "Braithwaite", "Chipping"), ("Drummond", "Ellsworth", "Fordingbridge"),
              ("Galbraith", "Hawthorne", "Ingleton"), ("Jardine", "Kettering", "Lambourn")]


def grey_png(width, height):
    """A PNG of grey stripes (standard library only)."""
    import struct
    import zlib
    rows = b"".join(b"\0" + bytes((40 + 20 * ((x // 8 + y // 8) % 8)) for x in range(width)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def fodt(body, columns=1, line_numbers=False, header="", footer=""):
    """A flat OpenDocument text: A4, Liberation Serif 11 pt, the body's paragraphs, and the page features asked for."""
    numbering = ('<text:linenumbering-configuration text:number-lines="true" text:increment="1" '
                 'text:number-position="left" text:offset="0.4cm" text:restart-on-page="true"/>'
                 if line_numbers else "")
    cols = '<style:columns fo:column-count="%d" fo:column-gap="0.8cm"/>' % columns if columns > 1 else ""
    head = "<style:header><text:p>%s</text:p></style:header>" % header if header else ""
    foot = ("<style:footer><text:p>%s Page <text:page-number text:select-page=\"current\"/></text:p></style:footer>"
            % footer if footer else "")
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<office:document %s office:version="1.2" '
            'office:mimetype="application/vnd.oasis.opendocument.text">'
            '<office:font-face-decls><style:font-face style:name="Liberation Serif" '
            'svg:font-family="\'Liberation Serif\'"/><style:font-face style:name="Liberation Sans" '
            'svg:font-family="\'Liberation Sans\'"/></office:font-face-decls>'
            '<office:styles><style:default-style style:family="paragraph"><style:paragraph-properties '
            'fo:margin-bottom="0.2cm" fo:text-align="justify"/><style:text-properties style:font-name="Liberation Serif" '
            'fo:font-size="11pt"/></style:default-style>%s</office:styles>'
            '<office:automatic-styles><style:page-layout style:name="pm1"><style:page-layout-properties '
            'fo:page-width="21cm" fo:page-height="29.7cm" fo:margin-top="1.5cm" fo:margin-bottom="1.5cm" '
            'fo:margin-left="2.5cm" fo:margin-right="2cm">%s</style:page-layout-properties>'
            '<style:header-style/><style:footer-style/></style:page-layout>'
            '<style:style style:name="Small" style:family="text"><style:text-properties fo:font-size="8pt"/></style:style>'
            '<style:style style:name="Sans" style:family="paragraph"><style:text-properties '
            'style:font-name="Liberation Sans" fo:font-size="10pt"/></style:style>'
            '<style:style style:name="Box" style:family="graphic"><style:graphic-properties fo:border="0.5pt solid #000000" '
            'fo:padding="0.2cm" style:wrap="none"/></style:style></office:automatic-styles>'
            '<office:master-styles><style:master-page style:name="Standard" style:page-layout-name="pm1">%s%s'
            '</style:master-page></office:master-styles><office:body><office:text>%s</office:text></office:body>'
            '</office:document>\n' % (ODF_NAMESPACES, numbering, cols, head, foot, body))


def odf_paragraphs(names, style=""):
    attr = ' text:style-name="%s"' % style if style else ""
    return "".join("<text:p%s>%s</text:p>" % (attr, PARAGRAPH.format(a=a, b=b, c=c)) for a, b, c in names)


def odf_table(rows):
    cells = "".join("<table:table-row>%s</table:table-row>" % "".join(
        '<table:table-cell office:value-type="string"><text:p>%s</text:p></table:table-cell>' % c for c in row)
        for row in rows)
    return ('<table:table table:name="Schedule"><table:table-column table:number-columns-repeated="%d"/>%s'
            '</table:table>' % (len(rows[0]), cells))


def odf_sources():
    """LibreOffice documents of everyday shapes, as flat OpenDocument text."""
    import base64
    n = MORE_NAMES
    image = base64.b64encode(grey_png(96, 64)).decode()
    footnote = ('<text:note text:id="ftn%d" text:note-class="footnote"><text:note-citation>%d</text:note-citation>'
                '<text:note-body><text:p>See the letter of %s to %s dated 3 May, kept at %s.</text:p></text:note-body>'
                '</text:note>')
    sources = [
        ("table", fodt(odf_paragraphs(n[0:1]) + odf_table(
            [["Item", "Payee", "Amount"], ["Deposit", n[1][0], "1,250.00"], ["Survey fee", n[1][1], "480.00"],
             ["Retention", n[1][2], "2,000.00"]]) + odf_paragraphs(n[2:3]))),
        ("headers", fodt(odf_paragraphs(n[3:4] * 1 + n[4:5]), header="Privileged and confidential - %s v %s"
                         % ("Hartington", "Moorcroft"), footer="Matter 2231/%s" % "Pendlebury")),
        ("footnotes", fodt("<text:p>%s%s</text:p><text:p>%s%s</text:p>" % (
            PARAGRAPH.format(a=n[5][0], b=n[5][1], c=n[5][2]), footnote % (1, 1, "Carstairs", "Dalrymple", "Enfield"),
            PARAGRAPH.format(a=n[6][0], b=n[6][1], c=n[6][2]), footnote % (2, 2, "Gillingham", "Harrowby", "Ilkley")))),
        ("text_box", fodt(odf_paragraphs(n[7:8]) + (
            '<text:p><draw:frame draw:style-name="Box" draw:name="Box1" text:anchor-type="paragraph" svg:x="9cm" '
            'svg:y="0.2cm" svg:width="6cm" draw:z-index="0"><draw:text-box fo:min-height="2cm"><text:p '
            'text:style-name="Sans">Note by %s: the deposit went to %s on completion at %s.</text:p></draw:text-box>'
            '</draw:frame>%s</text:p>' % ("Kimberley", "Lockwood", "Maidenhead", PARAGRAPH.format(
                a=n[8][0], b=n[8][1], c=n[8][2]))))),
        ("image_caption", fodt(odf_paragraphs(n[9:10]) + (
            '<text:p><draw:frame draw:name="Photo" text:anchor-type="as-char" svg:width="8cm" svg:height="5.3cm">'
            '<draw:image><office:binary-data>%s</office:binary-data></draw:image></draw:frame></text:p>'
            '<text:p text:style-name="Sans">Figure 1: the boundary wall at %s photographed by %s.</text:p>'
            % (image, "Northallerton", "Ockenden")) + odf_paragraphs(n[10:11]))),
        ("two_columns", fodt(odf_paragraphs(n[0:6]), columns=2)),
        ("pleading", fodt("<text:p>IN THE COUNTY COURT AT %s</text:p><text:p>Claim No. H40%s</text:p>" % (
            "Wolverhampton", "YX112") + "".join(
            "<text:p>%d. %s</text:p>" % (k + 1, PARAGRAPH.format(a=a, b=b, c=c)) for k, (a, b, c) in enumerate(n[6:12])),
            line_numbers=True, footer="Particulars of claim of %s" % "Quarrington")),
    ]
    return sources


def latex_everyday_sources():
    """pdflatex documents of everyday shapes: mathematics, footnotes, two columns, a table, running heads."""
    n = MORE_NAMES
    pre = "\\documentclass[11pt%s]{article}\n\\usepackage[T1]{fontenc}\n\\usepackage{amsmath}\n%s\\begin{document}\n"
    para = lambda k: PARAGRAPH.format(a=n[k][0], b=n[k][1], c=n[k][2])
    return [
        ("latex_math", pre % ("", "") + para(0) + "\n\\begin{equation} D = \\sum_{k=1}^{n} \\frac{P_k}{(1+r)^k} "
         "- \\int_0^T e^{-\\rho t}\\,c(t)\\,dt \\end{equation}\nwhere $r$ is the rate agreed with " + n[1][0] +
         " and $\\rho = \\sqrt{\\alpha^2+\\beta}$.\n\n" + para(2) + "\n\\end{document}\n"),
        ("latex_footnotes", pre % ("", "") + para(3) + "\\footnote{As " + n[4][0] + " told " + n[4][1] +
         " at " + n[4][2] + ".}\n\n" + para(5) + "\\footnote{Letter from " + n[6][0] + " of 3 May.}\n\\end{document}\n"),
        ("latex_two_columns", pre % (",twocolumn", "") + "\n\n".join(para(k) for k in range(7, 12)) +
         "\n\\end{document}\n"),
        ("latex_table", pre % ("", "\\pagestyle{headings}\n") + "\\section{Schedule of " + n[8][0] + "}\n" + para(9) +
         "\n\n\\begin{tabular}{|l|l|r|}\\hline Item & Payee & Amount\\\\\\hline Deposit & " + n[10][0] +
         " & 1,250.00\\\\ Survey & " + n[10][1] + " & 480.00\\\\ Retention & " + n[10][2] +
         " & 2,000.00\\\\\\hline\\end{tabular}\n\n" + para(11) + "\n\\end{document}\n"),
    ]


def latex_sources():
    """Six pdflatex documents in T1 encoding: the benchmark memorandum and five made here."""
    t1 = LATEX.replace(r"\begin{document}", "\\usepackage[T1]{fontenc}\n\\begin{document}")
    sources = [("latex", t1)]
    for k, (size, extra) in enumerate([("10pt", ""), ("11pt", r"\small"), ("12pt", ""), ("10pt", r"\large"),
                                       ("11pt", r"\sffamily")]):
        body = "\n\n".join(PARAGRAPH.format(a=a, b=b, c=c) for a, b, c in NAMES[k:] + NAMES[:k])
        sources.append(("latex%d" % k, "\\documentclass[%s]{article}\n\\usepackage[T1]{fontenc}\n"
                        "\\begin{document}\n%s\n%s\n\\end{document}\n" % (size, extra, body)))
    return sources


def make_fixtures(scratch):
    fixtures = []
    profile = os.path.join(scratch, "lo-profile")
    office = [(name, source, ".html") for name, source in office_sources()]
    office += [(name, source, ".fodt") for name, source in odf_sources()]
    for name, source, extension in office:
        path = os.path.join(scratch, name + extension)
        with open(path, "w") as f:
            f.write(source)
        run(["soffice", "-env:UserInstallation=file://" + profile, "--headless", "--convert-to", "pdf", path,
             "--outdir", scratch], timeout=300)
        fixtures.append((name + " (LibreOffice)", os.path.join(scratch, name + ".pdf")))
    for name, source in latex_sources() + latex_everyday_sources():
        path = os.path.join(scratch, name + ".tex")
        with open(path, "w") as f:
            f.write(source)
        run(["pdflatex", "-interaction=batchmode", "-output-directory", scratch, path], timeout=300)
        fixtures.append((name + " (pdflatex)", os.path.join(scratch, name + ".pdf")))
    return fixtures


# Words that stand in a document's page features (a table cell, a running head or foot, a footnote, a text
# box, a caption, a pleading's heading), redacted besides the three chosen words.
FEATURE_WORDS = {"table": ["Easterbrook"], "headers": ["Hartington"], "footnotes": ["Dalrymple", "Harrowby"],
                 "text_box": ["Lockwood"], "image_caption": ["Northallerton"],
                 "pleading": ["Wolverhampton", "Quarrington"], "latex_footnotes": ["Netherwood"],
                 "latex_table": ["Hawthorne"]}


def spaced(page_words, box):
    """The word's box reaching two thirds of the way into the gap to the word before and after it on its line
    (or three points where there is none), as a region drawn by hand takes in the spaces beside a word."""
    x0, y0, x1, y1 = box
    line = [b for _, b in page_words if b[1] < y1 and y0 < b[3] and b != box]
    before = [b[2] for b in line if b[2] <= x0]
    after = [b[0] for b in line if b[0] >= x1]
    left = x0 - (x0 - max(before)) * 2 / 3 if before else x0 - 3
    right = x1 + (min(after) - x1) * 2 / 3 if after else x1 + 3
    return left, y0, right, y1


def choose_regions(before, features=(), spaces=False):
    """Three words of at least six letters that stand once in the document, not even inside another word (the
    second half of a word hyphenated at a line end stands inside the same word elsewhere): the first, middle
    and last; and the feature words given, where they stand once. With `spaces`, each region takes in the
    spaces beside its word."""
    whole = " ".join(text for page_words in before for text, _ in page_words)
    once = [(page, text, box) for page, page_words in enumerate(before) for text, box in page_words
            if whole.count(text) == 1 and len(text) >= 6 and text.isalpha()]
    picked = [once[i] for i in sorted({0, len(once) // 2, len(once) - 1})] if once else []
    picked += [w for w in once if w[1] in features and w not in picked]
    regions = []
    for page, text, box in picked:
        x0, y0, x1, y1 = spaced(before[page], box) if spaces else (box[0] - 0.5, box[1], box[2] + 0.5, box[3])
        cut = 0.12 * (y1 - y0)
        regions.append({"page": page, "x": x0, "y": y0, "width": x1 - x0, "height": y1 - y0 - cut,
                        "word": text})
    return regions


def meets(box, r):
    return box[0] < r["x"] + r["width"] + 1 and r["x"] - 1 < box[2] and box[1] < r["y"] + r["height"] + 1 \
        and r["y"] - 1 < box[3]


def region_ink(pdf, regions, scratch):
    """Pixels inside the regions (one pixel in from each edge) that are not paper."""
    inked = 0
    for page in sorted({r["page"] for r in regions}):
        prefix = os.path.join(scratch, "page")
        run(["pdftoppm", "-r", "72", "-gray", "-f", str(page + 1), "-l", str(page + 1), "-singlefile", pdf, prefix])
        width, height, pixels = read_pgm(prefix + ".pgm")
        for r in regions:
            if r["page"] != page:
                continue
            for py in range(int(height - r["y"] - r["height"]) + 1, int(height - r["y"]) - 1):
                for px in range(int(r["x"]) + 1, int(r["x"] + r["width"]) - 1):
                    inked += pixels[py * width + px] < 245
    return inked


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/libs")
    parser.add_argument("--keep")
    parser.add_argument("--spaces", action="store_true", help="regions take in the spaces beside each word")
    args = parser.parse_args()
    probe = os.path.join(args.build, "testing", "probe")
    scratch = args.keep or tempfile.mkdtemp(prefix="verified-share-")
    os.makedirs(scratch, exist_ok=True)
    verified = 0
    fixtures = make_fixtures(scratch)
    print("%-24s %-10s %6s %6s %6s  %s" % ("file", "result", "shown", "lost", "inked", "why"))
    for label, pdf in fixtures:
        if not os.path.exists(pdf):
            print("%-24s not made" % label)
            continue
        before = words(pdf)
        regions = choose_regions(before, FEATURE_WORDS.get(os.path.basename(pdf)[:-4], ()), args.spaces)
        base = os.path.join(scratch, os.path.basename(pdf)[:-4])
        with open(base + "-regions.json", "w") as f:
            json.dump(regions, f)
        with open(base + "-options.json", "w") as f:
            f.write("{}")
        out = base + "-out.pdf"
        result = run([probe, "redact", pdf, out, base + "-regions.json", base + "-options.json"])
        last = json.loads(result.stdout.strip().splitlines()[-1])
        if not os.path.exists(out):
            print("%-24s %-10s %6s %6s %6s  %s" % (label, "refused", "", "", "", last.get("error", "")[:150]))
            continue
        after = words(out)
        text = " ".join(t for page_words in after for t, _ in page_words)
        shown = sum(r["word"] in text for r in regions)
        lost = [(page, t) for page, page_words in enumerate(before) for t, box in page_words
                if not any(r["page"] == page and meets(box, r) for r in regions)
                and not any(a == t and all(abs(p - q) < 1.0 for p, q in zip(ab, box))
                            for a, ab in (after[page] if page < len(after) else []))]
        inked = region_ink(out, regions, scratch)
        ok = bool(last.get("all_passed"))
        verified += ok
        why = "" if ok else "; ".join(f.get("message", "")[:120] for f in last.get("findings", []))
        if not ok and not why:
            why = "; ".join(str(e.get("verification"))[:150] for e in last.get("entries", []))
        print("%-24s %-10s %6d %6d %6d  %s" % (label, "verified" if ok else "not", shown, len(lost), inked, why))
    print("verified %d of %d" % (verified, len(fixtures)))
    if not args.keep:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
