import type { TermRegexFind } from "../../src/editor/text/regexSearch";

// A stand-in for the native search: every leftmost match of each term in JavaScript's engine (enough
// for the ASCII patterns used here), excused when inside a given span.
export const jsRegexFind: TermRegexFind = async (terms, pages, excused) => {
  const hits: unknown[] = [];
  pages.forEach((text, page) =>
    terms.forEach((t, term) => {
      const re = new RegExp(t.pattern, t.case_sensitive ? "g" : "gi");
      for (const m of text.matchAll(re)) {
        const start = m.index!;
        const end = start + m[0].length;
        const spans = excused?.[page] ?? [];
        hits.push({ term, page, start_utf16: start, end_utf16: end, excused: spans.some((s) => s.start_utf16 <= start && end <= s.end_utf16) });
      }
    }),
  );
  return hits;
};
