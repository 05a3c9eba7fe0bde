#!/usr/bin/python3
"""The whole redaction beside PyMuPDF, on the same files and regions, in one run.

For each file, `probe redact` (the redaction pipeline with its full verification of the output), the front
end's `redact_pdf` command (`app/redact_command`: the same pipeline, then the survivor search, the version 2
report, the seal and the read-back of the sealed file, held as a pending delivery) and PyMuPDF
(the MuPDF steps of page.add_redact_annot for every region and of page.apply_redactions, then save with
garbage collection and compression; it verifies nothing) run as separate processes under /usr/bin/time -v, taking
turns in each round of repeats. The table shows the median wall time and CPU time over the repeats and the
largest peak resident memory. The memory is
ru_maxrss as time reports it: the largest of the process and of every child it waited for, so for the probe
it covers its qpdf runs too.

Files, made in a scratch folder at the start of the run:
- text20: 20 pages of Helvetica text (40 lines each), 5 regions per page over chosen words, the boxes taken
  from `pdftotext -bbox`;
- large2000: the 2,000-page benchmark file of bench/large_pdf.hpp (about 200,000 objects, object streams,
  a compressed cross-reference stream, every page's text in Helvetica named in its resources), written by
  `write_bench_pdf large`; one region per page over the first line;
- scan50: 50 pages, each one full-page greyscale JPEG at 150 dpi (1275 x 1650), written by
  `write_bench_pdf scan`; one region per page over a line of marks;
- busy1 (only with --only busy1): one page of about 1.7 MB, as busy as pages of public test suites get:
  6,000 lines of text in 60 fonts (three embedded TrueType programs, the rest standard fonts), 400 small
  images, a stroked path of 60,000 segments and a 300 x 300 inline image; one region over half the page.
Both tools draw a black box over every region (the probe with {"draw_box": true}).

Run from the checkout root on an otherwise idle machine (it is never part of CTest):

    cmake --preset bench && cmake --build --preset bench --target probe redact_command write_bench_pdf
    /usr/bin/python3 bench/redaction_vs_pymupdf.py --build build/bench [--repeat 3] [--keep DIR] [--only FILE]

PyMuPDF is Debian's python3-fitz, hence /usr/bin/python3; pdftotext comes from poppler-utils.
"""

import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import zlib

PYMUPDF_SCRIPT = r'''
import json, sys
import fitz
source, target, regions_path = sys.argv[1:4]
with open(regions_path) as f:
    regions = json.load(f)
doc = fitz.open(source)
by_page = {}
for r in regions:
    by_page.setdefault(r["page"], []).append(r)
for number in sorted(by_page):
    page = doc[number]
    height = page.mediabox.height  # unrotated pages whose media box starts at the origin
    rects = [fitz.Rect(r["x"], height - r["y"] - r["height"], r["x"] + r["width"], height - r["y"])
             for r in by_page[number]]
    # Debian 12's binding (PyMuPDF 1.21.1 built with SWIG 4.1) fails in its Python bookkeeping of annotation
    # objects ("'SwigPyObject' object has no attribute 'thisown'" or "... 'parent'", PyMuPDF issue 2328):
    # page.add_redact_annot and page.apply_redactions break off after a few annotations. So the MuPDF steps
    # they consist of run here directly: create each redaction annotation, redact the page (images=2:
    # pixels), then fill each rectangle, as apply_redactions does.
    for rect in rects:
        page._add_redact_annot(rect, fill=(0, 0, 0))
    if not page._apply_redactions(2):
        raise SystemExit("redaction failed on page %d" % number)
    shape = page.new_shape()
    for rect in rects:
        shape.draw_rect(rect)
        shape.finish(fill=(0, 0, 0), color=(0, 0, 0))
    shape.commit()
doc.save(target, garbage=3, deflate=True)
print(json.dumps({"pages": len(doc)}))
'''


def pdf_file(objects, root=1):
    """A PDF with a classic cross-reference table; objects[i] is the body of object i + 1."""
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, root, xref)
    return bytes(out)


def stream(entries, data):
    return b"<< " + entries + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


