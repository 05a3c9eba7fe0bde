#!/usr/bin/env python3
"""Reads, with clang, every file the fuzz targets are built from, as the normal tree compiles it.

The normal and sanitizer trees are built with GCC; the fuzz targets only with clang, which accepts less
in places (a declaration GCC makes by default, a library feature it does not announce). This guard takes
the normal tree's compile commands of the fuzz targets' files and their libraries, runs clang over each
without generating code (-fsyntax-only), and fails with clang's messages when one does not compile.

A file is read again only when its command or a file it includes has changed since it last passed: the
stamps (the dependencies clang reported, with their sizes and times) are kept in the build folder.

The standard library headers that nearly every file includes (clang_guard_prefix.hpp) are read once per group
of files compiled with the same options, into a precompiled header each file of the group then starts from:
reading them took about a third of the guard's time. A file that fails so is read again without it, and
only a failure without it is reported. A file that uses a prefix header without including it passes here;
the GCC builds, which read the same libstdc++ headers without the prefix, still fail it (the fuzz targets
only in the sanitizer tree, the one that builds them), unless only clang's own reading of those headers
would have shown the missing include.

  clang_guard.py <compile_commands.json> <stamp folder> <clang++> <jobs> <target>... -- <extra flag>...
"""

import concurrent.futures
import hashlib
import json
import os
import shlex
import subprocess
import sys


STANDARD_NAMES = {"-std=c++23": "-std=c++2b", "-std=gnu++23": "-std=gnu++2b"}


GCC_ONLY_OPTIONS = {"-fno-code-hoisting"}


def split_args(argv):
    if "--" in argv:
        at = argv.index("--")
        return argv[:at], argv[at + 1:]
    return argv, []


def clang_command(entry, clang, extra):
    words = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    # The launcher (ccache) and the compiler go; so do the output and the dependency file options.
    while words and os.path.basename(words[0]) == "ccache":
        words = words[1:]
    out = [clang]
    skip = False
    for word in words[1:]:
        if skip:
            skip = False
            continue
        if word in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if word in ("-c", "-MD", "-MMD") or word.startswith("-fdiagnostics-color"):
            continue
        # Code-generation options only GCC knows; they do not change what the file says.
        if word in GCC_ONLY_OPTIONS:
            continue
        # GCC's name for the newest standard; clang 16 still calls it 2b.
        out.append(STANDARD_NAMES.get(word, word))
    return out + ["-fsyntax-only", "-Wno-unknown-warning-option"] + extra


def fingerprint(paths):
    h = hashlib.sha256()
    for path in paths:
        try:
            st = os.stat(path)
            h.update(f"{path}\0{st.st_size}\0{st.st_mtime_ns}\n".encode())
        except OSError:
            h.update(f"{path}\0missing\n".encode())
    return h.hexdigest()


def read_depfile(text):
    # "x: first second \\\n  third ...": the paths after the target, none of them with spaces.
    body = text.replace("\\\n", " ")
    at = body.find(":")
    return body[at + 1:].split() if at >= 0 else []


# Groups smaller than this read the prefix headers themselves.
PREFIX_GROUP_MIN = 4
PREFIX = os.path.join(os.path.dirname(os.path.abspath(__file__)), "clang_guard_prefix.hpp")


def group_options(command, entry):
    # The options that decide how a header reads (definitions, standard, code model); not the include
    # folders, which the prefix's standard headers do not use, nor the file.
    words = [w for w in command[1:] if w != entry["file"] and not w.startswith("-I")]
    return tuple(w for w in words if w != "-fsyntax-only")


def build_prefix(clang, options, stamps):
    # The group's precompiled header, built again only when the prefix or a header it reads has changed.
    key = hashlib.sha256(("\0".join(options) + "\0" + clang).encode()).hexdigest()[:32]
    pch = os.path.join(stamps, "prefix-" + key + ".pch")
    stamp = pch + ".json"
    try:
        with open(stamp, encoding="utf-8") as f:
            saved = json.load(f)
        if os.path.exists(pch) and fingerprint(saved["deps"]) == saved["fingerprint"]:
            return pch
    except (OSError, ValueError, KeyError):
        pass
    depfile = pch + ".d"
    run = subprocess.run([clang, "-x", "c++-header", *options, PREFIX, "-o", pch, "-MD", "-MF", depfile, "-MT", "x"],
                         capture_output=True, text=True)
    if run.returncode != 0:
        return None
    try:
        with open(depfile, encoding="utf-8") as f:
            deps = sorted(set(read_depfile(f.read())) | {PREFIX})
        os.remove(depfile)
    except OSError:
        return None
    with open(stamp, "w", encoding="utf-8") as f:
        json.dump({"deps": deps, "fingerprint": fingerprint(deps)}, f)
    return pch


def check(entry, clang, extra, stamps, pch=None):
    command = clang_command(entry, clang, extra)
    if pch:
        failure = check(entry, clang, extra + ["-include-pch", pch], stamps)
        return check(entry, clang, extra, stamps) if failure else None
    key = hashlib.sha256(("\0".join(command) + "\0" + entry["file"]).encode()).hexdigest()[:32]
    stamp = os.path.join(stamps, key + ".json")
    try:
        with open(stamp, encoding="utf-8") as f:
            saved = json.load(f)
        if fingerprint(saved["deps"]) == saved["fingerprint"]:
            return None
    except (OSError, ValueError, KeyError):
        pass
    depfile = stamp + ".d"
    run = subprocess.run(command + ["-MD", "-MF", depfile, "-MT", "x"], cwd=entry["directory"],
                         capture_output=True, text=True)
    if run.returncode != 0:
        return f"{entry['file']}:\n{run.stderr}"
    try:
        with open(depfile, encoding="utf-8") as f:
            deps = read_depfile(f.read())
        os.remove(depfile)
    except OSError:
        deps = []
    deps = sorted({os.path.normpath(os.path.join(entry["directory"], d)) for d in deps} | {entry["file"]})
    with open(stamp, "w", encoding="utf-8") as f:
        json.dump({"deps": deps, "fingerprint": fingerprint(deps)}, f)
    return None


def main():
    args, extra = split_args(sys.argv[1:])
    if len(args) < 5:
        print(__doc__, file=sys.stderr)
        return 2
    database, stamps, clang, jobs, targets = args[0], args[1], args[2], int(args[3]), args[4:]
    with open(database, encoding="utf-8") as f:
        entries = json.load(f)
    markers = [f"/CMakeFiles/{t}.dir/" for t in targets]
    chosen = [e for e in entries if any(m in e.get("output", "") or m in e.get("command", "") for m in markers)]
    if not chosen:
        print("clang guard: no compile commands for the fuzz targets' files", file=sys.stderr)
        return 1
    os.makedirs(stamps, exist_ok=True)
    groups = {}
    for entry in chosen:
        groups.setdefault(group_options(clang_command(entry, clang, extra), entry), []).append(entry)
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
        shared = [options for options, members in groups.items() if len(members) >= PREFIX_GROUP_MIN]
        prefixes = dict(zip(shared, pool.map(lambda options: build_prefix(clang, options, stamps), shared)))
        work = [(e, prefixes.get(options)) for options, members in groups.items() for e in members]
        failures = [r for r in pool.map(lambda w: check(w[0], clang, extra, stamps, w[1]), work) if r]
    for failure in failures:
        print(failure, file=sys.stderr)
    print(f"clang guard: {len(chosen)} files, {len(failures)} do not compile with {clang}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
