// Personal-data detection in page text: the desktop's patterns of the shared pattern file (compiled into
// the program at build time), the six checksum validators, values hidden behind invisible characters, and
// values glued together without a separator. Matches never overlap; offsets are UTF-16 positions.
import { PII_PATTERNS_TEXT } from "./piiPatternFile";

export interface PiiDetection {
  label: string;
  value: string;
  start: number;
  end: number;
}

interface PatternFile {
  kinds: {
    kind: string;
    label: string;
    checksum?: string;
    autoRedact: boolean;
    surfaces?: string[];
    patterns: { re: string; flags?: string; surfaces?: string[] }[];
  }[];
}

export interface UsedPattern {
  priority: number;
  kind: string;
  label: string;
  source: string;
  flags: string;
  detected: boolean; // searched by "Redact personal info"
  validate: (digits: string) => boolean;
}

const digitsOf = (s: string) => s.replace(/\D/g, "").split("").map(Number);

export function luhn(text: string): boolean {
  const d = digitsOf(text);
  if (d.length === 0) return false;
  let sum = 0;
  for (let i = 0; i < d.length; i++) {
    let v = d[d.length - 1 - i];
    if (i % 2 === 1) {
      v *= 2;
      if (v > 9) v -= 9;
    }
    sum += v;
  }
  return sum % 10 === 0;
}

const weighted = (d: number[], w: number[]) => w.reduce((s, x, i) => s + x * d[i], 0);

export const VALIDATORS: Record<string, (text: string) => boolean> = {
  luhn,
  tfn: (t) => {
    const d = digitsOf(t);
    return d.length === 9 && weighted(d, [1, 4, 3, 7, 5, 8, 6, 9, 10]) % 11 === 0;
  },
  abn: (t) => {
    const d = digitsOf(t);
    if (d.length !== 11) return false;
    d[0] -= 1;
    return weighted(d, [10, 1, 3, 5, 7, 9, 11, 13, 15, 17, 19]) % 89 === 0;
  },
  acn: (t) => {
    const d = digitsOf(t);
    return d.length === 9 && (10 - (weighted(d, [8, 7, 6, 5, 4, 3, 2, 1]) % 10)) % 10 === d[8];
  },
  medicare: (t) => {
    const d = digitsOf(t);
    return (d.length === 10 || d.length === 11) && d[0] >= 2 && d[0] <= 6 && weighted(d, [1, 3, 7, 9, 1, 3, 7, 9]) % 10 === d[8];
  },
  ihi: (t) => {
    const s = t.replace(/\D/g, "");
    return s.length === 16 && s.startsWith("800360") && luhn(s);
  },
};

const forDesktop = (surfaces?: string[]) => surfaces === undefined || surfaces.includes("desktop");

export function buildPatternTable(text: string): UsedPattern[] {
  const file = JSON.parse(text) as PatternFile;
  const used: UsedPattern[] = [];
  for (const k of file.kinds) {
    if (!forDesktop(k.surfaces)) continue;
    let validate: (digits: string) => boolean = () => true;
    if (k.checksum !== undefined) {
      const v = VALIDATORS[k.checksum];
      if (!v) throw new Error(`pii-patterns.json: unknown checksum '${k.checksum}' for kind '${k.kind}'`);
      validate = v;
    }
    for (const p of k.patterns) {
      if (!forDesktop(p.surfaces)) continue;
      used.push({
        priority: used.length,
        kind: k.kind,
        label: k.label,
        source: p.re,
        flags: p.flags ?? "",
        detected: k.autoRedact,
        validate,
      });
    }
  }
  return used;
}

export const PII_PATTERNS: readonly UsedPattern[] = buildPatternTable(PII_PATTERNS_TEXT);

const INVISIBLE = /[\p{Cf}\p{Default_Ignorable_Code_Point}]/u;

interface Candidate extends PiiDetection {
  priority: number;
  origin: 0 | 1; // 0 raw, 1 found in the cleaned text
}

function allMatches(text: string, p: UsedPattern): { start: number; end: number; value: string }[] {
  const re = new RegExp(p.source, p.flags + "g");
  const out: { start: number; end: number; value: string }[] = [];
  for (let m = re.exec(text); m; m = re.exec(text)) {
    if (m[0].length === 0) {
      re.lastIndex++;
      continue;
    }
    out.push({ start: m.index, end: m.index + m[0].length, value: m[0] });
  }
  return out;
}