def write_text_document(path):
    """20 pages of 40 lines (object 3 the font, then a page and its content per page); five words per page
    are the targets."""
    font = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"", font]
    kids = []
    for p in range(20):
        lines = []
        for n in range(40):
            if n % 8 == 3:
                words = "Line %d holds Target%02dx%02d among ordinary words" % (n, p, n)
            else:
                words = "Line %d of page %d is ordinary text that stays as it is" % (n, p)
            lines.append("BT /F1 10 Tf 72 %d Td (%s) Tj ET" % (740 - 17 * n, words))
        page = len(objects) + 1
        kids.append(b"%d 0 R" % page)
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R "
                       b">> >> /Contents %d 0 R >>" % (page + 1))
        objects.append(stream(b"/Filter /FlateDecode", zlib.compress("\n".join(lines).encode())))
    objects[1] = b"<< /Type /Pages /Kids [" + b" ".join(kids) + b"] /Count %d >>" % len(kids)
    with open(path, "wb") as f:
        f.write(pdf_file(objects))
    # The regions: pdftotext's box of every target word, a little wider.
    xhtml = subprocess.run(["pdftotext", "-bbox", path, "-"], check=True, capture_output=True, text=True).stdout
    regions = []
    page = -1
    height = 792.0
    for line in xhtml.splitlines():
        if "<page " in line:
            page += 1
            height = float(re.search(r'height="([0-9.]+)"', line).group(1))
            continue
        m = re.search(r'xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">(Target[^<]*)<', line)
        if m:
            x0, top, x1, bottom = (float(m.group(i)) for i in range(1, 5))
            regions.append({"page": page, "x": x0 - 0.5, "y": height - bottom, "width": x1 - x0 + 1,
                            "height": bottom - top})
    assert len(regions) == 100, len(regions)
    return regions


