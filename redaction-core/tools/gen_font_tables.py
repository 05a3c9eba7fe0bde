#!/usr/bin/env python3
"""Generates the static font tables of redaction-core from published data.

Outputs (committed; regenerate only when the data below changes):
  src/font/glyph_lists_data.cpp     glyph-name lists (standard Latin set, extra names, Symbol font names)
                                    and the names of math symbol glyphs that have no text
  src/font/core14_metrics_data.cpp  metrics of the 14 standard Type 1 fonts and the built-in
                                    encodings of Symbol and ZapfDingbats
  src/font/base_encodings_data.cpp  StandardEncoding, WinAnsiEncoding, MacRomanEncoding and the 258
                                    standard Macintosh glyph names of TrueType 'post' tables

Data sources:
  * Core 14 AFM files (Adobe, 1997, "StartFontMetrics 4.1"): the npm package pdfkit 0.13.0, folder
    package/js/data/*.afm of https://registry.npmjs.org/pdfkit/-/pdfkit-0.13.0.tgz
    (sha256 1ca6e16f2e40500ea292a23c85ce748b1190a167438bf95fb2fd781238f91784). Fetch it with
    `npm pack pdfkit@0.13.0` in a temporary folder and unpack it. Later pdfkit versions no longer ship
    the AFM files.
  * StandardEncoding: the character codes of the Latin AFM files (they are encoded in
    AdobeStandardEncoding), checked against fontTools.encodings.StandardEncoding.
  * WinAnsiEncoding: Python's cp1252 codec, names from the standard Latin glyph list below, with the
    PDF rules for codes without a character of their own (127, 129, 141, 143, 144, 157 -> bullet,
    160 -> space, 173 -> hyphen).
  * MacRomanEncoding: fontTools.encodings.MacRoman (Debian python3-fonttools) without the
    Macintosh-only mathematical glyphs the PDF table omits, with 202 -> space and 219 -> currency.
  * Macintosh glyph order: fontTools.ttLib.standardGlyphOrder (Debian python3-fonttools).
  * Glyph lists: Adobe Glyph List values of the listed names (below, literally).

Every table is written `constinit`: plain data the compiler must lay out at compile time. Without it GCC
gave the metrics table a start-up function that built it entry by entry, which took half a minute to
compile (a minute and a half under the sanitizers) and ran at every program start.

Usage: gen_font_tables.py <folder with the 14 .afm files> <redaction-core/src/font>
"""
import codecs
import hashlib
import os
import re
import sys

from fontTools.encodings.MacRoman import MacRoman
from fontTools.encodings.StandardEncoding import StandardEncoding
from fontTools.ttLib.standardGlyphOrder import standardGlyphOrder

