// An HTML body as plain text: no element is rendered and nothing is fetched; script, style, head and title
// elements vanish with their content, block ends become line breaks, every other tag is dropped and
// character references are decoded. Every step is a single pass over the text, so hostile markup (thousands
// of unclosed tags) costs linear time.

const DROPPED_ELEMENTS = ["script", "style", "head", "title"];
const BREAK_END_TAGS = new Set([
  "p", "div", "tr", "li", "h1", "h2", "h3", "h4", "h5", "h6",
  "blockquote", "ul", "ol", "table", "section", "article", "header", "footer",
]);

// The character after a tag name that ends it ("<scripts>" is not a script element).
const endsName = (c: string | undefined) => c === undefined || c === ">" || c === "/" || /\s/.test(c);

// Replaces each dropped element, from its start tag up to the first matching end tag, by a space. A start
// tag without an end tag is left for the tag removal.
function dropElements(html: string): string {
  const lower = html.toLowerCase();
  const unclosed = new Set<string>();
  let out = "";
  let copied = 0;
  let i = lower.indexOf("<");
  while (i >= 0) {
    let next = i + 1;
    const name = DROPPED_ELEMENTS.find((n) => !unclosed.has(n) && lower.startsWith(n, i + 1) && endsName(lower[i + 1 + n.length]));
    if (name) {
      const close = lower.indexOf(">", i);
      if (close < 0) break;
      const end = findEndTag(lower, name, close + 1);
      if (end) {
        out += html.slice(copied, i) + " ";
        copied = next = end;
      } else {
        // No later start tag of this element can find an end tag either.
        unclosed.add(name);
      }
    }
    i = lower.indexOf("<", next);
  }
  return out + html.slice(copied);
}

// The index just after the first "</name ... >" at or after from, or null.
function findEndTag(lower: string, name: string, from: number): number | null {
  let j = lower.indexOf("</" + name, from);
  while (j >= 0) {
    if (endsName(lower[j + 2 + name.length])) {
      const close = lower.indexOf(">", j);
      return close < 0 ? null : close + 1;
    }
    j = lower.indexOf("</" + name, j + 1);
  }
  return null;
}

// A tag starts with "<" and a letter, "/", "!" or "?" (as a browser reads it, so "a < b" stays text) and
// runs to the next ">". br tags and the end tags of block elements become line feeds; other tags vanish.
function replaceTags(html: string): string {
  let out = "";
  let copied = 0;
  let i = html.indexOf("<");
  while (i >= 0) {
    if (!/[A-Za-z/!?]/.test(html[i + 1] ?? "")) {
      i = html.indexOf("<", i + 1);
      continue;
    }
    const close = html.indexOf(">", i);
    if (close < 0) break;
    const tag = html.slice(i + 1, close).toLowerCase();
    out += html.slice(copied, i) + (tagBreaks(tag) ? "\n" : "");
    copied = close + 1;
    i = html.indexOf("<", copied);
  }
  return out + html.slice(copied);
}

function tagBreaks(tag: string): boolean {
  if (/^br(\s[^]*)?\/?\s*$/.test(tag)) return true;
  const end = /^\/([a-z0-9]+)\s*$/.exec(tag);
  return end !== null && BREAK_END_TAGS.has(end[1]);
}

const LATIN1_LETTERS: Record<string, number> = {
  agrave: 0xe0, aacute: 0xe1, acirc: 0xe2, atilde: 0xe3, auml: 0xe4, aring: 0xe5, aelig: 0xe6, ccedil: 0xe7,
  egrave: 0xe8, eacute: 0xe9, ecirc: 0xea, euml: 0xeb, igrave: 0xec, iacute: 0xed, icirc: 0xee, iuml: 0xef,
  ntilde: 0xf1, ograve: 0xf2, oacute: 0xf3, ocirc: 0xf4, otilde: 0xf5, ouml: 0xf6, oslash: 0xf8,
  ugrave: 0xf9, uacute: 0xfa, ucirc: 0xfb, uuml: 0xfc, yacute: 0xfd, yuml: 0xff, szlig: 0xdf,
};

const NAMED: Record<string, string> = {
  amp: "&", lt: "<", gt: ">", quot: '"', apos: "'", nbsp: " ", copy: "©", reg: "®", trade: "™", deg: "°",
  euro: "€", pound: "£", cent: "¢", yen: "¥", sect: "§", middot: "·", bull: "•", hellip: "…", mdash: "—",
  ndash: "–", rsquo: "’", lsquo: "‘", rdquo: "”", ldquo: "“", laquo: "«", raquo: "»",
};
for (const [name, code] of Object.entries(LATIN1_LETTERS)) {
  NAMED[name] = String.fromCodePoint(code);
  // The capitals are the lower-case letter's code point less 0x20 (ÿ and ß have none).
  if (name !== "yuml" && name !== "szlig") {
    const capital = name === "aelig" ? "AElig" : name[0].toUpperCase() + name.slice(1);
    NAMED[capital] = String.fromCodePoint(code - 0x20);
  }
}

// A numeric reference's character, or null when the number is no character that can be drawn: beyond
// U+10FFFF, a surrogate, or NUL (those references stay as written).
function codePointText(digits: string, radix: 10 | 16): string | null {
  const value = parseInt(digits, radix);
  if (!Number.isSafeInteger(value) || value < 1 || value > 0x10ffff) return null;
  if (value >= 0xd800 && value <= 0xdfff) return null;
  return String.fromCodePoint(value);
}

export function decodeReferences(text: string): string {
  return text.replace(/&(#[0-9]+|#[xX][0-9A-Za-z]+|[A-Za-z][A-Za-z0-9]*);/g, (whole, body: string) => {
    if (body[0] !== "#") {
      const named = Object.hasOwn(NAMED, body) ? NAMED[body] : Object.hasOwn(NAMED, body.toLowerCase()) ? NAMED[body.toLowerCase()] : undefined;
      return named ?? whole;
    }
    const hex = body[1] === "x" || body[1] === "X";
    const digits = hex ? body.slice(2) : body.slice(1);
    if (hex && !/^[0-9A-Fa-f]+$/.test(digits)) return whole;
    return codePointText(digits, hex ? 16 : 10) ?? whole;
  });
}

export function htmlToText(html: string): string {
  const text = decodeReferences(replaceTags(dropElements(html)));
  return text
    .replace(/\r\n?/g, "\n")
    .replace(/[ \t\f\v]+/g, " ")
    .split("\n")
    .map((line) => line.trim())
    .join("\n")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
}
