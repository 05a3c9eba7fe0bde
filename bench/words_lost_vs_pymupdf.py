#!/usr/bin/python3
"""Words lost beyond the chosen ones: `probe redact` beside PyMuPDF's redaction, on the same regions.

Files are made in a scratch folder at the start of the run: a LibreOffice memo (12 pt serif, 11 pt sans), a
court-style filing from LibreOffice (tight line pitch, block quote and footnote sizes) and, where pdflatex is
installed, a pdflatex memorandum (embedded Type 1 fonts); and filings whose fonts are not embedded, written
here with the widths of the fonts they name (Times New Roman, Arial and Courier New by their usual names, and
the standard Times-Roman, Helvetica and Courier), as court and government forms often are; the first of
them again with unfilled rectangles drawn over its lines, with invisible text over its visible text and
under flipped matrices; and the memo encrypted and with object streams (qpdf). Each region is the
`pdftotext -bbox` box of a chosen word that stands once in its document. A word of the input is lost when
the output has no word of the same text within a point of its box; the chosen words do not count.

For every word the probe loses and PyMuPDF keeps, the script shows how many pixels of PyMuPDF's output (no
fill drawn, 576 dpi, anti-aliased) are inked where they overlap a region, within the word's horizontal span: ink of
that word entering the region, which the probe removes by rule.

    cmake --preset libs && cmake --build build/libs --target probe
    /usr/bin/python3 bench/words_lost_vs_pymupdf.py --build build/libs [--keep DIR]

PyMuPDF is Debian's python3-fitz, hence /usr/bin/python3; pdftotext and pdftoppm come from poppler-utils.
"""

import argparse
import html
import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile

PYMUPDF_SCRIPT = r'''
import json, sys
import fitz
source, target, regions_path = sys.argv[1:4]
regions = json.load(open(regions_path))
doc = fitz.open(source)
by_page = {}
for r in regions:
    by_page.setdefault(r["page"], []).append(r)
for number in sorted(by_page):
    page = doc[number]
    height = page.mediabox.height
    for r in by_page[number]:
        # The binding's own add_redact_annot fails on Debian 12 (see redaction_vs_pymupdf.py): MuPDF's steps.
        page._add_redact_annot(fitz.Rect(r["x"], height - r["y"] - r["height"], r["x"] + r["width"],
                                         height - r["y"]))
    page._apply_redactions(2)
doc.save(target, garbage=3, deflate=True)
'''

MEMO_HTML = """<!DOCTYPE html><html><head><meta charset="utf-8"><title>Memo</title></head><body>
<p style="font-family:'Liberation Serif'; font-size:12pt"><b>MEMORANDUM</b></p>
<p style="font-family:'Liberation Serif'; font-size:12pt">To: Partners of the litigation group. From: Jonathan
Whitcombe, associate. Re: settlement of the Hargreaves matter. The claimant, Margaret Elizabeth Hargreaves (born
14 March 1971, telephone 020 7946 0958), resides at 42 Kingsley Gardens, Bristol, and was employed by Quayside
Logistics from June 2009 until her dismissal on 3 February 2021. Her solicitor proposes a payment of 48,500 pounds
in full settlement, with a confidentiality clause and an agreed reference. Opposing counsel, Priya Venkataraman,
asked for our answer by Friday; please send your views to jwhitcombe@example.com before then, quoting account
81726354.</p>
<p style="font-family:'Liberation Sans'; font-size:11pt">Justified paragraph in a sans-serif face, with descenders
and ascenders everywhere: quickly judging pygmy gazelles, a fjord keeper quietly jumps over the lazy dog; by
Thursday, Yvonne Quigley will typeset the glossary pages.</p>
</body></html>
"""
MEMO_WORDS = ["Margaret", "Bristol,", "dismissal", "48,500", "Venkataraman,", "81726354.", "gazelles,",
              "Quigley", "Kingsley", "Whitcombe,"]