def write_busy_page(path):
    """One page with a large content stream, many fonts (every twentieth one an embedded TrueType program),
    many small images, a long path and a large inline image; the same bytes on every run."""
    import random
    rng = random.Random(1)
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>", b""]
    faces = ["/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf",
             "/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf"]
    fonts = []
    for i in range(60):
        if i % 20 == 0:
            with open(faces[(i // 20) % 2], "rb") as f:
                program = f.read()
            objects.append(stream(b"/Length1 %d /Filter /FlateDecode" % len(program), zlib.compress(program)))
            objects.append(b"<< /Type /FontDescriptor /FontName /Busy%d /Flags 32 /FontBBox [-600 -300 2000 1000] "
                           b"/ItalicAngle 0 /Ascent 905 /Descent -212 /CapHeight 700 /StemV 80 /FontFile2 %d 0 R >>"
                           % (i, len(objects)))
            objects.append(b"<< /Type /Font /Subtype /TrueType /BaseFont /Busy%d /FirstChar 32 /LastChar 255 "
                           b"/Widths [%s] /FontDescriptor %d 0 R /Encoding /WinAnsiEncoding >>"
                           % (i, b" ".join([b"556"] * 224), len(objects)))
        else:
            objects.append(b"<< /Type /Font /Subtype /Type1 /BaseFont /%s /Encoding /WinAnsiEncoding >>"
                           % (b"Helvetica", b"Times-Roman", b"Courier")[i % 3])
        fonts.append(len(objects))
    images = []
    for i in range(400):
        pixels = bytes(rng.randrange(256) for _ in range(16 * 16 * 3))
        objects.append(stream(b"/Type /XObject /Subtype /Image /Width 16 /Height 16 /ColorSpace /DeviceRGB "
                              b"/BitsPerComponent 8 /Filter /FlateDecode", zlib.compress(pixels)))
        images.append(len(objects))
    words = ("the claimant lives at the address given in the schedule and was employed by the company "
             "until").split()
    content = []
    for line in range(6000):
        text = " ".join(rng.choice(words) for _ in range(10))
        content.append(b"BT /F%d 9 Tf %d %d Td (%s) Tj ET" % (line % 60, 20 + (line // 70) % 5,
                                                               780 - (line % 70) * 11, text.encode()))
    for i in range(400):
        content.append(b"q 12 0 0 12 %d %d cm /Im%d Do Q" % (20 + (i % 40) * 14, 20 + (i // 40) * 14, i))
    segments = [b"300 400 m"]
    for i in range(60000):
        segments.append(b"%.2f %.2f l" % (300 + 250 * rng.random(), 100 + 300 * rng.random()))
    content.append(b"0.1 w " + b" ".join(segments) + b" S")
    pixels = bytes(rng.randrange(256) for _ in range(300 * 300 * 3))
    content.append(b"q 200 0 0 200 300 300 cm BI /W 300 /H 300 /CS /RGB /BPC 8 ID " + pixels + b" EI Q")
    objects.append(stream(b"/Filter /FlateDecode", zlib.compress(b"\n".join(content))))
    objects[2] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << %s >> "
                  b"/XObject << %s >> >> /Contents %d 0 R >>"
                  % (b" ".join(b"/F%d %d 0 R" % (i, n) for i, n in enumerate(fonts)),
                     b" ".join(b"/Im%d %d 0 R" % (i, n) for i, n in enumerate(images)), len(objects)))
    with open(path, "wb") as f:
        f.write(pdf_file(objects))


TOOLS = ("kivora", "redact_pdf", "pymupdf")


def timed(argv):
    """Runs argv under /usr/bin/time -v: (wall seconds, cpu seconds, peak RSS in KiB, stdout, exit code)."""
    run = subprocess.run(["/usr/bin/time", "-v"] + argv, capture_output=True, text=True)
    report = run.stderr

    def field(name):
        m = re.search(re.escape(name) + r":\s*(\S+)", report)
        return m.group(1) if m else None

    wall_text = field("Elapsed (wall clock) time (h:mm:ss or m:ss)") or "0:0"
    wall = 0.0
    for part in wall_text.split(":"):
        wall = wall * 60 + float(part)
    cpu = float(field("User time (seconds)") or 0) + float(field("System time (seconds)") or 0)
    rss = int(field("Maximum resident set size (kbytes)") or 0)
    return wall, cpu, rss, run.stdout, run.returncode


def last_json(text):
    for line in reversed(text.strip().splitlines()):
        try:
            return json.loads(line)
        except ValueError:
            continue
    return None


def ours_summary(result):
    if result is None:
        return "no JSON"
    if "error" in result:
        return "refused: " + str(result["error"])[:80]
    entries = result.get("entries", [])

    def passed(e):
        v = e.get("verification")
        return v == "pass" or (isinstance(v, dict) and (v.get("result") == "pass" or v.get("passed") is True))

    ok = sum(1 for e in entries if passed(e))
    findings = len(result.get("findings", []))
    return "%d/%d regions verified, %d finding(s), all_passed=%s" % (ok, len(entries), findings,
                                                                   result.get("all_passed"))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build/bench", help="build tree holding testing/probe and "
                        "bench/write_bench_pdf")
    parser.add_argument("--repeat", type=int, default=3, help="runs of each tool on each file")
    parser.add_argument("--keep", help="folder to keep the inputs, the outputs and the probe's answers in "
                        "(default: a scratch folder removed at the end)")
    parser.add_argument("--only", action="append", choices=("text20", "large2000", "scan50", "busy1"),
                        help="run only this file (may be given more than once)")
    args = parser.parse_args()
    wanted = set(args.only or ("text20", "large2000", "scan50"))
    probe = os.path.abspath(os.path.join(args.build, "testing", "probe"))
    writer = os.path.abspath(os.path.join(args.build, "bench", "write_bench_pdf"))
    redact_command = os.path.abspath(os.path.join(args.build, "app", "redact_command"))
    for program in (probe, writer, redact_command):
        if not os.access(program, os.X_OK):
            sys.exit("missing %s: build the targets probe, redact_command and write_bench_pdf first" % program)

    work = args.keep or tempfile.mkdtemp(prefix="kivora-bench-")
    os.makedirs(work, exist_ok=True)
    script = os.path.join(work, "pymupdf_redact.py")
    with open(script, "w") as f:
        f.write(PYMUPDF_SCRIPT)
    options = os.path.join(work, "options.json")
    with open(options, "w") as f:
        json.dump({"draw_box": True}, f)

    files = []
    if "text20" in wanted:
        text = os.path.join(work, "text20.pdf")
        files.append(("text20", text, write_text_document(text)))
    if "large2000" in wanted:
        large = os.path.join(work, "large2000.pdf")
        subprocess.run([writer, "large", large], check=True)
        files.append(("large2000", large,
                      [{"page": p, "x": 70, "y": 696, "width": 90, "height": 14} for p in range(2000)]))
    if "scan50" in wanted:
        scan = os.path.join(work, "scan50.pdf")
        subprocess.run([writer, "scan", scan], check=True)
        files.append(("scan50", scan,
                      [{"page": p, "x": 72, "y": 600, "width": 300, "height": 14} for p in range(50)]))
    if "busy1" in wanted:
        busy = os.path.join(work, "busy1.pdf")
        write_busy_page(busy)
        files.append(("busy1", busy, [{"page": 0, "x": 50, "y": 50, "width": 400, "height": 500}]))

    rows = []
    for name, path, regions in files:
        regions_path = os.path.join(work, name + "-regions.json")
        with open(regions_path, "w") as f:
            json.dump(regions, f)
        size = os.path.getsize(path)
        argvs, outs = {}, {}
        for tool in TOOLS:
            outs[tool] = os.path.join(work, "%s-%s.pdf" % (name, tool))
            if tool == "redact_pdf":
                # The command refuses an output name that holds removed text, and a region's edge can cut
                # any word into pieces; a name of two letters holds none of these files' removed text.
                os.makedirs(os.path.join(work, "%s-%s" % (name, tool)), exist_ok=True)
                outs[tool] = os.path.join(work, "%s-%s" % (name, tool), "zq.pdf")
            if tool == "kivora":
                argvs[tool] = [probe, "redact", path, outs[tool], regions_path, options]
            elif tool == "redact_pdf":
                argvs[tool] = [redact_command, path, outs[tool], regions_path]
            else:
                argvs[tool] = ["/usr/bin/python3", script, path, outs[tool], regions_path]
        # The tools take turns, each round starting one further along, so that a machine that speeds up or
        # slows down during the run weighs on all alike.
        runs = {tool: {"walls": [], "cpus": [], "rss": 0, "note": ""} for tool in argvs}
        for round_number in range(args.repeat):
            shift = round_number % len(TOOLS)
            order = TOOLS[shift:] + TOOLS[:shift]
            for tool in order:
                run = runs[tool]
                out = outs[tool]
                if os.path.exists(out):
                    os.remove(out)
                wall, cpu, peak, stdout, code = timed(argvs[tool])
                run["walls"].append(wall)
                run["cpus"].append(cpu)
                run["rss"] = max(run["rss"], peak)
                result = last_json(stdout)
                if tool != "pymupdf":
                    with open(os.path.join(work, "%s-%s.json" % (name, tool)), "w") as f:
                        json.dump(result, f, indent=1)
                note = ours_summary(result) if tool != "pymupdf" else ("exit %d" % code)
                if tool == "redact_pdf" and result is not None and "overall" in result:
                    note += ", overall=%s, command %.2f s" % (result["overall"], result.get("command_seconds", 0))
                if code != 0:
                    note += " (exit %d)" % code
                run["note"] = note
        for tool in TOOLS:
            run, out = runs[tool], outs[tool]
            out_size = os.path.getsize(out) if os.path.exists(out) else 0
            rows.append((name, "%.0f kB" % (size / 1e3), len(regions), tool, statistics.median(run["walls"]),
                         statistics.median(run["cpus"]), run["rss"] / 1024.0, "%.0f kB" % (out_size / 1e3),
                         run["note"]))
            print("%s %s: %.2f s wall, %.2f s cpu, %.0f MiB peak; %s" % (name, tool, rows[-1][4], rows[-1][5],
                                                                        rows[-1][6], run["note"]), flush=True)

    header = ("file", "input", "regions", "tool", "wall s", "cpu s", "peak MiB", "output", "note")
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for r in rows:
        print("| %s | %s | %d | %s | %.2f | %.2f | %.0f | %s | %s |" % r)
    if not args.keep:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
