// Bates numbers and exhibit marks for the open document: the two dialogs of the More menu, each applying
// the production stamps to the document's bytes as one undoable change and reporting the pages whose
// rotation took no stamp.
import { useState } from "react";
import { ModalFrame } from "../shell/dialogs/ModalFrame";
import type { DocumentState } from "../shell/documents/model";
import { parsePageRange } from "../output/outputOps";
import { pageMaps } from "../pages/pageOps";
import { CornerPicker, readWhole } from "./StampControls";
import "./production.css";
import {
  batesError,
  batesLabel,
  DEFAULT_BATES,
  DEFAULT_EXHIBIT,
  exhibitError,
  exhibitLabel,
  markExhibit,
  stampBates,
  withSequence,
  type BatesSettings,
  type Corner,
  type ExhibitSettings,
  type Placement,
} from "./stamps";

export const stampTexts = {
  batesItem: "Bates numbering…",
  batesHint: "Stamp sequential production numbers onto every page, before sealing",
  exhibitItem: "Exhibit marks…",
  exhibitHint: "Stamp an exhibit label on the document, before sealing",
  batesTitle: "Bates numbering",
  batesSubtitle: "Stamped into the page before the document is sealed — so removing or renumbering a stamp breaks verification.",
  exhibitTitle: "Exhibit marks",
  exhibitSubtitle:
    "Stamps an exhibit label on each document before it is sealed, so the mark is inside the tamper-evident record. Uses the same placement as Bates numbers.",
  readerSees: "As the reader sees the page.",
  allPages: (n: number) => `All ${n}`,
  range: "Range",
  rangePlaceholder: "1-50, 60",
  willStamp: (first: string, last: string, count: number) =>
    `Will stamp ${first} – ${last} across ${count} ${count === 1 ? "page" : "page(s)"}.`,
  appliedBefore: "Applied before sealing. Any later edit to a stamp will fail verification.",
  cancel: "Cancel",
  applyNumbering: "Apply numbering",
  applyMarks: "Apply marks",
  applying: "Applying…",
  notNumbered: (pages: number[]) =>
    `${pages.length} page(s) were not numbered (${pages.map((p) => p + 1).join(", ")}) — their rotation is not a multiple of 90°, so a stamp could not be placed reliably. Number those pages by hand before producing this set.`,
  notMarkedTitle: (n: number) => (n === 1 ? "1 page was not marked" : `${n} pages were not marked`),
  notMarked: (pages: number[]) => {
    const list = pages.map((p) => p + 1).join(", ");
    return pages.length === 1
      ? `Page ${list} has a rotation that is not a multiple of 90°, so the mark could not be placed reliably.`
      : `Pages ${list} have a rotation that is not a multiple of 90°, so the mark could not be placed reliably.`;
  },
  markByHand: "Mark those pages by hand before producing this document.",
};

// What applying needs of the window: the shared byte-changing step (one undo step, failures told) and the
// message box.
export interface StampServices {
  change(transform: (bytes: Uint8Array, doc: DocumentState) => Promise<Uint8Array>, map: typeof pageMaps.keep): Promise<boolean>;
  notify(message: string, title?: string): Promise<void>;
}

// Numbers the listed pages (0-based, position k gets offset k); pages whose rotation took no stamp are told.
export async function applyBates(services: StampServices, settings: BatesSettings, pages: readonly number[]): Promise<boolean> {
  let skipped: number[] = [];
  const done = await services.change(async (bytes) => {
    const stamped = await stampBates(bytes, settings, pages);
    skipped = stamped.skipped;
    return stamped.bytes;
  }, pageMaps.keep);
  if (done && skipped.length > 0) await services.notify(stampTexts.notNumbered(skipped));
  return done;
}

// Marks the document with the label of ordinal 0; pages whose rotation took no mark are told.
export async function applyExhibit(services: StampServices, settings: ExhibitSettings): Promise<boolean> {
  let skipped: number[] = [];
  const done = await services.change(async (bytes) => {
    const mark = await markExhibit(bytes, settings, 0);
    skipped = mark.skipped;
    return mark.bytes;
  }, pageMaps.keep);
  if (done && skipped.length > 0)
    await services.notify(stampTexts.notMarked(skipped) + "\n\n" + stampTexts.markByHand, stampTexts.notMarkedTitle(skipped.length));
  return done;
}

// The pages the Bates dialog would number (0-based) or the range's error.
export function batesPages(choice: "all" | "range", range: string, count: number): { pages: number[]; error: string | null } {
  if (choice === "all") return { pages: Array.from({ length: count }, (_, i) => i), error: null };
  const parsed = parsePageRange(range, count);
  return parsed.error !== null ? { pages: [], error: parsed.error } : { pages: parsed.pages.map((p) => p - 1), error: null };
}

const CORNER_CLASS = (c: Corner) => `stamp-preview-label at-${c}`;

function PreviewBox({ label, corner }: { label: string; corner: Corner }) {
  return (
    <div className="stamp-preview" aria-label="Preview">
      <span className={CORNER_CLASS(corner)}>{label}</span>
    </div>
  );
}

// The corner and margin of a stamp.
function PlacementFields({ value, onChange }: { value: Placement; onChange: (p: Partial<Placement>) => void }) {
  return (
    <>
      <div>
        Position <CornerPicker value={value.corner} onChange={(corner) => onChange({ corner })} />
        <p className="note">{stampTexts.readerSees}</p>
      </div>
      <label>
        Margin (pt) <input type="number" min={0} value={value.marginPt} onChange={(e) => onChange({ marginPt: readWhole(e.target.value, 0) })} />
      </label>
    </>
  );
}

