#!/usr/bin/python3
"""The files of the journey smoke test and its judges of the outputs (pdftotext, PyMuPDF, qpdf, and the
pixels pdftoppm and mutool draw).

  journey_files.py make FOLDER NAME
      writes FOLDER/letter.pdf (a two-page letter LibreOffice converts, in the pinned fonts), FOLDER/scanned.pdf
      (its pages drawn by pdftoppm at 150 dpi and put back as image-only pages) and FOLDER/message.eml, each
      naming NAME; prints the box of the letter's reference "X0 TOP X1 BOTTOM", points from the first page's
      top left, and the page's width.
  journey_files.py kept SOURCE OUTPUT NAME [WORD...] [--password P]
      every word pdftotext and PyMuPDF read in SOURCE is read in OUTPUT, as often, but for NAME and the WORDs
      (compared by their letters and digits), and neither reader reads NAME anywhere in OUTPUT.
  journey_files.py scanned SOURCE OUTPUT NAME
      neither reader reads NAME in OUTPUT; pdftotext reads at least 90% of SOURCE's other words in its
      recognised-text layer, PyMuPDF finds words of both pages, and no word PyMuPDF reads lies inside a
      region of OUTPUT's report.
  journey_files.py mail EML OUTPUT NAME
      every word of the message's subject and body but NAME is read in OUTPUT by both readers, and NAME by
      neither.
  journey_files.py inside OUTPUT
      no word PyMuPDF reads in OUTPUT lies inside a region of its report.
  journey_files.py black OUTPUT [pdftoppm|mutool]
      every region of OUTPUT's report is black, a point in from its edges, where pdftoppm and mutool (or the
      one named) draw it at 72 dpi.
  journey_files.py protected OUTPUT PASSWORD
      OUTPUT opens only with PASSWORD, under AES-256.
Each judge exits 1 and says why when it fails."""
import collections
import json
import os
import re
import subprocess
import sys
import tempfile

import fitz

LETTER = [
    ["Our reference WL-58213", "Whitcombe & Lane Solicitors", "14 Harbour Street, Wellington", "Dear Ms {name},",
     "Thank you for your instructions concerning the lease of the warehouse at Quay Road.",
     "We have reviewed the draft agreement that the landlord sent to us last week.",
     "Ms {name} asked us to confirm the rent review dates and the repair obligations.",
     "The landlord proposes a review every three years with an upward only clause."],
    ["We recommend that the repair covenant is limited to the condition shown in the schedule.",
     "Please call us if {name} Holdings needs anything further before the meeting.",
     "Yours sincerely,", "Peter Lane"],
]
MESSAGE = """From: Peter Lane <peter.lane@whitcombe-lane.example>
To: Records Office <records@harbour-council.example>
Subject: Warehouse lease for {name} at Quay Road
Date: Mon, 16 Nov 2026 10:15:00 +1100
MIME-Version: 1.0
Content-Type: text/plain; charset=utf-8

Good morning,

Our client Ms {name} has signed the warehouse lease.
Please send the council records for Quay Road to our office.
{name} Holdings will pay the search fee this week.

Kind regards,
Peter Lane
"""


def letter_document(name):
    esc = lambda s: s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
    paragraphs = []
    for p, lines in enumerate(LETTER):
        for i, line in enumerate(lines):
            style = "Break" if p > 0 and i == 0 else "Standard"
            paragraphs.append(f'  <text:p text:style-name="{style}">{esc(line.format(name=name))}</text:p>')
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" office:version="1.3"
 office:mimetype="application/vnd.oasis.opendocument.text">
 <office:font-face-decls><style:font-face style:name="Liberation Serif" svg:font-family="'Liberation Serif'"/></office:font-face-decls>
 <office:styles><style:style style:name="Standard" style:family="paragraph"><style:paragraph-properties
  fo:line-height="200%"/><style:text-properties style:font-name="Liberation Serif" fo:font-size="12pt"/></style:style></office:styles>
 <office:automatic-styles><style:style style:name="Break" style:family="paragraph" style:parent-style-name="Standard">
  <style:paragraph-properties fo:break-before="page"/></style:style></office:automatic-styles>
 <office:body><office:text>
{chr(10).join(paragraphs)}
 </office:text></office:body>
