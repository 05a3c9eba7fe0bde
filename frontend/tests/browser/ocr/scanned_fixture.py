#!/usr/bin/python3
"""Writes scanned.pdf into the folder given: a small born-digital page (Liberation Sans, embedded) rendered by
pdftoppm at 150 dpi and put back as an image-only page of the same size with PyMuPDF. Prints the page's
words as JSON lines {text, x0, y0, x1, y1} in PDF points, y upwards, as the born-digital page had them.
The page's two lines are the English ones below unless given.
Usage: scanned_fixture.py FOLDER [LINE LINE]"""
import json
import os
import subprocess
import sys

import fitz

FONT = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"
LINES = ["Tenant Jane Doe signed", "the harbour lease today"]
WIDTH, HEIGHT = 360, 140


def main(folder, lines):
    born = os.path.join(folder, "born.pdf")
    doc = fitz.open()
    page = doc.new_page(width=WIDTH, height=HEIGHT)
    for i, line in enumerate(lines):
        page.insert_text((24, 50 + 40 * i), line, fontsize=20, fontname="LiberationSans", fontfile=FONT)
    doc.save(born)
    born_doc = fitz.open(born)
    words = [
        {"text": w[4], "x0": w[0], "y0": HEIGHT - w[3], "x1": w[2], "y1": HEIGHT - w[1]}
        for w in born_doc[0].get_text("words")
    ]
    prefix = os.path.join(folder, "scan")
    subprocess.run(["pdftoppm", "-r", "150", "-png", "-singlefile", born, prefix], check=True)
    out = fitz.open()
    scanned = out.new_page(width=WIDTH, height=HEIGHT)
    scanned.insert_image(scanned.rect, filename=prefix + ".png")
    out.save(os.path.join(folder, "scanned.pdf"))
    for w in words:
        print(json.dumps(w))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2:] or LINES)
