#!/usr/bin/env python3
"""Keeps library sources that could change each other's meaning out of one batch.

A batch is one translation unit that includes several .cpp files (see kivora_batch_sources in
kivora.cmake). There, what one file declares for itself is visible to the files after it: a helper in an
anonymous namespace, a static function, a function defined without a header, a macro, a using-directive.
Two helpers of one name and signature fail to compile, but two of one name and different parameters
overload silently, and a later file's call can then reach the earlier file's helper. So before a batch is
built, this script reads its files and sets apart any file that could see another's own names:

  * the names a file declares at namespace scope for itself: everything in an anonymous namespace,
    static functions and variables, and names defined outside a class without being named in any of
    the project's headers (a function declared in a header is the same function to every file);
  * the enumerators of unscoped enums, namespace aliases, using-declarations and type aliases there;
  * its macros.

Two files of a batch clash when one's own names occur anywhere in the other's text (as identifiers,
outside comments and literals). The reading is deliberately wide: a name that is not a declaration but
looks like one only costs a file its place in the batch. A file is always set apart when it has a
using-directive at namespace scope, defines a macro before one of its includes (it configures headers
that an earlier file of the batch may already have read), or declares an operator outside a class.

Usage: batch_guard.py HEADER_LIST BATCH_LIST
  HEADER_LIST: a file naming the project's headers, one path per line.
  BATCH_LIST: a file of batches, one per line, each a ';'-separated list of .cpp paths.
Prints the paths to set apart, one per line, in the order of the input, and writes why each is set apart
to apart.txt beside BATCH_LIST: a line a file, its path, a tab, then the reason (what makes it stand alone,
or each file of its batch it clashes with and the names they share). With --explain the reasons go to
standard error as well.
"""

import os
import re
import sys

KEYWORDS = set("""
alignas alignof and and_eq asm auto bitand bitor bool break case catch char char8_t char16_t char32_t class
compl concept const consteval constexpr constinit const_cast continue co_await co_return co_yield decltype
default delete do double dynamic_cast else enum explicit export extern false float for friend goto if inline
int long mutable namespace new noexcept not not_eq nullptr operator or or_eq private protected public
register reinterpret_cast requires return short signed sizeof static static_assert static_cast struct switch
template this thread_local throw true try typedef typeid typename union unsigned using virtual void volatile
wchar_t while xor xor_eq final override
""".split())

IDENT = re.compile(r"[A-Za-z_][A-Za-z_0-9]*")


def strip_source(text):
    """Returns (code, directives): the text with comments, literals and preprocessor lines blanked out
    (literals become a single '0'), and the preprocessor directives in order."""
    out = []
    directives = []
    i = 0
    n = len(text)
    at_line_start = True
    while i < n:
        c = text[i]
        if at_line_start:
            j = i
            while j < n and text[j] in " \t":
                j += 1
            if j < n and text[j] == "#":
                # A directive runs to the end of the line, continued by backslashes; comments inside it
                # are dropped.
                k = j
                buf = []
                while k < n:
                    if text.startswith("/*", k):
                        e = text.find("*/", k + 2)
                        k = n if e < 0 else e + 2
                        buf.append(" ")
                        continue
                    if text.startswith("//", k):
                        while k < n and text[k] != "\n":
                            k += 1
                        break
                    if text[k] == "\\" and k + 1 < n and text[k + 1] == "\n":
                        k += 2
                        continue
                    if text[k] == "\n":
                        break
                    buf.append(text[k])
                    k += 1
                directives.append("".join(buf).strip())
                out.append("\n")
                i = k + 1
                continue
        at_line_start = False
        if c == "\n":
            at_line_start = True
            out.append(c)
            i += 1
        elif text.startswith("//", i):
            while i < n and text[i] != "\n":
                i += 1
        elif text.startswith("/*", i):
            e = text.find("*/", i + 2)
            i = n if e < 0 else e + 2
            out.append(" ")
        elif c == "R" and i + 1 < n and text[i + 1] == '"' and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")) or \
                (c in "uUL8" and re.match(r'(u8|u|U|L)R"', text[i:i + 4]) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_"))):
            q = text.index('"', i)
            p = text.find("(", q)
            delim = text[q + 1:p]
            e = text.find(")" + delim + '"', p)
            i = n if e < 0 else e + len(delim) + 2
            out.append(" 0 ")
        elif c == '"' or c == "'":
            j = i + 1
            while j < n and text[j] != c:
                if text[j] == "\\":
                    j += 1
                elif text[j] == "\n":
                    break
                j += 1
            i = j + 1
            out.append(" 0 ")
        elif c.isdigit() or (c == "." and i + 1 < n and text[i + 1].isdigit()):
            # A number, with digit separators and exponents.
            j = i + 1
            while j < n and (text[j].isalnum() or text[j] in "._'" or
                             (text[j] in "+-" and text[j - 1] in "eEpP")):
                j += 1
            out.append(" 0 ")
            i = j
        elif c.isalpha() or c == "_":
            m = IDENT.match(text, i)
            out.append(m.group(0))
            i = m.end()
        else:
            out.append(c)
            i += 1
    return "".join(out), directives