COURT_HTML = """<!DOCTYPE html><html><head><meta charset="utf-8"><title>Filing</title></head><body
style="font-family:'Liberation Serif'; font-size:12pt">
<p style="text-align:center"><b>IN THE HIGH COURT OF JUSTICE</b><br/>Claim No. QB-2021-004417</p>
<p style="line-height:100%; text-align:justify">1. The Claimant, Rosalind Featherstonehaugh, brings this claim
against the Defendant, Gryphon Analytics plc, for breach of contract and misuse of private information. Her
national insurance number, QQ 12 34 56 C, and her date of birth, 9 July 1984, appear in the disclosed
documents at pages 112 to 117 of the bundle, which the Defendant's employee Mr Lysander Whitfield copied to a
personal device on 22 January 2022.</p>
<p style="line-height:100%; margin-left:1in; font-size:11pt">"I accept that the spreadsheet was emailed to my
private address; I deleted it a fortnight later," said Mr Whitfield in his witness statement dated 4 May 2022
(paragraph 19), a copy of which is exhibited as LW-3.</p>
<p style="line-height:100%; font-size:10pt">Footnote 1: the Claimant's previous solicitors, Appleby Quennell
LLP, wrote to the Defendant on 30 June 2022 quoting reference AQ/RF/88213; no reply was received.</p>
</body></html>
"""
COURT_WORDS = ["Featherstonehaugh,", "Gryphon", "QQ", "1984,", "Lysander", "fortnight", "LW-3.",
               "Quennell", "AQ/RF/88213;"]

LATEX = r"""\documentclass[11pt]{article}
\begin{document}
\section*{Memorandum of Understanding}
The parties, Northbridge Holdings Limited and Castellan Property Partners, agree as follows. The purchaser
shall pay the deposit of 275,000 euros into the escrow account held by Fairweather Solicitors no later than
the completion date of 14 August 2023. The vendor, represented by Ms Ottoline Prendergast, warrants that the
property at 17 Juniper Quay, Plymouth, is free of encumbrances; a survey by Quigley Surveying found typical
damp in the cellar. Any dispute shall be referred to arbitration in Edinburgh under the rules agreed by both
parties; the arbitrator's fees, estimated at 9,400 pounds, shall be shared equally.

{\small Signed on behalf of the purchaser by Gwendolyn Applegarth, director, and witnessed by Jeremy Pyke.
The deposit is refundable only if the survey reveals subsidence or title defects affecting the property.}
\end{document}
"""
LATEX_WORDS = ["Northbridge", "275,000", "Fairweather", "Prendergast,", "Juniper", "Quigley", "Edinburgh",
               "9,400", "Applegarth,", "subsidence"]


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, **kwargs)


def words(pdf):
    out = run(["pdftotext", "-bbox", "-enc", "UTF-8", pdf, "-"]).stdout
    pages = []
    height = 0.0
    for line in out.splitlines():
        if "<page " in line:
            height = float(re.search(r'height="([0-9.]+)"', line).group(1))
            pages.append([])
            continue
        m = re.search(r'<word xMin="([-0-9.]+)" yMin="([-0-9.]+)" xMax="([-0-9.]+)" yMax="([-0-9.]+)">(.*)</word>',
                      line)
        if m and pages:
            x0, y0, x1, y1 = map(float, m.groups()[:4])
            pages[-1].append((html.unescape(m.group(5)), (x0, height - y1, x1, height - y0)))
    return pages


def lost_words(before, after, regions):
    chosen = {(r["page"], r["word"], round(r["x"], 3), round(r["y"], 3)) for r in regions}
    lost = []
    for page, page_words in enumerate(before):
        for text, box in page_words:
            if (page, text, round(box[0], 3), round(box[1], 3)) in chosen:
                continue
            if not any(t == text and all(abs(a - b) < 1.0 for a, b in zip(bx, box))
                       for t, bx in (after[page] if page < len(after) else [])):
                lost.append((page, text, box))
    return lost


def read_pgm(path):
    with open(path, "rb") as f:
        data = f.read()
    parts = data.split(maxsplit=4)
    width, height = int(parts[1]), int(parts[2])
    return width, height, parts[4][-width * height:]


