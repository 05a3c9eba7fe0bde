#!/usr/bin/python3
"""Writes the OCR benchmarks' page: an image-only A4 page of 40 lines of text (Liberation Sans 11 pt,
rendered by pdftoppm at 150 dpi and put back as an image with PyMuPDF).
Usage: ocr_a4_page.py WORK_FOLDER OUTPUT.pdf"""
import os
import subprocess
import sys

import fitz

FONT = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"
WORDS = "the tenant agreed to pay the quarterly rent to the landlord before the end of each month".split()


def main(work, output):
    doc = fitz.open()
    page = doc.new_page(width=595, height=842)
    for i in range(40):
        line = " ".join(WORDS[(i + k) % len(WORDS)] for k in range(10))
        page.insert_text((50, 60 + 19 * i), line, fontsize=11, fontname="LiberationSans", fontfile=FONT)
    born = os.path.join(work, "born.pdf")
    doc.save(born)
    subprocess.run(["pdftoppm", "-r", "150", "-png", "-singlefile", born, os.path.join(work, "scan")], check=True)
    out = fitz.open()
    scanned = out.new_page(width=595, height=842)
    scanned.insert_image(scanned.rect, filename=os.path.join(work, "scan.png"))
    out.save(output)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