TOKEN = re.compile(r"[A-Za-z_][A-Za-z_0-9]*|::|->|\S")


def tokens_of(code):
    return TOKEN.findall(code)


class FileFacts:
    def __init__(self):
        self.identifiers = set()  # named without a qualifier (and every name in a directive)
        self.qualified = set()    # (last part of the qualifier, name) of names used as q::name
        self.home = {}            # own name -> the innermost named namespace it was declared in
        self.own_anon = set()      # declared with internal linkage (anonymous namespace, static)
        self.own_external = set()  # declared at namespace scope with external linkage
        self.macros = set()
        self.solo_reasons = []
        # For names brought in by a using-declaration or defined as an alias: the declaration's text.
        # A file that makes the very same declaration gains nothing from another's.
        self.same_everywhere = {}
        self.local_operators = []  # (symbol, internal linkage) of operators declared at namespace scope
        self.pending_same = {}
        self.pending_operators = []



def skip_balanced(toks, i, open_, close):
    """toks[i] == open_; returns the index after its match."""
    depth = 0
    while i < len(toks):
        if toks[i] == open_:
            depth += 1
        elif toks[i] == close:
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1
    return i


def declared_names(decl, facts):
    """Names a namespace-scope declaration (its tokens up to its body or ';') introduces."""
    names = set()
    if not decl:
        return names
    t = list(decl)
    # Attributes and template heads.
    while t and t[0] == "[" and len(t) > 1 and t[1] == "[":
        t = t[skip_balanced(t, 0, "[", "]"):]
    while t and t[0] == "template":
        if len(t) > 1 and t[1] == "<":
            t = t[skip_balanced(t, 1, "<", ">"):]
        else:
            return names  # explicit instantiation
    if not t:
        return names
    if t[0] in ("static_assert", ";"):
        return names
    if re.fullmatch(r"[A-Z][A-Z0-9_]*", t[0]) and len(t) > 1 and t[1] == "(":
        # A macro at namespace scope may declare the names it is given.
        names.update(x for x in t if IDENT.fullmatch(x) and x not in KEYWORDS)
        return names
    if t[0] == "using":
        if len(t) > 1 and t[1] == "namespace":
            facts.solo_reasons.append("a using-directive at namespace scope")
            return names
        if len(t) > 1 and t[1] == "enum":
            facts.solo_reasons.append("a using-enum-declaration at namespace scope")
            return names
        if len(t) > 2 and t[2] == "=":
            names.add(t[1])
            facts.pending_same[t[1]] = " ".join(t)
            return names
        # using-declaration: the last name
        idents = [x for x in t[1:] if IDENT.fullmatch(x) and x not in KEYWORDS]
        if idents:
            names.add(idents[-1])
            facts.pending_same[idents[-1]] = " ".join(t)
        return names
    if t[0] == "namespace" and len(t) > 2 and t[2] == "=":
        names.add(t[1])
        facts.pending_same[t[1]] = " ".join(t)
        return names
    if t[0] == "typedef":
        idents = [x for x in t if IDENT.fullmatch(x) and x not in KEYWORDS]
        if idents:
            names.add(idents[-1])
        return names
    if "operator" in t:
        k = t.index("operator")
        if k == 0 or t[k - 1] != "::":
            sym = []
            for x in t[k + 1:]:
                if x == "(" and sym:
                    break
                sym.append(x)
            facts.pending_operators.append("".join(sym))
    if t[0] in ("struct", "class", "union", "enum") or (t[0] in ("extern", "inline") and len(t) > 1 and t[1] in ("struct", "class")):
        k = 1
        if t[0] == "enum" and k < len(t) and t[k] in ("class", "struct"):
            k += 1
        while k < len(t) and t[k] == "[":
            k = skip_balanced(t, k, "[", "]")
        if k < len(t) and IDENT.fullmatch(t[k]) and t[k] not in KEYWORDS:
            names.add(t[k])
        if k + 1 < len(t) and t[k + 1] in ("{", ":", ";", "final"):
            # A type definition; a variable of the type may follow its body (handled by the caller).
            return names
    # Functions and variables: each identifier that is not qualified and is followed by what ends a
    # declarator name, at the declaration's own depth (not inside parentheses or template arguments).
    depth = 0
    angle = 0
    for k, x in enumerate(t):
        if x in "([":
            depth += 1
            continue
        if x in ")]":
            depth -= 1
            continue
        if depth == 0 and x == "<":
            angle += 1
            continue
        if depth == 0 and x == ">" and angle > 0:
            angle -= 1
            continue
        if depth != 0 or angle != 0 or not IDENT.fullmatch(x) or x in KEYWORDS:
            # A pointer to function's name sits in its own parentheses: (*name)( or (&name)(.
            if depth == 1 and IDENT.fullmatch(x) and x not in KEYWORDS and k >= 2 and t[k - 1] in ("*", "&") and t[k - 2] == "(":
                names.add(x)
            # A structured binding's names sit in brackets: auto [a, b] = ...
            if depth == 1 and IDENT.fullmatch(x) and x not in KEYWORDS and "auto" in t[:k] and "[" in t[:k] and "(" not in t[:k]:
                names.add(x)
            continue
        if k > 0 and t[k - 1] == "::":
            continue
        nxt = t[k + 1] if k + 1 < len(t) else ";"
        if nxt in ("(", "=", ";", ",", "[", "{", ":"):
            if nxt == ":" and k + 2 < len(t) and t[k + 1] == "::":
                continue
            names.add(x)
    return names