def spans_in_regions(regions, page, word_box):
    """Each region on the page with the part of the word's horizontal span it covers: (region, x0, x1)."""
    for r in regions:
        if r["page"] != page:
            continue
        x0 = max(r["x"], word_box[0])
        x1 = min(r["x"] + r["width"], word_box[2])
        if x1 > x0:
            yield r, x0, x1


def ink_entering(pdf, page, word_box, regions, scratch):
    """Pixels of the page (576 dpi, anti-aliased as a viewer draws it, so that ink covering part of a pixel
    shows) inked where they overlap a region on the page, within the word's horizontal span, and the darkest
    of them."""
    prefix = os.path.join(scratch, "ink")
    scale = 8.0
    run(["pdftoppm", "-r", str(int(72 * scale)), "-gray", "-f", str(page + 1), "-l", str(page + 1),
         "-singlefile", pdf, prefix])
    width, height, pixels = read_pgm(prefix + ".pgm")
    page_height = height / scale
    count = 0
    darkest = 255
    for r, x0, x1 in spans_in_regions(regions, page, word_box):
        top = page_height - (r["y"] + r["height"])
        bottom = page_height - r["y"]
        for py in range(int(math.floor(top * scale)), int(math.ceil(bottom * scale))):
            row = py * width
            for px in range(int(math.floor(x0 * scale)), int(math.ceil(x1 * scale))):
                if pixels[row + px] != 255:
                    count += 1
                    darkest = min(darkest, pixels[row + px])
    return count, darkest


# Filings whose fonts are not embedded: (label, [(resource, /Subtype, /BaseFont, /Flags or 0, face file)],
# lines of (resource, size, leading, text)). The widths are those of the face file (fitz reads it), which has
# the metrics of the named font.
LIBERATION = "/usr/share/fonts/truetype/liberation2/Liberation%s.ttf"
UNEMBEDDED = [
    ("pleading (TNR, Arial)", [
        ("R", "TrueType", "TimesNewRomanPSMT", 34, LIBERATION % "Serif-Regular"),
        ("B", "TrueType", "TimesNewRomanPS-BoldMT", 34 | (1 << 18), LIBERATION % "Serif-Bold"),
        ("I", "TrueType", "TimesNewRomanPS-ItalicMT", 98, LIBERATION % "Serif-Italic"),
        ("A", "TrueType", "Arial,Bold", 32 | (1 << 18), LIBERATION % "Sans-Bold"),
    ], [
        ("A", 12, 13.8, "UNITED STATES BANKRUPTCY COURT FOR THE DISTRICT OF DELAWARE"),
        ("B", 12, 27.6, "In re: Halvorsen Maritime Holdings, Inc., Debtor.   Case No. 23-10987 (KBO)"),
        ("R", 12, 13.8, "1. On the petition date the Debtor filed a voluntary petition for relief under chapter 11 of"),
        ("R", 12, 13.8, "title 11 of the United States Code. Ms Philippa Grantham-Oyelaran, the chief restructuring"),
        ("R", 12, 13.8, "officer, supervised the supplement to the schedules, which disclosed a monthly income of"),
        ("R", 12, 13.8, "$48,212.07 and a deposit account ending 7731 held at Quayside Federal Savings Bank."),
        ("I", 12, 13.8, "See Jeffreys v. Pugh Logistics, 612 F.3d 199, 204 (3d Cir. 2010) (quoting the trial judge)."),
        ("R", 12, 13.8, "2. Objections, if any, must be filed by January 17, 2024, and served on counsel, Lydgate &"),
        ("R", 12, 13.8, "Pryce LLP, 1201 King Street, Wilmington, together with any supporting declarations."),
        ("R", 10, 11.5, "Footnote 3: the claimant Yusuf Abernathy-Quigg appears only in the sealed exhibit list."),
    ], ["Grantham-Oyelaran,", "supplement", "$48,212.07", "7731", "Quayside", "Jeffreys", "Pugh", "Lydgate",
        "Abernathy-Quigg", "Halvorsen"]),
    ("form (Helvetica, Arial)", [
        ("H", "Type1", "Helvetica", 0, LIBERATION % "Sans-Regular"),
        ("K", "Type1", "Helvetica-Bold", 0, LIBERATION % "Sans-Bold"),
        ("A", "TrueType", "ArialMT", 32, LIBERATION % "Sans-Regular"),
    ], [
        ("K", 11, 13, "Official Form 122C-1  Chapter 13 Statement of Your Current Monthly Income"),
        ("H", 9, 10.5, "Debtor 1  Marguerite Okonkwo-Lindqvist   Debtor 2 (Spouse, if filing)  none"),
        ("H", 9, 10.5, "United States Bankruptcy Court for the: Eastern District of Pennsylvania"),
        ("H", 9, 10.5, "Case number 24-11873   Check if this is an amended filing"),
        ("A", 9, 10.5, "Part 1: Calculate Your Average Monthly Income. Gross wages, salary, tips, bonuses,"),
        ("A", 9, 10.5, "overtime, and commissions before all payroll deductions: 6,418.33 per month from"),
        ("A", 9, 10.5, "Brightwater Pharmacy Group; alimony paid by Jurgen Okonkwo 415.00 each month."),
        ("A", 9, 10.5, "Net income from rental property at 88 Quince Lane, Jenkintown: 1,275.50 per month."),
        ("A", 9, 10.5, "Fill in the supplement to line 13 income as of the date of filing, quickly and fully."),
    ], ["Okonkwo-Lindqvist", "Bankruptcy", "24-11873", "6,418.33", "Brightwater", "Jurgen", "Quince",
        "Jenkintown:", "supplement"]),
    ("pleading (Courier)", [
        ("C", "Type1", "Courier", 0, LIBERATION % "Mono-Regular"),
        ("N", "TrueType", "CourierNewPSMT", 35, LIBERATION % "Mono-Regular"),
    ], [
        ("C", 12, 24, "SUPERIOR COURT OF CALIFORNIA, COUNTY OF ALAMEDA"),
        ("N", 12, 24, "PLAINTIFF: Theodora Vasquez-Whitlock, an individual;"),
        ("N", 12, 24, "DEFENDANT: Kestrel Payroll Services, a Nevada corporation."),
        ("N", 12, 24, "Plaintiff's social security number ending 4417 and her"),
        ("N", 12, 24, "account at Juniper Credit Union were exposed on May 9."),
        ("C", 12, 12, "Dated: July 22, 2024    By: Gregory Y. Pennington, Esq."),
    ], ["Vasquez-Whitlock,", "Kestrel", "4417", "Juniper", "Pennington,", "ALAMEDA"]),
]


