// The find bar: the query with its three options, the counter and stepping, the notes under it, and the
// search over the open document 180 ms after the last change (a newer search makes an older one's answer
// void). Replace all's road is the export road's; the bar shows its count.
import { useEffect, useRef, useState } from "react";
import type { Rect } from "../../shell/documents/model";
import { openForFind } from "../viewer/pdf";
import { findInDocument, findPageTexts, readPageTexts, type SearchResult, type TextMatch } from "../text/findInDocument";
import { findIndexOf } from "../../ocr/scanController";
import type { MatchOptions } from "../text/matcher";
import { findTexts, stepActive, textMatches } from "./findReplace";

export const FIND_DELAY_MS = 180;

export interface FindHighlights {
  // Per page (0-based): the match boxes, the active match's first box marked.
  byPage: Map<number, { rect: Rect; active: boolean }[]>;
  activePage: number | null;
}

export function highlightsOf(matches: readonly TextMatch[], active: number): FindHighlights {
  const byPage = new Map<number, { rect: Rect; active: boolean }[]>();
  matches.forEach((m, i) =>
    [{ page: m.page, rects: m.rects }, ...(m.more ?? [])].forEach((piece, n) =>
      piece.rects.forEach((rect, k) => {
        const list = byPage.get(piece.page) ?? [];
        list.push({ rect, active: i === active && n === 0 && k === 0 });
        byPage.set(piece.page, list);
      }),
    ),
  );
  return { byPage, activePage: matches[active]?.page ?? null };
}

export interface FindBarProps {
  bytes: Uint8Array;
  onClose(): void;
  onHighlights(h: FindHighlights | null): void;
  // The bar's commands for the window's menu and shortcuts.
  register(commands: { step(delta: 1 | -1): void; focus(): void; hasMatches(): boolean } | null): void;
  // A query put into the field from outside (each new object fills it again).
  fill?: { text: string } | null;
  // Replace all through the export road; the bar waits for it, disabled while the editor is busy.
  onReplaceAll?(query: string, options: MatchOptions, replacement: string, found: SearchResult): Promise<void>;
  busy?: boolean;
}

export function FindBar({ bytes, onClose, onHighlights, register, fill, onReplaceAll, busy = false }: FindBarProps) {
  const [query, setQuery] = useState("");
  const [options, setOptions] = useState({ caseSensitive: false, wholeWord: false, regex: false });
  const [result, setResult] = useState<SearchResult | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [active, setActive] = useState(0);
  const [replacement, setReplacement] = useState("");
  const [replacing, setReplacing] = useState(false);
  const field = useRef<HTMLInputElement>(null);
  const run = useRef(0);

  // The page texts are read once per document, from the moment the bar opens, and every search reuses them.
  useEffect(() => {
    void readPageTexts(openForFind, bytes, findPageTexts);
  }, [bytes]);

  useEffect(() => {
    const mine = ++run.current;
    if (query === "") {
      setResult(null);
      setError(null);
      return;
    }
    const timer = window.setTimeout(() => {
      const searchOptions = { regex: options.regex, wholeWord: options.wholeWord, caseSensitive: options.caseSensitive };
      // Recognised words of scanned pages join where the page has no text of its own.
      findInDocument(openForFind, bytes, query, searchOptions, findIndexOf(bytes), undefined, findPageTexts).then(
        (r) => {
          if (run.current !== mine) return;
          setResult(r);
          setError(r.error ?? null);
          setActive(0);
        },
        (e: unknown) => {
          if (run.current !== mine) return;
          setResult(null);
          setError(e instanceof Error ? e.message : String(e));
        },
      );
    }, FIND_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, [bytes, query, options]);

  const matches = result?.matches ?? [];
  const count = matches.length;
  useEffect(() => {
    onHighlights(count > 0 ? highlightsOf(matches, active) : null);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [result, active]);
  useEffect(() => () => onHighlights(null), [onHighlights]);

  useEffect(() => {
    register({
      step: (delta) => setActive((a) => stepActive(a, count, delta)),
      focus: () => field.current?.focus(),
      hasMatches: () => count > 0,
    });
    return () => register(null);
  }, [register, count]);
  useEffect(() => field.current?.focus(), []);
  useEffect(() => {
    if (!fill) return;
    setQuery(fill.text);
    field.current?.focus();
  }, [fill]);

  const ocr = matches.filter((m) => m.source === "ocr").length;
  const replaceable = result ? textMatches(result).length : 0;
  const note = findTexts.note(result?.skippedPages.length ?? 0, ocr);
  const toggle = (key: keyof typeof options) => setOptions((o) => ({ ...o, [key]: !o[key] }));

  return (
    <div className="find-bar" role="search">
      <div className="find-row">
        <input
          ref={field}
          type="text"
          placeholder={findTexts.placeholder}
          aria-label="Find"
          value={query}
          onChange={(e) => setQuery(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              setActive((a) => stepActive(a, count, e.shiftKey ? -1 : 1));
            } else if (e.key === "Escape") {
              e.preventDefault();
              onClose();
            }
          }}
        />
        <span className="find-counter" data-testid="find-counter">
          {findTexts.counter(active, count)}
        </span>
        <button type="button" title="Previous (Shift+Enter)" disabled={count === 0} onClick={() => setActive((a) => stepActive(a, count, -1))}>
          ↑
        </button>
        <button type="button" title="Next (Enter)" disabled={count === 0} onClick={() => setActive((a) => stepActive(a, count, 1))}>
          ↓
        </button>
        <button type="button" title="Match case" aria-pressed={options.caseSensitive} onClick={() => toggle("caseSensitive")}>
          Aa
        </button>
        <button type="button" title="Whole word" aria-pressed={options.wholeWord} onClick={() => toggle("wholeWord")}>
          W
        </button>
        <button type="button" title="Regular expression" aria-pressed={options.regex} onClick={() => toggle("regex")}>
          .*
        </button>
        <button type="button" title="Close find" onClick={onClose}>
          ✕
        </button>
      </div>
      <div className="find-row">
        <input type="text" placeholder="Replace with…" aria-label="Replace with" value={replacement} onChange={(e) => setReplacement(e.target.value)} />
        <button
          type="button"
          disabled={replaceable === 0 || replacing || busy || !onReplaceAll}
          title="Remove every born-digital match through the verified redaction engine, then stamp the replacement (OCR-recovered matches are search-only)"
          onClick={() => {
            if (!result || !onReplaceAll) return;
            setReplacing(true);
            onReplaceAll(query, options, replacement, result).finally(() => setReplacing(false));
          }}
        >
          {findTexts.replaceAll(replaceable, replacing)}
        </button>
        <span className="find-line">{findTexts.replaceLine}</span>
      </div>
      {error !== null ? <div className="find-error">{error}</div> : note ? <div className="find-note">{note}</div> : null}
      <div className="visually-hidden" aria-live="polite">
        {query ? findTexts.announce(active, count) : ""}
      </div>
    </div>
  );
}