def scan(path):
    facts = FileFacts()
    with open(path, encoding="utf-8", errors="replace") as f:
        code, directives = strip_source(f.read())
    seen_define = False
    for d in directives:
        m = re.match(r"#\s*define\s+([A-Za-z_][A-Za-z_0-9]*)", d)
        if m:
            facts.macros.add(m.group(1))
            seen_define = True
        elif re.match(r"#\s*(include|import)\b", d) and seen_define:
            facts.solo_reasons.append("a macro defined before an include")
        for ident in IDENT.findall(d):
            facts.identifiers.add(ident)
    toks = tokens_of(code)
    for k, x in enumerate(toks):
        if not IDENT.fullmatch(x):
            continue
        if k > 0 and toks[k - 1] == "::":
            q = toks[k - 2] if k > 1 and IDENT.fullmatch(toks[k - 2]) else ""
            facts.qualified.add((q, x))
        else:
            facts.identifiers.add(x)

    # Scopes: 'anon' (anonymous namespace), 'ns' (named namespace, linkage block or the file),
    # 'block' (anything else). Declarations are read at the top level of the first two.
    stack = ["ns"]
    homes = [""]  # the innermost named namespace of each open scope
    decl = []
    static_decl = False
    paren = 0
    i = 0
    while i < len(toks):
        x = toks[i]
        scope = stack[-1]
        if scope == "block":
            if x == "{":
                stack.append("block")
            elif x == "}":
                stack.pop()
            i += 1
            continue
        # At namespace scope.
        if x == "(" or x == "[":
            paren += 1
        elif x == ")" or x == "]":
            paren -= 1
        if paren > 0:
            decl.append(x)
            i += 1
            continue
        if x == "namespace" and (not decl or decl == ["inline"]):
            j = i + 1
            while j < len(toks) and toks[j] not in ("{", "=", ";"):
                j += 1
            if j < len(toks) and toks[j] == "{":
                stack.append("anon" if j == i + 1 else "ns")
                homes.append(homes[-1] if j == i + 1 else toks[j - 1])
                decl = []
                i = j + 1
                continue
        if x == "extern" and not decl and i + 2 < len(toks) and toks[i + 1] == "0" and toks[i + 2] == "{":
            stack.append(scope)  # a linkage block is transparent
            homes.append(homes[-1])
            i += 3
            continue
        if x == "}":
            # End of a namespace or linkage block; a declaration left open (a macro without ';') ends too.
            if decl and decl[0] != "__after_body":
                record(facts, declared_names(decl, facts), scope, static_decl, homes[-1])
            stack.pop()
            homes.pop()
            decl = []
            static_decl = False
            i += 1
            if not stack:
                stack, homes = ["ns"], [""]
            continue
        if x == "{":
            # A body: of a function, a class, an enum, or a braced initialiser.
            names = declared_names(decl, facts)
            is_unscoped_enum = decl[:1] == ["enum"] and (len(decl) < 2 or decl[1] not in ("class", "struct"))
            end = skip_balanced(toks, i, "{", "}")
            if is_unscoped_enum:
                body = toks[i + 1:end - 1]
                for k, y in enumerate(body):
                    if IDENT.fullmatch(y) and (k == 0 or body[k - 1] == ",") and y not in KEYWORDS:
                        names.add(y)
            record(facts, names, scope, static_decl, homes[-1])
            is_type = bool(decl) and (decl[0] in ("struct", "class", "union", "enum") or "=" in decl)
            i = end
            # After a class, enum or initialiser body the declaration may go on (variables of the type)
            # up to its ';'. After a function body it has ended.
            if is_type:
                decl = ["__after_body"]
            else:
                decl = []
                static_decl = False
            continue
        if x == ";":
            if decl and decl[0] == "__after_body":
                record(facts, declared_names(["int"] + decl[1:], facts), scope, static_decl, homes[-1])
            else:
                record(facts, declared_names(decl, facts), scope, static_decl, homes[-1])
            decl = []
            static_decl = False
            i += 1
            continue
        if x == "static" and paren == 0:
            static_decl = True
        if x in ("public", "private", "protected") and i + 1 < len(toks) and toks[i + 1] == ":":
            i += 2
            continue
        decl.append(x)
        i += 1
    return facts