const overlaps = (a: { start: number; end: number }, b: { start: number; end: number }) => a.start < b.end && b.start < a.end;

const wholeMatch = (p: UsedPattern, piece: string) => new RegExp(`^(?:${p.source})$`, p.flags).test(piece);

// The number of separate groups among the given spans (overlapping spans count as one group).
function groupCount(spans: { start: number; end: number }[]): number {
  const sorted = [...spans].sort((a, b) => a.start - b.start);
  let groups = 0;
  let reach = -1;
  for (const s of sorted) {
    if (s.start >= reach) groups++;
    reach = Math.max(reach, s.end);
  }
  return groups;
}

const TLDS = ["info", "com", "org", "net", "edu", "gov", "mil", "int", "biz", "app", "dev", "io", "co", "uk", "au", "nz", "ca", "us", "de", "fr", "jp", "in", "sg", "eu", "ie", "me", "ai"];

function splitGluedEmails(text: string, candidates: Candidate[], emailPattern: UsedPattern): Candidate[] {
  const emails = candidates.filter((c) => c.label === emailPattern.label).sort((a, b) => a.start - b.start);
  let result = candidates;
  let handledEnd = -1;
  const seenStarts = new Set<number>();
  for (const e of emails) {
    if (text[e.end] !== "@" || seenStarts.has(e.start) || e.start < handledEnd) continue;
    seenStarts.add(e.start);
    const sticky = new RegExp(emailPattern.source, emailPattern.flags + "y");
    const pieces: { start: number; end: number }[] = [];
    let pos = e.start;
    let normal = false;
    for (let step = 0; step < 4; step++) {
      sticky.lastIndex = pos;
      const m = sticky.exec(text);
      if (!m) break;
      const end = pos + m[0].length;
      if (text[end] !== "@") {
        pieces.push({ start: pos, end });
        normal = true;
        break;
      }
      const dot = m[0].lastIndexOf(".");
      const tail = m[0].slice(dot + 1).toLowerCase();
      if (TLDS.includes(tail)) break;
      const tld = TLDS.find((t) => tail.startsWith(t) && tail.length > t.length);
      if (!tld) break;
      const cut = pos + dot + 1 + tld.length;
      pieces.push({ start: pos, end: cut });
      pos = cut;
    }
    let spans = pieces;
    if (!normal) {
      let end = e.start;
      while (end < text.length && /[A-Za-z0-9._%+@-]/.test(text[end])) end++;
      while (end > e.start && /[.-]/.test(text[end - 1])) end--;
      spans = [{ start: e.start, end }];
    }
    if (spans.length === 0) continue;
    const span = { start: spans[0].start, end: spans[spans.length - 1].end };
    handledEnd = span.end;
    result = result.filter((c) => !(c.label === emailPattern.label && overlaps(c, span)));
    for (const s of spans)
      result.push({ label: emailPattern.label, value: text.slice(s.start, s.end), start: s.start, end: s.end, priority: emailPattern.priority, origin: 0 });
  }
  return result;
}

const GLUED_PIECES: { label: string; piece: string }[] = [
  { label: "SSN", piece: "\\d{3}-\\d{2}-\\d{4}" },
  { label: "TFN", piece: "\\d{3} \\d{3} \\d{3}" },
  { label: "card", piece: "3[47]\\d{2}[- ]?\\d{6}[- ]?\\d{5}" },
];

