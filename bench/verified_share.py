#!/usr/bin/python3
"""How many everyday files `probe redact` verifies: six LibreOffice documents and six pdflatex documents (T1
encoding; where the machine has no Type 1 version of the fonts, pdflatex draws them as bitmap Type 3 fonts),
each redacted under regions over three words that stand once in it (their `pdftotext -bbox` boxes, trimmed as
the whole-engine test trims them). For every output the script also checks, by poppler:
- pdftotext no longer reads a chosen word, and still reads every other word within a point of where it was
  (words whose box meets a region are not counted);
- pdftoppm (72 dpi, grey) draws only paper inside each region.

    cmake --preset libs && cmake --build build/libs --target probe
    /usr/bin/python3 bench/verified_share.py --build build/libs [--keep DIR]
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
    for name, source in office_sources():
        path = os.path.join(scratch, name + ".html")
        with open(path, "w") as f:
            f.write(source)
        run(["soffice", "-env:UserInstallation=file://" + profile, "--headless", "--convert-to", "pdf", path,
             "--outdir", scratch], timeout=300)
        fixtures.append((name + " (LibreOffice)", os.path.join(scratch, name + ".pdf")))
    for name, source in latex_sources():
        path = os.path.join(scratch, name + ".tex")
        with open(path, "w") as f:
            f.write(source)
        run(["pdflatex", "-interaction=batchmode", "-output-directory", scratch, path], timeout=300)
        fixtures.append((name + " (pdflatex)", os.path.join(scratch, name + ".pdf")))
    return fixtures


def choose_regions(before):
    """Three words of at least six letters that stand once in the document: the first, middle and last."""
    counts = {}
    for page_words in before:
        for text, _ in page_words:
            counts[text] = counts.get(text, 0) + 1
    once = [(page, text, box) for page, page_words in enumerate(before) for text, box in page_words
            if counts[text] == 1 and len(text) >= 6 and text.isalpha()]
    picked = [once[i] for i in sorted({0, len(once) // 2, len(once) - 1})] if once else []
    regions = []
    for page, text, (x0, y0, x1, y1) in picked:
        cut = 0.12 * (y1 - y0)
        regions.append({"page": page, "x": x0 - 0.5, "y": y0, "width": x1 - x0 + 1.0, "height": y1 - y0 - cut,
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
        regions = choose_regions(before)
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