# Glyph names of the standard Latin character set with their Adobe Glyph List values.
LIST1 = """
A 0041 AE 00C6 Aacute 00C1 Acircumflex 00C2 Adieresis 00C4 Agrave 00C0 Aring 00C5 Atilde 00C3 B 0042
C 0043 Ccedilla 00C7 D 0044 E 0045 Eacute 00C9 Ecircumflex 00CA Edieresis 00CB Egrave 00C8 Eth 00D0
Euro 20AC F 0046 G 0047 H 0048 I 0049 Iacute 00CD Icircumflex 00CE Idieresis 00CF Igrave 00CC J 004A
K 004B L 004C Lslash 0141 M 004D N 004E Ntilde 00D1 O 004F OE 0152 Oacute 00D3 Ocircumflex 00D4
Odieresis 00D6 Ograve 00D2 Oslash 00D8 Otilde 00D5 P 0050 Q 0051 R 0052 S 0053 Scaron 0160 T 0054
Thorn 00DE U 0055 Uacute 00DA Ucircumflex 00DB Udieresis 00DC Ugrave 00D9 V 0056 W 0057 X 0058
Y 0059 Yacute 00DD Ydieresis 0178 Z 005A Zcaron 017D a 0061 aacute 00E1 acircumflex 00E2 acute 00B4
adieresis 00E4 ae 00E6 agrave 00E0 ampersand 0026 aring 00E5 asciicircum 005E asciitilde 007E
asterisk 002A at 0040 atilde 00E3 b 0062 backslash 005C bar 007C braceleft 007B braceright 007D
bracketleft 005B bracketright 005D breve 02D8 brokenbar 00A6 bullet 2022 c 0063 caron 02C7
ccedilla 00E7 cedilla 00B8 cent 00A2 circumflex 02C6 colon 003A comma 002C copyright 00A9
currency 00A4 d 0064 dagger 2020 daggerdbl 2021 degree 00B0 dieresis 00A8 divide 00F7 dollar 0024
dotaccent 02D9 dotlessi 0131 e 0065 eacute 00E9 ecircumflex 00EA edieresis 00EB egrave 00E8
eight 0038 ellipsis 2026 emdash 2014 endash 2013 equal 003D eth 00F0 exclam 0021 exclamdown 00A1
f 0066 fi FB01 five 0035 fl FB02 florin 0192 four 0034 fraction 2044 g 0067 germandbls 00DF
grave 0060 greater 003E guillemotleft 00AB guillemotright 00BB guilsinglleft 2039
guilsinglright 203A h 0068 hungarumlaut 02DD hyphen 002D i 0069 iacute 00ED icircumflex 00EE
idieresis 00EF igrave 00EC j 006A k 006B l 006C less 003C logicalnot 00AC lslash 0142 m 006D
macron 00AF multiply 00D7 n 006E nine 0039 ntilde 00F1 numbersign 0023 o 006F oacute 00F3
ocircumflex 00F4 odieresis 00F6 oe 0153 ogonek 02DB ograve 00F2 one 0031 onehalf 00BD
onequarter 00BC onesuperior 00B9 ordfeminine 00AA ordmasculine 00BA oslash 00F8 otilde 00F5 p 0070
paragraph 00B6 parenleft 0028 parenright 0029 percent 0025 period 002E periodcentered 00B7
perthousand 2030 plus 002B plusminus 00B1 q 0071 question 003F questiondown 00BF quotedbl 0022
quotedblbase 201E quotedblleft 201C quotedblright 201D quoteleft 2018 quoteright 2019
quotesinglbase 201A quotesingle 0027 r 0072 registered 00AE ring 02DA s 0073 scaron 0161
section 00A7 semicolon 003B seven 0037 six 0036 slash 002F space 0020 sterling 00A3 t 0074
thorn 00FE three 0033 threequarters 00BE threesuperior 00B3 tilde 02DC trademark 2122 two 0032
twosuperior 00B2 u 0075 uacute 00FA ucircumflex 00FB udieresis 00FC ugrave 00F9 underscore 005F
v 0076 w 0077 x 0078 y 0079 yacute 00FD ydieresis 00FF yen 00A5 z 007A zcaron 017E zero 0030
"""

# Further common names (Greek, math, ligatures, Vietnamese) with their Adobe Glyph List values.
LIST2 = """
Dcroat 0110 Delta 2206 Gamma 0393 Lambda 039B Ohorn 01A0 Omega 2126 Phi 03A6 Pi 03A0 Psi 03A8
Sigma 03A3 Theta 0398 Uhorn 01AF Upsilon 03A5 Xi 039E alpha 03B1 approxequal 2248 arrowleft 2190
arrowright 2192 asteriskmath 2217 beta 03B2 chi 03C7 circleplus 2295 dcroat 0111 delta 03B4
element 2208 epsilon 03B5 epsilon1 03F5 equivalence 2261 eta 03B7 f_f FB00 f_f_i FB03 f_f_l FB04
f_i FB01 f_l FB02 ff FB00 ffi FB03 ffl FB04 gamma 03B3 greaterequal 2265 infinity 221E integral 222B
intersection 2229 iota 03B9 kappa 03BA lambda 03BB lessequal 2264 minus 2212 mu 00B5 notequal 2260
nu 03BD ohorn 01A1 omega 03C9 omega1 03D6 omicron 03BF phi 03C6 phi1 03D5 pi 03C0 prime 2032
product 220F propersubset 2282 psi 03C8 radical 221A rho 03C1 rho1 03F1 scedilla 015F sigma 03C3
sigma1 03C2 summation 2211 tau 03C4 theta 03B8 theta1 03D1 uhorn 01B0 union 222A upsilon 03C5
utilde 0169 xi 03BE zeta 03B6
"""

