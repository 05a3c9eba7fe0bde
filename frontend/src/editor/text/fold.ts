// How a search reads a character: curly and straight quotes alike, dashes of every length as a hyphen,
// compatibility forms (full-width letters, ligatures) as their letters, invisible format characters as
// nothing and, where asked, accented letters as plain ones (as browsers' find does).
const QUOTE = /[\u2018\u2019\u201a\u201b\u2032\u02bc\u02b9\u0060\u00b4\uff07]/u;
const DOUBLE_QUOTE = /[\u201c\u201d\u201e\u201f\u2033\u02ba\uff02]/u;
const DASH = /[\u00ad\u2010\u2011\u2012\u2013\u2014\u2015\u2212\ufe58\ufe63\uff0d]/u;
const INVISIBLE = /^[\p{Cf}\p{Default_Ignorable_Code_Point}]$/u;
const MARK = /\p{M}/gu;
const REGEX_SYNTAX = /[.*+?^${}()|[\]\\]/;

// Letters readers' search reads as others when case does not matter, beyond their compatibility forms: the
// sharp s as "ss" (full case folding: "Weiß", "WEISS" and "WEIẞ" alike) and the Unicode small capitals as
// their letters ("Sᴍɪᴛʜ"). Letters of other scripts that only look like Latin ones (Cyrillic "С", Greek
// "Η") are not folded: readers' search does not take them for Latin letters either.
const CASELESS: Readonly<Record<string, string>> = {
  "\u00df": "ss",
  "\u1e9e": "ss",
  "\u1d00": "a",
  "\u0299": "b",
  "\u1d04": "c",
  "\u1d05": "d",
  "\u1d07": "e",
  "\ua730": "f",
  "\u0262": "g",
  "\u029c": "h",
  "\u026a": "i",
  "\u1d0a": "j",
  "\u1d0b": "k",
  "\u029f": "l",
  "\u1d0d": "m",
  "\u0274": "n",
  "\u1d0f": "o",
  "\u1d18": "p",
  "\ua7af": "q",
  "\u0280": "r",
  "\ua731": "s",
  "\u1d1b": "t",
  "\u1d1c": "u",
  "\u1d20": "v",
  "\u1d21": "w",
  "\u028f": "y",
  "\u1d22": "z",
};

// One code point as the search reads it: quotes and dashes as their plain forms, compatibility forms
// (NFKC) as their letters, and with `accents` false (case does not matter) every accent taken off and the
// letters above read as their plain ones.
export function foldCodePoint(ch: string, accents: boolean): string {
  const unit = ch.charCodeAt(0);
  if (unit < 0x7f && unit !== 0x60) return ch; // plain ASCII reads as itself
  if (QUOTE.test(ch)) return "'";
  if (DOUBLE_QUOTE.test(ch)) return '"';
  if (ch === "\u00ad") return "";
  if (DASH.test(ch)) return "-";
  if (INVISIBLE.test(ch)) return "";
  if (!accents && CASELESS[ch] !== undefined) return CASELESS[ch];
  const compatible = ch.normalize("NFKC");
  return accents ? compatible : compatible.normalize("NFD").replace(MARK, "").normalize("NFC");
}

// A text folded code point by code point (a query, a term or a matched value).
export function foldText(text: string, accents: boolean): string {
  let out = "";
  for (const ch of text) out += foldCodePoint(ch, accents);
  return out;
}

// A pattern folded where that keeps its syntax: a character whose folded form would be read as syntax
// (a full-width asterisk) stays as it is, and an escaped one keeps its escape.
export function foldPattern(pattern: string, accents: boolean): string {
  let out = "";
  let escaped = false;
  for (const ch of pattern) {
    if (escaped || ch === "\\") {
      escaped = !escaped && ch === "\\";
      out += ch;
      continue;
    }
    const folded = foldCodePoint(ch, accents);
    out += [...folded].some((c) => REGEX_SYNTAX.test(c)) && !REGEX_SYNTAX.test(ch) ? ch : folded;
  }
  return out;
}

// A term equals a matched value, read the way the search reads both.
export function foldedEquals(term: string, value: string, caseSensitive: boolean): boolean {
  const accents = caseSensitive;
  const a = foldText(term, accents).replace(/\s+/gu, " ");
  const b = foldText(value, accents).replace(/\s+/gu, " ");
  return caseSensitive ? a === b : a.toLowerCase() === b.toLowerCase();
}