export function detectPersonalData(text: string, table: readonly UsedPattern[] = PII_PATTERNS): PiiDetection[] {
  const used = table.filter((p) => p.detected);
  // The text without invisible characters, with each cleaned unit's position in the text.
  let cleaned = "";
  const at: number[] = [];
  for (let i = 0; i < text.length; ) {
    const ch = String.fromCodePoint(text.codePointAt(i)!);
    if (!INVISIBLE.test(ch)) {
      cleaned += ch;
      for (let k = 0; k < ch.length; k++) at.push(i + k);
    }
    i += ch.length;
  }
  const raw: Candidate[] = [];
  const fromCleaned: Candidate[] = [];
  for (const p of used) {
    for (const m of allMatches(text, p))
      if (p.validate(m.value)) raw.push({ label: p.label, ...m, priority: p.priority, origin: 0 });
    if (cleaned === text) continue;
    for (const m of allMatches(cleaned, p)) {
      if (!p.validate(m.value)) continue;
      let start = at[m.start];
      let end = at[m.end - 1] + 1;
      while (start > 0) {
        const cp = text.codePointAt(start - 1)!;
        const back = cp >= 0xdc00 && cp <= 0xdfff && start >= 2 ? 2 : 1;
        if (!INVISIBLE.test(String.fromCodePoint(text.codePointAt(start - back)!))) break;
        start -= back;
      }
      while (end < text.length) {
        const ch = String.fromCodePoint(text.codePointAt(end)!);
        if (!INVISIBLE.test(ch)) break;
        end += ch.length;
      }
      fromCleaned.push({ label: p.label, value: m.value, start, end, priority: p.priority, origin: 1 });
    }
  }
  let candidates: Candidate[] = [...raw];
  for (const c of fromCleaned) if (groupCount(raw.filter((r) => overlaps(r, c))) < 2) candidates.push(c);

  const cardPatterns = used.filter((p) => p.label === "card");
  const card16 = cardPatterns[0];
  // Glued 16-digit cards.
  for (const run of text.matchAll(/\d+/g)) {
    if (!card16 || (run[0].length !== 32 && run[0].length !== 48)) continue;
    const pieces = run[0].match(/\d{16}/g)!;
    if (!pieces.every(luhn)) continue;
    pieces.forEach((piece, i) => {
      const start = run.index! + 16 * i;
      candidates.push({ label: card16.label, value: piece, start, end: start + 16, priority: card16.priority, origin: 0 });
    });
  }
  // Glued repeats of one shape.
  for (const g of GLUED_PIECES) {
    const shaped = used.filter((p) => p.label === g.label);
    if (shaped.length === 0) continue;
    for (const run of text.matchAll(new RegExp(`\\b(?:${g.piece}){2,3}\\b`, "g"))) {
      const one = new RegExp(g.piece, "y");
      const pieces: { start: number; value: string }[] = [];
      let pos = 0;
      while (pos < run[0].length) {
        one.lastIndex = pos;
        const m = one.exec(run[0]);
        if (!m || m[0].length === 0) break;
        pieces.push({ start: run.index! + pos, value: m[0] });
        pos += m[0].length;
      }
      if (pos !== run[0].length || pieces.length < 2) continue;
      for (const piece of pieces) {
        const p = shaped.find((x) => wholeMatch(x, piece.value) && x.validate(piece.value));
        if (p) candidates.push({ label: p.label, value: piece.value, start: piece.start, end: piece.start + piece.value.length, priority: p.priority, origin: 0 });
      }
    }
  }
  // Glued cards of mixed lengths.
  for (const run of text.matchAll(/\b\d{28,48}\b/g)) {
    const digits = run[0];
    const ways: number[][] = [];
    for (const a of [14, 15, 16])
      for (const b of [14, 15, 16]) {
        if (a + b === digits.length) ways.push([a, b]);
        for (const c of [14, 15, 16]) if (a + b + c === digits.length) ways.push([a, b, c]);
      }
    const valid = ways
      .map((way) => {
        let pos = 0;
        const parts = way.map((len) => {
          const value = digits.slice(pos, pos + len);
          const start = run.index! + pos;
          pos += len;
          const p = cardPatterns.find((x) => wholeMatch(x, value));
          return p && luhn(value) ? { value, start, priority: p.priority } : null;
        });
        return parts.every((x) => x !== null) ? (parts as { value: string; start: number; priority: number }[]) : null;
      })
      .filter((w) => w !== null);
    if (valid.length !== 1) continue;
    const parts = valid[0]!;
    const lengths = new Set(parts.map((x) => x.value.length));
    if (lengths.size === 1 && !lengths.has(14)) continue;
    for (const x of parts)
      candidates.push({ label: card16!.label, value: x.value, start: x.start, end: x.start + x.value.length, priority: x.priority, origin: 0 });
  }
  const email = used.find((p) => p.kind === "email");
  if (email) candidates = splitGluedEmails(text, candidates, email);

  candidates.sort(
    (a, b) => b.end - b.start - (a.end - a.start) || a.priority - b.priority || a.origin - b.origin || a.start - b.start,
  );
  const kept: Candidate[] = [];
  for (const c of candidates) if (!kept.some((k) => overlaps(k, c))) kept.push(c);
  return kept.sort((a, b) => a.start - b.start).map(({ label, value, start, end }) => ({ label, value, start, end }));
}