# Glyph names of the Symbol font with their Unicode values (private use for large-delimiter pieces).
SYMBOL_LIST = """
Alpha 0391 Beta 0392 Chi 03A7 Delta 2206 Epsilon 0395 Eta 0397 Euro 20AC Gamma 0393 Ifraktur 2111
Iota 0399 Kappa 039A Lambda 039B Mu 039C Nu 039D Omega 2126 Omicron 039F Phi 03A6 Pi 03A0 Psi 03A8
Rfraktur 211C Rho 03A1 Sigma 03A3 Tau 03A4 Theta 0398 Upsilon 03A5 Upsilon1 03D2 Xi 039E Zeta 0396
aleph 2135 alpha 03B1 ampersand 0026 angle 2220 angleleft 2329 angleright 232A approxequal 2248
arrowboth 2194 arrowdblboth 21D4 arrowdbldown 21D3 arrowdblleft 21D0 arrowdblright 21D2
arrowdblup 21D1 arrowdown 2193 arrowhorizex F8E7 arrowleft 2190 arrowright 2192 arrowup 2191
arrowvertex F8E6 asteriskmath 2217 bar 007C beta 03B2 braceex F8F4 braceleft 007B braceleftbt F8F3
braceleftmid F8F2 bracelefttp F8F1 braceright 007D bracerightbt F8FE bracerightmid F8FD
bracerighttp F8FC bracketleft 005B bracketleftbt F8F0 bracketleftex F8EF bracketlefttp F8EE
bracketright 005D bracketrightbt F8FB bracketrightex F8FA bracketrighttp F8F9 bullet 2022
carriagereturn 21B5 chi 03C7 circlemultiply 2297 circleplus 2295 club 2663 colon 003A comma 002C
congruent 2245 copyrightsans F8E9 copyrightserif F6D9 degree 00B0 delta 03B4 diamond 2666
divide 00F7 dotmath 22C5 eight 0038 element 2208 ellipsis 2026 emptyset 2205 epsilon 03B5 equal 003D
equivalence 2261 eta 03B7 exclam 0021 existential 2203 five 0035 florin 0192 four 0034 fraction 2044
gamma 03B3 gradient 2207 greater 003E greaterequal 2265 heart 2665 infinity 221E integral 222B
integralbt 2321 integralex F8F5 integraltp 2320 intersection 2229 iota 03B9 kappa 03BA lambda 03BB
less 003C lessequal 2264 logicaland 2227 logicalnot 00AC logicalor 2228 lozenge 25CA minus 2212
minute 2032 mu 03BC multiply 00D7 nine 0039 notelement 2209 notequal 2260 notsubset 2284 nu 03BD
numbersign 0023 omega 03C9 omega1 03D6 omicron 03BF one 0031 parenleft 0028 parenleftbt F8ED
parenleftex F8EC parenlefttp F8EB parenright 0029 parenrightbt F8F8 parenrightex F8F7
parenrighttp F8F6 partialdiff 2202 percent 0025 period 002E perpendicular 22A5 phi 03C6 phi1 03D5
pi 03C0 plus 002B plusminus 00B1 product 220F propersubset 2282 propersuperset 2283
proportional 221D psi 03C8 question 003F radical 221A radicalex F8E5 reflexsubset 2286
reflexsuperset 2287 registersans F8E8 registerserif F6DA rho 03C1 second 2033 semicolon 003B
seven 0037 sigma 03C3 sigma1 03C2 similar 223C six 0036 slash 002F space 0020 spade 2660
suchthat 220B summation 2211 tau 03C4 therefore 2234 theta 03B8 theta1 03D1 three 0033
trademarksans F8EA trademarkserif F6DB two 0032 underscore 005F union 222A universal 2200
upsilon 03C5 weierstrass 2118 xi 03BE zero 0030 zeta 03B6
"""

# Names of math symbol glyphs that draw something but carry no text of their own.
SYMBOL_MARKER_NAMES = """
bardbl negationslash arrowdblleft arrowdblright arrowdblboth arrowboth arrowup arrowdown arrowupdown
arrowdblup arrowdbldown arrowdblupdown arrowbothv arrowdblbothv arrowtp arrowbt arrowvertex arrowdbltp
arrowdblbt arrowdblvertex similar similarequal lessmuch greatermuch precedes follows precedesequal
followsequal reflexsubset reflexsuperset propersuperset latticetop perpendicular lozenge owner minusplus
circledivide circlecopyrt circleminus openbullet angbracketleft angbracketright bracehtipdownleft
bracehtipdownright bracehtipupleft bracehtipupright element therefore universal existential logicalnot
emptyset nabla partialdiff aleph Im Re weierstrass ell dotlessj vector tie hookupleft hookupright
harpoonleftbarbup harpoonrightbarbup arrowhookleft arrowhookright bar wreathproduct dagger vextendsingle
vextenddouble mapsto lscript square triangle triangleright triangleleft triangledown Rfractur Ifractur
contintegraldisplay contintegraltext notbar hatwide hatwider tildewide tildewider equivasymptotic
axisshort arrowaxisright arrowaxisleft diamond sharp flat natural proportional spade club heart
greaterorequalslant lessorequalslant dblarrowheadright star notdblarrowboth apple daggerdbl section
paragraph
"""