def pdf_string(text):
    return "(" + text.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)") + ")"


def write_unembedded(path, fonts, lines, style=""):
    """style: "" plain lines; "boxed", every line inside an unfilled rectangle (stroked, and a bare
    `re n`) drawn over it; "hidden", every line again in invisible text (3 Tr) over the visible one;
    "flipped", the page drawn under a y-flipped matrix with each line placed by a flipped text matrix, as
    Google Docs and other Skia-based writers do."""
    import fitz
    objects = ["<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", None, None]
    resources = []
    for resource, subtype, base, flags, face_file in fonts:
        face = fitz.Font(fontfile=face_file)
        widths = " ".join(str(round(face.glyph_advance(ord(bytes([c]).decode("cp1252", "replace"))) * 1000))
                          for c in range(32, 256))
        number = len(objects) + 1
        descriptor = ""
        if flags:
            descriptor = " /FontDescriptor %d 0 R" % (number + 1)
        objects.append("<< /Type /Font /Subtype /%s /BaseFont /%s /FirstChar 32 /LastChar 255 /Widths [%s] "
                       "/Encoding /WinAnsiEncoding%s >>" % (subtype, base, widths, descriptor))
        if flags:
            objects.append("<< /Type /FontDescriptor /FontName /%s /Flags %d /FontBBox [-568 -307 2000 1007] "
                           "/ItalicAngle %d /Ascent 891 /Descent -216 /CapHeight 662 /StemV 80 >>"
                           % (base, flags, -12 if flags & 64 else 0))
        resources.append("/%s %d 0 R" % (resource, number))
    content = []
    y = 740.0
    for resource, size, leading, text in lines:
        shown = "/%s %g Tf %s Tj" % (resource, size, pdf_string(text))
        if style == "flipped":
            content.append("q 1 0 0 -1 0 792 cm BT 1 0 0 -1 72 %g Tm %s ET Q" % (792 - y, shown))
        else:
            content.append("BT 72 %g Td %s ET" % (y, shown))
        if style == "hidden":
            content.append("BT 3 Tr 72 %g Td %s ET" % (y, shown))
        if style == "boxed":
            content.append("0.5 w 70 %g 470 %g re S 70 %g 200 %g re n" % (y - 3, size + 2, y - 2, size))
        y -= leading
    stream = "\n".join(content)
    objects[2] = ("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << %s >> >> "
                  "/Contents 4 0 R >>" % " ".join(resources))
    objects[3] = "<< /Length %d >>\nstream\n%s\nendstream" % (len(stream), stream)
    out = "%PDF-1.4\n"
    offsets = []
    for i, body in enumerate(objects):
        offsets.append(len(out))
        out += "%d 0 obj\n%s\nendobj\n" % (i + 1, body)
    xref = len(out)
    out += "xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += "".join("%010d 00000 n \n" % o for o in offsets)
    out += "trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    with open(path, "w", encoding="latin-1") as f:
        f.write(out)


