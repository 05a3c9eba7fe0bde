#!/usr/bin/env python3
"""The open-source notices the About dialog shows (dist/licenses.txt) against what the program carries:
every shared library the desktop program names in its NEEDED entries belongs to a Debian package whose
copyright file is in the notices word for word, and so is the licence file of every package the front end
depends on.

usage: notices_test.py PROGRAM NOTICES FRONTEND_DIR"""
import json
import os
import re
import subprocess
import sys

program, notices_path, frontend = sys.argv[1:4]
notices = open(notices_path, encoding="utf-8").read()
failures = []


def needed(path):
    out = subprocess.run(["readelf", "-d", path], check=True, capture_output=True, text=True).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out)


def resolved(path):
    out = subprocess.run(["ldd", path], check=True, capture_output=True, text=True).stdout
    found = {}
    for line in out.splitlines():
        m = re.match(r"\s*(\S+) => (\S+)", line) or re.match(r"\s*(/\S+) \(", line)
        if m:
            found[os.path.basename(m.group(1))] = m.group(2) if m.lastindex == 2 else m.group(1)
    return found


def candidates(path):
    # Debian's merged /usr: dpkg may know a file under /lib or under /usr/lib.
    real = os.path.realpath(path)
    bare = re.sub(r"^/usr/", "/", real)
    return list(dict.fromkeys([path, real, bare, "/usr" + bare]))


def owners(paths):
    """Path -> Debian package, from one dpkg -S over every path (unknown paths are left out)."""
    r = subprocess.run(["dpkg", "-S", *paths], capture_output=True, text=True)
    found = {}
    for line in r.stdout.splitlines():
        pkg, _, owned = line.partition(": ")
        found[owned.strip()] = pkg.split(":")[0].strip()
    return found


def section(header):
    """The text of the notice whose header line starts with header, or None."""
    start = notices.find("\n" + header)
    if start < 0:
        return None
    body = notices.find("\n", start + 1)
    end = notices.find("\n--- ", body)
    return notices[body:end if end >= 0 else len(notices)]


paths = resolved(program)
libraries = needed(program)
if not libraries:
    failures.append("the program names no shared library")
known = owners([c for lib in libraries if paths.get(lib) for c in candidates(paths[lib])])
for lib in libraries:
    path = paths.get(lib)
    pkg = next((known[c] for c in candidates(path) if c in known), None) if path else None
    if pkg is None:
        failures.append(f"{lib}: no Debian package found for {path}")
        continue
    text = section(f"--- {pkg} ")
    copyright_file = f"/usr/share/doc/{pkg}/copyright"
    if text is None:
        failures.append(f"{lib}: the notices lack {pkg}")
    elif open(copyright_file, encoding="utf-8", errors="replace").read().strip() not in text:
        failures.append(f"{lib}: {pkg}'s notice is not its copyright file")

dependencies = json.load(open(os.path.join(frontend, "package.json")))["dependencies"]
for name in dependencies:
    folder = os.path.join(frontend, "node_modules", name)
    version = json.load(open(os.path.join(folder, "package.json")))["version"]
    text = section(f"--- {name} {version} (npm package")
    if text is None:
        failures.append(f"the notices lack the npm package {name} {version}")
        continue
    for f in sorted(os.listdir(folder)):
        if re.match(r"(?i)^(licen[cs]e|copying|notice)([.-].*)?$", f):
            if open(os.path.join(folder, f), encoding="utf-8").read().strip() not in text:
                failures.append(f"{name}'s notice lacks its {f}")

for f in failures:
    print("FAIL:", f)
print(f"{len(libraries)} libraries, {len(dependencies)} npm packages checked")
sys.exit(1 if failures else 0)