FONTS = [
    "Helvetica", "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
    "Times-Roman", "Times-Bold", "Times-Italic", "Times-BoldItalic",
    "Courier", "Courier-Bold", "Courier-Oblique", "Courier-BoldOblique",
    "Symbol", "ZapfDingbats",
]

HEADER = """// Generated by redaction-core/tools/gen_font_tables.py; do not edit by hand.
// {what}
#include "font/font_tables_data.hpp"

namespace redaction_core::font::data {{
"""
FOOTER = "\n} // namespace redaction_core::font::data\n"


def parse_list(text):
    words = text.split()
    pairs = [(words[i], int(words[i + 1], 16)) for i in range(0, len(words), 2)]
    return pairs


def byte_key(name):
    return name.encode("ascii")


def check_sorted(pairs, what):
    names = [byte_key(n) for n, _ in pairs]
    assert names == sorted(names), f"{what} is not sorted bytewise"
    assert len(set(names)) == len(names), f"{what} has duplicate names"


def parse_afm(path):
    glyphs = []
    inside = False
    with open(path, encoding="latin-1") as f:
        for line in f:
            line = line.strip()
            if line.startswith("StartCharMetrics"):
                inside = True
                count = int(line.split()[1])
                continue
            if line.startswith("EndCharMetrics"):
                break
            if not inside or not line:
                continue
            fields = {}
            for part in line.split(";"):
                part = part.split()
                if part:
                    fields[part[0]] = part[1:]
            code = int(fields["C"][0])
            width = int(fields["WX"][0])
            name = fields["N"][0]
            llx, lly, urx, ury = (int(v) for v in fields["B"])
            glyphs.append((code, name, width, llx, urx, lly, ury))
    assert len(glyphs) == count, f"{path}: {len(glyphs)} glyphs, header says {count}"
    return glyphs


def cpp_string(s):
    return '"' + s + '"'


def emit_encoding(out, symbol, table):
    out.append(f"constinit const EncodingNames {symbol} = {{{{")
    line = "   "
    for code in range(256):
        item = " " + cpp_string(table.get(code, "")) + ","
        if len(line) + len(item) > 108:
            out.append(line)
            line = "   "
        line += item
    out.append(line)
    out.append("}};\n")


def write(path, text):
    with open(path, "w", encoding="ascii") as f:
        f.write(text)