interface DialogProps {
  doc: DocumentState;
  working: boolean;
  onClose: () => void;
  services: StampServices;
}

export function BatesDialog({ doc, working, onClose, services }: DialogProps) {
  const [s, setS] = useState<BatesSettings>(DEFAULT_BATES);
  const [choice, setChoice] = useState<"all" | "range">("all");
  const [range, setRange] = useState("");
  const patch = (p: Partial<BatesSettings>) => setS({ ...s, ...p });
  const chosen = batesPages(choice, range, doc.pageCount);
  const error = chosen.error ?? batesError(chosen.pages.length, s);
  const count = chosen.pages.length;
  const apply = () => {
    onClose();
    void applyBates(services, s, chosen.pages);
  };
  return (
    <ModalFrame title={stampTexts.batesTitle} onClose={onClose}>
      <p className="note">{stampTexts.batesSubtitle}</p>
      <div className="stamp-fields">
        <label>
          Prefix <input placeholder="e.g. SMITH" value={s.prefix} onChange={(e) => patch({ prefix: e.target.value })} />
        </label>
        <label>
          Start at <input type="number" min={0} value={s.start} onChange={(e) => patch({ start: readWhole(e.target.value, 0) })} />
        </label>
        <label>
          Digits <input type="number" min={1} max={12} value={s.digits} onChange={(e) => patch({ digits: readWhole(e.target.value, 1) })} />
        </label>
        <label>
          Suffix <input placeholder="optional" value={s.suffix} onChange={(e) => patch({ suffix: e.target.value })} />
        </label>
        <PlacementFields value={s} onChange={patch} />
        <div role="radiogroup" aria-label="Pages">
          Pages{" "}
          <label>
            <input type="radio" checked={choice === "all"} onChange={() => setChoice("all")} /> {stampTexts.allPages(doc.pageCount)}
          </label>
          <label>
            <input type="radio" checked={choice === "range"} onChange={() => setChoice("range")} /> {stampTexts.range}
          </label>
          <input
            type="text"
            aria-label="Page range"
            placeholder={stampTexts.rangePlaceholder}
            value={range}
            onChange={(e) => {
              setRange(e.target.value);
              setChoice("range");
            }}
          />
        </div>
      </div>
      <PreviewBox label={error ? "—" : batesLabel(s, 0)} corner={s.corner} />
      {error ? (
        <p className="field-error" role="alert">
          {error}
        </p>
      ) : (
        <>
          <p className="note">{stampTexts.willStamp(batesLabel(s, 0), batesLabel(s, count - 1), count)}</p>
          <p className="note">{stampTexts.appliedBefore}</p>
        </>
      )}
      <div className="dialog-buttons">
        <button type="button" onClick={onClose}>
          {stampTexts.cancel}
        </button>
        <button type="button" className="primary" disabled={working || error !== null || count === 0} onClick={apply}>
          {working ? stampTexts.applying : stampTexts.applyNumbering}
        </button>
      </div>
    </ModalFrame>
  );
}

export function ExhibitDialog({ doc, working, onClose, services }: DialogProps) {
  const [s, setS] = useState<ExhibitSettings>(DEFAULT_EXHIBIT);
  const patch = (p: Partial<ExhibitSettings>) => setS({ ...s, ...p });
  const error = exhibitError(doc.pageCount, s);
  const apply = () => {
    onClose();
    void applyExhibit(services, s);
  };
  return (
    <ModalFrame title={stampTexts.exhibitTitle} onClose={onClose}>
      <p className="note">{stampTexts.exhibitSubtitle}</p>
      <div className="stamp-fields">
        <label>
          Label <input value={s.label} onChange={(e) => patch({ label: e.target.value })} />
        </label>
        <label>
          Sequence{" "}
          <select value={s.sequence} onChange={(e) => setS(withSequence(s, e.target.value as ExhibitSettings["sequence"]))}>
            <option value="letters">A, B, C…</option>
            <option value="numbers">1, 2, 3…</option>
          </select>
        </label>
        <label>
          Start at <input value={s.start} onChange={(e) => patch({ start: e.target.value })} />
        </label>
        <label>
          Prefix <input placeholder="optional" value={s.prefix} onChange={(e) => patch({ prefix: e.target.value })} />
        </label>
        <label>
          Suffix <input placeholder="optional" value={s.suffix} onChange={(e) => patch({ suffix: e.target.value })} />
        </label>
        <label>
          Applies to{" "}
          <select value={s.appliesTo} onChange={(e) => patch({ appliesTo: e.target.value as ExhibitSettings["appliesTo"] })}>
            <option value="first">First page</option>
            <option value="every">Every page</option>
          </select>
        </label>
        <PlacementFields value={s} onChange={patch} />
      </div>
      <PreviewBox label={error ? "—" : exhibitLabel(s, 0)} corner={s.corner} />
      {error && (
        <p className="field-error" role="alert">
          {error}
        </p>
      )}
      <div className="dialog-buttons">
        <button type="button" onClick={onClose}>
          {stampTexts.cancel}
        </button>
        <button type="button" className="primary" disabled={working || error !== null} onClick={apply}>
          {working ? stampTexts.applying : stampTexts.applyMarks}
        </button>
      </div>
    </ModalFrame>
  );
}