def record(facts, names, scope, static_decl, home):
    local = scope == "anon" or static_decl
    for name in names:
        facts.home.setdefault(name, home)
    if local:
        facts.own_anon.update(names)
    else:
        facts.own_external.update(names)
    for name, text in facts.pending_same.items():
        facts.same_everywhere.setdefault(name, text)
    for sym in facts.pending_operators:
        # An operator of file scope is found by every later file's expressions, which name it nowhere.
        facts.local_operators.append((sym, local))
    facts.pending_same = {}
    facts.pending_operators = []


def main():
    header_list, batch_list = sys.argv[1], sys.argv[2]
    public = set()
    public_operators = set()
    with open(header_list) as f:
        for line in f:
            path = line.strip()
            if path:
                with open(path, encoding="utf-8", errors="replace") as h:
                    code, directives = strip_source(h.read())
                public.update(IDENT.findall(code))
                toks = tokens_of(code)
                for k, x in enumerate(toks):
                    if x == "operator":
                        sym = []
                        for y in toks[k + 1:]:
                            if y == "(" and sym:
                                break
                            sym.append(y)
                        public_operators.add("".join(sym))
                for d in directives:
                    public.update(IDENT.findall(d))
    cache = {}

    def facts_of(path):
        if path not in cache:
            facts = scan(path)
            for sym, local in facts.local_operators:
                if local or sym not in public_operators:
                    facts.solo_reasons.append(f"operator{sym} declared outside a class and outside the headers")
            cache[path] = facts
        return cache[path]

    apart = []
    reasons = []
    with open(batch_list) as f:
        batches = [[p for p in line.strip().split(";") if p] for line in f if line.strip()]
    for batch in batches:
        members = []
        for path in batch:
            facts = facts_of(path)
            if facts.solo_reasons:
                apart.append(path)
                reasons.append(facts.solo_reasons[0])
            else:
                members.append(path)

        def own(p):
            fc = facts_of(p)
            return fc.own_anon | (fc.own_external - public) | fc.macros

        def seen_by(a, b):
            """Names of a's own that b's text names, less those b declares the very same way."""
            fa, fb = facts_of(a), facts_of(b)
            shared = {x for x in own(a)
                      if x in fb.identifiers or (fa.home.get(x, ""), x) in fb.qualified or
                      (x in fa.macros and any(x == n for _, n in fb.qualified))}
            return {x for x in shared
                    if x not in fa.same_everywhere or fb.same_everywhere.get(x) != fa.same_everywhere[x]}

        # Set apart, one at a time, the member with the most clashes, until none is left.
        while True:
            clashes = {p: set() for p in members}
            for a in members:
                for b in members:
                    if a != b and seen_by(a, b):
                        clashes[a].add(b)
                        clashes[b].add(a)
            worst = max(members, key=lambda p: (len(clashes[p]), p), default=None)
            if worst is None or not clashes[worst]:
                break
            reasons.append("; ".join(
                f"{other}: {' '.join(sorted(seen_by(worst, other) | seen_by(other, worst)))}"
                for other in sorted(clashes[worst])))
            members.remove(worst)
            apart.append(worst)
    with open(os.path.join(os.path.dirname(os.path.abspath(batch_list)), "apart.txt"), "w") as f:
        for p, reason in zip(apart, reasons):
            f.write(f"{p}\t{reason}\n")
    for p, reason in zip(apart, reasons):
        print(p)
        if "--explain" in sys.argv:
            print(f"# {p}: {reason}", file=sys.stderr)


if __name__ == "__main__":
    main()