def make_fixtures(scratch):
    fixtures = []
    profile = os.path.join(scratch, "lo-profile")
    for name, source, chosen in (("memo", MEMO_HTML, MEMO_WORDS), ("court", COURT_HTML, COURT_WORDS)):
        path = os.path.join(scratch, name + ".html")
        with open(path, "w") as f:
            f.write(source)
        run(["soffice", "-env:UserInstallation=file://" + profile, "--headless", "--convert-to", "pdf", path,
             "--outdir", scratch], timeout=300)
        fixtures.append((name + " (LibreOffice)", os.path.join(scratch, name + ".pdf"), chosen))
    if shutil.which("pdflatex"):
        path = os.path.join(scratch, "latex.tex")
        with open(path, "w") as f:
            f.write(LATEX)
        run(["pdflatex", "-interaction=batchmode", "-output-directory", scratch, path], timeout=300)
        fixtures.append(("memorandum (pdflatex)", os.path.join(scratch, "latex.pdf"), LATEX_WORDS))
    for number, (label, fonts, lines, chosen) in enumerate(UNEMBEDDED):
        path = os.path.join(scratch, "unembedded%d.pdf" % number)
        write_unembedded(path, fonts, lines)
        fixtures.append((label, path, chosen))
    # The first filing again: drawn over by unfilled rectangles, with invisible text over its visible text,
    # and laid out under flipped matrices.
    label, fonts, lines, chosen = UNEMBEDDED[0]
    for style in ("boxed", "hidden", "flipped"):
        path = os.path.join(scratch, "unembedded0-%s.pdf" % style)
        write_unembedded(path, fonts, lines, style)
        fixtures.append(("%s, %s" % (label.split(" (")[0], style), path, chosen))
    # The memo encrypted (AES-256, empty user password) and with its objects in object streams.
    memo = os.path.join(scratch, "memo.pdf")
    if os.path.exists(memo) and shutil.which("qpdf"):
        for name, extra in (("encrypted", ["--encrypt", "", "owner", "256", "--"]),
                            ("object streams", ["--object-streams=generate"])):
            path = os.path.join(scratch, "memo-%s.pdf" % name.replace(" ", "-"))
            run(["qpdf"] + extra + [memo, path])
            fixtures.append(("memo, " + name, path, MEMO_WORDS))
    return fixtures