</office:document>
"""


def make(folder, name):
    with open(os.path.join(folder, "letter.fodt"), "w") as f:
        f.write(letter_document(name))
    subprocess.run(
        ["timeout", "240", "soffice", "-env:UserInstallation=file://" + os.path.join(folder, "lo-profile"), "--headless",
         "--convert-to", "pdf", os.path.join(folder, "letter.fodt"), "--outdir", folder],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    letter = fitz.open(os.path.join(folder, "letter.pdf"))
    if len(letter) != 2:
        sys.exit(f"the letter has {len(letter)} pages, not 2")
    prefix = os.path.join(folder, "scan")
    subprocess.run(["pdftoppm", "-r", "150", "-gray", "-png", os.path.join(folder, "letter.pdf"), prefix], check=True)
    scanned = fitz.open()
    for i, page in enumerate(letter):
        out = scanned.new_page(width=page.rect.width, height=page.rect.height)
        out.insert_image(out.rect, filename=f"{prefix}-{i + 1}.png")
    scanned.save(os.path.join(folder, "scanned.pdf"), deflate=True)
    with open(os.path.join(folder, "message.eml"), "w", newline="\r\n") as f:
        f.write(MESSAGE.format(name=name))
    ref = next(w for w in letter[0].get_text("words") if w[4] == "WL-58213")
    print(ref[0], ref[1], ref[2], ref[3], letter[0].rect.width)


def bare(word):
    return re.sub(r"[\W_]", "", word)


def poppler_words(path, password=None):
    args = ["pdftotext"] + (["-upw", password] if password else []) + [path, "-"]
    return [b for b in map(bare, subprocess.run(args, check=True, capture_output=True, text=True).stdout.split()) if b]


def mupdf_words(path, password=None):
    doc = fitz.open(path)
    if password:
        doc.authenticate(password)
    return [b for page in doc for b in (bare(w[4]) for w in page.get_text("words")) if b]


def reads(path, password=None):
    args = ["pdftotext"] + (["-upw", password] if password else []) + [path, "-"]
    poppler = subprocess.run(args, check=True, capture_output=True, text=True).stdout
    doc = fitz.open(path)
    if password:
        doc.authenticate(password)
    return {"pdftotext": poppler, "PyMuPDF": "".join(page.get_text() for page in doc)}


def name_gone(path, name, password=None):
    ok = True
    for reader, text in reads(path, password).items():
        if name.lower() in re.sub(r"\s+", "", text.lower()):
            print(f"{reader} reads {name} in {path}")
            ok = False
    return ok


def kept(source, output, name, words, password):
    ok = name_gone(output, name, password)
    gone = {bare(w) for w in [name, *words]}
    for reader, read in (("pdftotext", poppler_words), ("PyMuPDF", mupdf_words)):
        want = collections.Counter(w for w in read(source) if w not in gone)
        got = collections.Counter(read(output, password))
        if got != want:
            print(f"{reader}: lost {dict(want - got)}, added {dict(got - want)}")
            ok = False
    return ok


def regions(output):
    with open(output + ".audit.json") as f:
        return [(e["page"], e["bbox"]) for e in json.load(f)["entries"]]


def scanned(source, output, name):
    ok = name_gone(output, name)
    want = collections.Counter(w for w in poppler_words(source) if w != name)
    got = collections.Counter(poppler_words(output))
    share = sum((want & got).values()) / sum(want.values())
    print(f"pdftotext reads {share:.0%} of the other words in the recognised-text layer")
    ok &= share >= 0.9
    doc = fitz.open(output)
    for page, probe in ((0, "Wellington"), (1, "schedule")):
        if not doc[page].search_for(probe):
            print(f"PyMuPDF does not find {probe} on page {page + 1}")
            ok = False
    return inside(output) and ok


def inside(output):
    ok = True
    doc = fitz.open(output)
    for page, box in regions(output):
        top = doc[page].rect.height
        x0, x1 = box["x"], box["x"] + box["width"]
        y0, y1 = top - box["y"] - box["height"], top - box["y"]
        words = [w[4] for w in doc[page].get_text("words") if w[0] < x1 and w[2] > x0 and w[1] < y1 and w[3] > y0]
        if words:
            print(f"PyMuPDF reads {words} inside the region {box} of page {page + 1}")
            ok = False
    return ok


def mail(eml, output, name):
    ok = name_gone(output, name)
    with open(eml) as f:
        head, body = f.read().split("\n\n", 1)
    subject = next(line for line in head.splitlines() if line.startswith("Subject:"))
    want = collections.Counter(w for w in map(bare, (subject + " " + body).split()) if w and w != name)
    for reader, read in (("pdftotext", poppler_words), ("PyMuPDF", mupdf_words)):
        missing = want - collections.Counter(read(output))
        if missing:
            print(f"{reader} lost {dict(missing)}")
            ok = False
    return ok


def black(output, renderers, scratch):
    ok = True
    found = regions(output)
    if not found:
        print(f"{output} lists no region")
        return False
    for renderer in renderers:
        for page, box in found:
            ppm = os.path.join(scratch, f"{renderer}-{page}.ppm")
            if renderer == "pdftoppm":
                subprocess.run(["pdftoppm", "-r", "72", "-f", str(page + 1), "-l", str(page + 1), "-singlefile", output,
                                ppm[:-4]], check=True)
            else:
                subprocess.run(["mutool", "draw", "-q", "-r", "72", "-o", ppm, output, str(page + 1)], check=True)
            with open(ppm, "rb") as f:
                _, width, height, _, px = f.read().split(maxsplit=4)
            width, height = int(width), int(height)
            x, y, w, h = box["x"], box["y"], box["width"], box["height"]
            seen = dark = 0
            for row in range(int(height - (y + h)) + 1, int(height - y) - 1):
                for col in range(int(x) + 1, int(x + w) - 1):
                    i = (row * width + col) * 3
                    seen += 1
                    dark += px[i] < 40 and px[i + 1] < 40 and px[i + 2] < 40
            if not seen or dark != seen:
                print(f"{renderer} draws {dark} of {seen} pixels of the region {box} on page {page + 1} black")
                ok = False
    return ok


def protected(output, password):
    # qpdf --requires-password answers 0 only for a file that cannot be opened without one.
    if subprocess.run(["qpdf", "--requires-password", output]).returncode != 0:
        print("the output opens without a password")
        return False
    if subprocess.run(["qpdf", "--check", "--password=" + password, output], capture_output=True).returncode != 0:
        print("qpdf does not open the output with its password")
        return False
    shown = subprocess.run(["qpdf", "--show-encryption", "--password=" + password, output], capture_output=True, text=True)
    if shown.returncode != 0 or not re.search(r"^R = 6$", shown.stdout, re.M) or "AESv3" not in shown.stdout:
        print("not AES-256:", shown.stdout, shown.stderr)
        return False
    return True


def main(args):
    what = args[0]
    if what == "make":
        make(args[1], args[2])
        return True
    if what == "kept":
        password = None
        if "--password" in args:
            i = args.index("--password")
            password = args[i + 1]
            args = args[:i] + args[i + 2:]
        return kept(args[1], args[2], args[3], args[4:], password)
    if what == "scanned":
        return scanned(args[1], args[2], args[3])
    if what == "mail":
        return mail(args[1], args[2], args[3])
    if what == "black":
        with tempfile.TemporaryDirectory() as scratch:
            return black(args[1], args[2:] or ["pdftoppm", "mutool"], scratch)
    if what == "inside":
        return inside(args[1])
    if what == "protected":
        return protected(args[1], args[2])
    raise SystemExit("unknown judge " + what)


if __name__ == "__main__":
    sys.exit(0 if main(sys.argv[1:]) else 1)