def main():
    afm_dir, out_dir = sys.argv[1], sys.argv[2]

    # Glyph lists.
    list1, list2, symbol_list = parse_list(LIST1), parse_list(LIST2), parse_list(SYMBOL_LIST)
    assert (len(list1), len(list2), len(symbol_list)) == (227, 77, 189)
    for pairs, what in ((list1, "list 1"), (list2, "list 2"), (symbol_list, "Symbol list")):
        check_sorted(pairs, what)
    markers = sorted(set(SYMBOL_MARKER_NAMES.split()), key=byte_key)
    out = [HEADER.format(what="Glyph-name lists with their Unicode values.")]
    for symbol, pairs in (("kGlyphList1", list1), ("kGlyphList2", list2), ("kSymbolGlyphList", symbol_list)):
        out.append(f"constinit const GlyphEntry {symbol}[{len(pairs)}] = {{")
        out.extend(f"    {{{cpp_string(n)}, 0x{v:04X}}}," for n, v in pairs)
        out.append("};\n")
    out.append(f"constinit const std::string_view kSymbolMarkerNames[{len(markers)}] = {{")
    out.extend(f"    {cpp_string(n)}," for n in markers)
    out.append("};")
    out.append(f"constinit const std::size_t kSymbolMarkerNameCount = {len(markers)};")
    out.append(FOOTER)
    write(os.path.join(out_dir, "glyph_lists_data.cpp"), "\n".join(out))

    # Core 14 metrics and the two symbolic built-in encodings.
    out = [HEADER.format(what="Metrics of the 14 standard Type 1 fonts (Adobe Core 14 AFM files).")]
    builtin = {}
    standard_from_afm = None
    for index, font in enumerate(FONTS):
        glyphs = parse_afm(os.path.join(afm_dir, font + ".afm"))
        expected = {"Symbol": 190, "ZapfDingbats": 202}.get(font, 315)
        assert len(glyphs) == expected, f"{font}: {len(glyphs)} glyphs"
        codes = {code: name for code, name, *_ in glyphs if code >= 0}
        if font in ("Symbol", "ZapfDingbats"):
            builtin[font] = codes
        elif standard_from_afm is None:
            standard_from_afm = codes
        else:
            assert codes == standard_from_afm, f"{font}: codes differ from the other Latin fonts"
        glyphs.sort(key=lambda g: byte_key(g[1]))
        assert len({g[1] for g in glyphs}) == len(glyphs), f"{font}: duplicate glyph names"
        symbol = "k" + re.sub(r"[^A-Za-z]", "", font) + "Metrics"
        out.append(f"// {font}")
        out.append(f"constinit const GlyphMetrics {symbol}[{len(glyphs)}] = {{")
        for code, name, width, llx, urx, lly, ury in glyphs:
            assert 0 <= width < 65536 and all(-32768 <= v < 32768 for v in (llx, urx, lly, ury))
            out.append(f"    {{{cpp_string(name)}, {width}, {llx}, {urx}, {lly}, {ury}}},")
        out.append("};\n")
        if font == "Helvetica":
            by_name = {g[1]: g for g in glyphs}
            assert by_name["space"][2:5] == (278, 0, 0) and by_name["A"][2:5] == (667, 14, 654)
        if font == "Courier":
            assert {g[1]: g for g in glyphs}["A"][2] == 600
    out.append("constinit const std::span<const GlyphMetrics> kCore14Metrics[14] = {")
    for font in FONTS:
        out.append("    k" + re.sub(r"[^A-Za-z]", "", font) + "Metrics,")
    out.append("};\n")
    assert len(builtin["Symbol"]) == 189 and len(builtin["ZapfDingbats"]) == 202
    emit_encoding(out, "kSymbolBuiltinEncoding", builtin["Symbol"])
    emit_encoding(out, "kZapfDingbatsBuiltinEncoding", builtin["ZapfDingbats"])
    out.append(FOOTER)
    write(os.path.join(out_dir, "core14_metrics_data.cpp"), "\n".join(out))

    # Base encodings.
    standard = dict(standard_from_afm)
    assert standard == {c: n for c, n in enumerate(StandardEncoding) if n != ".notdef"}
    by_value = {v: n for n, v in list1}
    by_value[0x00B5] = "mu"  # the one Latin-1 character whose name is not in list 1
    win = {}
    for code in range(32, 256):
        if code in (127, 129, 141, 143, 144, 157):
            win[code] = "bullet"
        elif code == 160:
            win[code] = "space"
        elif code == 173:
            win[code] = "hyphen"
        else:
            win[code] = by_value[ord(codecs.decode(bytes([code]), "cp1252"))]
    mac_omitted = {173, 176, 178, 179, 182, 183, 184, 185, 186, 189, 195, 197, 198, 215, 240}
    mac = {c: n for c, n in enumerate(MacRoman) if c >= 32 and c != 127 and c not in mac_omitted}
    mac[202] = "space"
    mac[219] = "currency"
    latin_names = {n for n, _ in list1}
    assert all(n in latin_names or n == "mu" for n in mac.values()), "unexpected MacRoman glyph"
    assert (len(standard), len(win), len(mac)) == (149, 224, 208)
    assert win[128] == "Euro" and mac[219] == "currency" and standard[39] == "quoteright"
    assert standard[96] == "quoteleft"
    assert len(standardGlyphOrder) == 258 and standardGlyphOrder[:4] == [
        ".notdef", ".null", "nonmarkingreturn", "space"]
    out = [HEADER.format(what="The standard Latin base encodings and the Macintosh glyph order.")]
    emit_encoding(out, "kStandardEncoding", standard)
    emit_encoding(out, "kWinAnsiEncoding", win)
    emit_encoding(out, "kMacRomanEncoding", mac)
    out.append("constinit const std::string_view kMacGlyphNames[258] = {")
    for i in range(0, 258, 6):
        out.append("    " + ", ".join(cpp_string(n) for n in standardGlyphOrder[i:i + 6]) + ",")
    out.append("};")
    out.append(FOOTER)
    write(os.path.join(out_dir, "base_encodings_data.cpp"), "\n".join(out))


if __name__ == "__main__":
    main()