def ink_depth(pdf, page, word_box, regions, scratch, scale=100.0):
    """How far, in points, the ink of the page reaches inside a region within the word's horizontal span:
    the largest distance from an inked pixel to the nearest edge of its region, the page drawn at 7,200 dpi
    (pdftoppm, cropped to each region's part of the span). Zero where nothing is inked there."""
    import numpy
    prefix = os.path.join(scratch, "depth")
    deepest = 0.0
    height = None
    for r, x0, x1 in spans_in_regions(regions, page, word_box):
        if height is None:
            info = run(["pdfinfo", "-f", str(page + 1), "-l", str(page + 1), pdf]).stdout
            height = float(re.search(r"Page\s+%d size:\s+[0-9.]+ x ([0-9.]+)" % (page + 1), info).group(1))
        left, top = int(math.floor(x0 * scale)), int(math.floor((height - r["y"] - r["height"]) * scale))
        width = int(math.ceil(x1 * scale)) - left
        rows = int(math.ceil((height - r["y"]) * scale)) - top
        run(["pdftoppm", "-r", str(int(72 * scale)), "-gray", "-f", str(page + 1), "-l", str(page + 1),
             "-x", str(left), "-y", str(top), "-W", str(width), "-H", str(rows), "-singlefile", pdf, prefix])
        w, h, pixels = read_pgm(prefix + ".pgm")
        inked = numpy.frombuffer(pixels, dtype=numpy.uint8).reshape(h, w) < 250
        if not inked.any():
            continue
        ys, xs = numpy.nonzero(inked)
        px = (left + xs + 0.5) / scale
        py = height - (top + ys + 0.5) / scale
        inside = numpy.minimum.reduce([px - r["x"], r["x"] + r["width"] - px, py - r["y"],
                                       r["y"] + r["height"] - py])
        deepest = max(deepest, float(inside.max()))
    return deepest


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/libs")
    parser.add_argument("--keep")
    args = parser.parse_args()
    probe = os.path.join(args.build, "testing", "probe")
    scratch = args.keep or tempfile.mkdtemp(prefix="words-lost-")
    os.makedirs(scratch, exist_ok=True)
    script = os.path.join(scratch, "pymupdf_redact.py")
    with open(script, "w") as f:
        f.write(PYMUPDF_SCRIPT)
    totals = [0, 0]
    print("%-24s %8s %8s %8s" % ("file", "regions", "probe", "PyMuPDF"))
    for label, pdf, chosen in make_fixtures(scratch):
        before = words(pdf)
        regions = []
        for page, page_words in enumerate(before):
            for text, box in page_words:
                if text in chosen and sum(t == text for p in before for t, _ in p) == 1:
                    regions.append({"page": page, "x": box[0], "y": box[1], "width": box[2] - box[0],
                                    "height": box[3] - box[1], "word": text})
        base = os.path.join(scratch, os.path.basename(pdf)[:-4])
        with open(base + "-regions.json", "w") as f:
            json.dump(regions, f)
        with open(base + "-options.json", "w") as f:
            f.write("{}")
        ours = base + "-probe.pdf"
        result = run([probe, "redact", pdf, ours, base + "-regions.json", base + "-options.json"])
        if not os.path.exists(ours):
            print(label, "probe refused:", result.stdout.strip().splitlines()[-1:], file=sys.stderr)
            continue
        theirs = base + "-pymupdf.pdf"
        run(["/usr/bin/python3", script, pdf, theirs, base + "-regions.json"], check=True)
        ours_lost = lost_words(before, words(ours), regions)
        theirs_lost = lost_words(before, words(theirs), regions)
        totals[0] += len(ours_lost)
        totals[1] += len(theirs_lost)
        print("%-24s %8d %8d %8d" % (label, len(regions), len(ours_lost), len(theirs_lost)))
        kept_by_them = {(p, t, b) for p, t, b in ours_lost} - {(p, t, b) for p, t, b in theirs_lost}
        for page, text, box in sorted(kept_by_them, key=lambda w: (w[0], -w[2][1], w[2][0])):
            pixels, darkest = ink_entering(theirs, page, box, regions, scratch)
            print("    lost by the probe only: %-16s page %d: in PyMuPDF's output %d pixels inked over a region "
                  "(darkest %d), ink %.3f pt inside it" % (text, page + 1, pixels, darkest,
                                                           ink_depth(theirs, page, box, regions, scratch)))
        for page, text, box in theirs_lost:
            print("    lost by PyMuPDF: %s (page %d)" % (text, page + 1))
    print("%-24s %8s %8d %8d" % ("total", "", totals[0], totals[1]))
    if not args.keep:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
