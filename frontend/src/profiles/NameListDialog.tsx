import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { ModalFrame } from "../shell/dialogs/ModalFrame";
import { MAX_REPLACEMENT_LENGTH } from "../redaction/reasonCodes";
import "./profiles.css";
import {
  addNameRow,
  exclusionsNote,
  fingerprintStatusText,
  FingerprintScheduler,
  missingCodesText,
  ocrLine,
  ocrSubstituteWarning,
  overLimitText,
  parseTypedNames,
  runButtonLabel,
  skippedPagesText,
  termCountText,
  type FingerprintStatus,
} from "./nameList";
import { effectiveFingerprints, getProfile, type EffectiveFingerprints } from "./profileCommands";
import { failureText, type MatterProfile, type ProfileSummary } from "./profileRecords";
import { overLimit, rowFromTerm, rowsAsTerms, type ProfileRow } from "./termLists";

// What a search answers: per term its removable (text) and image-text counts, the pages it skipped, the
// occurrences an exclusion leaves visible, or an error to show; and what a run of it needs, handed back
// unchanged.
export interface NameListSearchResult<F = unknown> {
  counts: Map<string, { removable: number; ocr: number }>;
  removable: number;
  skippedPages: number[];
  excludedLines?: string[];
  error: string | null;
  found?: F | null;
}

export type NameListRequest =
  | { mode: "typed"; terms: string[]; caseSensitive: boolean; wholeWord: boolean; replacements: Map<string, string> }
  | {
      mode: "profile";
      id: string;
      rows: ProfileRow[];
      exclusions: string[];
      fingerprints: EffectiveFingerprints | null; // none until computed for the current rows
      replacements: Map<string, string>;
    };

interface NameListDialogProps {
  profiles: readonly ProfileSummary[];
  initialProfileId: string | null;
  busy: boolean;
  // Stands for the document searched: when it changes (edited, replaced, another tab in front) the search
  // no longer describes the document and is voided.
  document?: unknown;
  // The document search and the verified run belong to the editor.
  search: (request: NameListRequest) => Promise<NameListSearchResult>;
  // Answers true when the run published its output; the dialog then closes.
  run: (request: NameListRequest, found: unknown) => Promise<boolean | void>;
  onManage: () => void;
  onClose: () => void;
  // The running delivery's progress bar and Cancel, shown while the run goes.
  progress?: ReactNode;
}

// The profile's rows for this document and the fingerprints a run will record for them, asked for 250 ms
// after the last change.
function useProfileRows(id: string | null, listedFingerprint: string | undefined) {
  const [profile, setProfile] = useState<MatterProfile | null>(null);
  const [rows, setRows] = useState<ProfileRow[]>([]);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [status, setStatus] = useState<FingerprintStatus>({ kind: "none" });
  const current = useRef({ profile, rows });
  current.current = { profile, rows };
  const scheduler = useMemo(
    () =>
      new FingerprintScheduler<EffectiveFingerprints>(
        () => {
          const { profile: p, rows: r } = current.current;
          return effectiveFingerprints(p!.id, rowsAsTerms(r), p!.exclusions);
        },
        (answer) =>
          setStatus(answer.ok ? { kind: "ok", ...answer.value } : { kind: "error", text: failureText(answer.error) }),
      ),
    [],
  );
  useEffect(() => () => scheduler.cancel(), [scheduler]);

  useEffect(() => {
    let live = true;
    setProfile(null);
    setRows([]);
    setLoadError(null);
    setStatus({ kind: "none" });
    scheduler.cancel();
    if (id === null) return;
    getProfile(id)
      .then((p) => {
        if (!live) return;
        setProfile(p);
        setRows(p.terms.map(rowFromTerm));
      })
      .catch(() => live && setLoadError("That profile could not be loaded."));
    return () => {
      live = false;
    };
  }, [id, listedFingerprint, scheduler]);

  useEffect(() => {
    if (!profile) return;
    setStatus({ kind: "loading" });
    scheduler.changed();
  }, [profile, rows, scheduler]);

  return { profile, rows, setRows, loadError, status };
}

export function NameListDialog(props: NameListDialogProps) {
  const listed = (id: string | null) => props.profiles.find((p) => p.id === id);
  const [profileId, setProfileId] = useState<string | null>(listed(props.initialProfileId) ? props.initialProfileId : null);
  const summary = listed(profileId);
  const { profile, rows, setRows, loadError, status } = useProfileRows(profileId, summary?.fingerprint);
  const [names, setNames] = useState("");
  const [caseSensitive, setCaseSensitive] = useState(false);
  const [wholeWord, setWholeWord] = useState(true);
  const [typedReplacements, setTypedReplacements] = useState(new Map<string, string>());
  const [addName, setAddName] = useState("");
  const [addMessage, setAddMessage] = useState<string | null>(null);
  const [result, setResult] = useState<NameListSearchResult | null>(null);
  const [searching, setSearching] = useState(false);
  const [running, setRunning] = useState(false);
  const generation = useRef(0);

  // The selection returns to none when the profile leaves the list.
  useEffect(() => {
    if (profileId !== null && !listed(profileId)) setProfileId(null);
  });
  // Any change of the list, its options or the document voids the search.
  useEffect(() => {
    ++generation.current;
    setResult(null);
    setSearching(false);
  }, [profileId, rows, names, caseSensitive, wholeWord, props.document]);

  const typed = parseTypedNames(names);
  const mode = profileId === null ? "typed" : "profile";
  const replacements =
    mode === "typed" ? typedReplacements : new Map(rows.filter((r) => r.label.trim()).map((r) => [r.text, r.label.trim()]));
  const missing = summary?.missing_codes ?? [];
  const tooMany = mode === "profile" && overLimit(rows);
  const request = (): NameListRequest | null => {
    if (mode === "typed") return { mode, terms: typed.terms, caseSensitive, wholeWord, replacements };
    if (!profile) return null;
    const fingerprints = status.kind === "ok" ? status : null;
    return { mode, id: profile.id, rows, exclusions: profile.exclusions, fingerprints, replacements };
  };
  const busy = props.busy || searching || running;

  async function find() {
    const r = request();
    if (!r) return;
    const mine = ++generation.current;
    setSearching(true);
    try {
      const answer = await props.search(r);
      if (mine === generation.current) setResult(answer);
    } catch (e) {
      if (mine === generation.current)
        setResult({ counts: new Map(), removable: 0, skippedPages: [], error: "Search failed: " + failureText(e) });
    } finally {
      if (mine === generation.current) setSearching(false);
    }
  }

  async function start() {
    const r = request();
    if (!r || (r.mode === "profile" && r.fingerprints === null)) return;
    setRunning(true);
    let done: boolean | void = false;
    try {
      done = await props.run(r, result?.found ?? null);
    } finally {
      setRunning(false);
    }
    if (done === true) props.onClose();
  }

  const terms = mode === "typed" ? typed.terms : rows.map((r) => r.text);
  const canFind = !busy && terms.length > 0 && !tooMany;
  const removable = result && !result.error ? result.removable : 0;
  const runnable =
    !busy &&
    removable > 0 &&
    (mode === "typed" || (profile !== null && status.kind === "ok" && missing.length === 0 && !tooMany));
  const statusLine = fingerprintStatusText(status);

  return (
    <ModalFrame title="Redact name list" onClose={() => !busy && props.onClose()}>
      <label>
        Matter profile{" "}
        <select
          aria-label="Matter profile"
          value={profileId ?? ""}
          disabled={busy}
          onChange={(e) => setProfileId(e.target.value === "" ? null : e.target.value)}
        >
          <option value="">None — type names for this document</option>
          {props.profiles.map((p) => (
            <option key={p.id} value={p.id}>
              {p.name}
            </option>
          ))}
        </select>
      </label>
      <button type="button" onClick={props.onManage}>
        Manage…
      </button>
      {mode === "typed" ? (
        <div className="name-list-typed">
          <textarea aria-label="Names" value={names} onChange={(e) => setNames(e.target.value)} />
          <button type="button" aria-pressed={caseSensitive} title="Match case" onClick={() => setCaseSensitive((v) => !v)}>
            Aa
          </button>
          <button type="button" aria-pressed={wholeWord} title="Whole word" onClick={() => setWholeWord((v) => !v)}>
            W
          </button>
          {typed.notice && <p className="hint">{typed.notice}</p>}
        </div>
      ) : (
        <div className="name-list-profile">
          {loadError !== null && <p className="error">{loadError}</p>}
          {profile === null && loadError === null && <p>Loading profile…</p>}
          {profile !== null && <p className="hint">{exclusionsNote(profile.exclusions.length)}</p>}
          {tooMany && <p className="error">{overLimitText(rows)}</p>}
          {missingCodesText(missing) && <p className="error">{missingCodesText(missing)}</p>}
          {statusLine && <p className={status.kind === "error" ? "error" : "hint"}>{statusLine}</p>}
          <div className="add-term">
            <input
              aria-label="Add a name for this document"
              value={addName}
              onChange={(e) => setAddName(e.target.value)}
              onKeyDown={(e) => e.key === "Enter" && addRow()}
            />
            <button type="button" onClick={addRow}>
              Add
            </button>
          </div>
          {addMessage !== null && <p className="error">{addMessage}</p>}
        </div>
      )}
      <ul className="name-list-rows">
        {terms.map((term, i) => {
          const count = result && !result.error ? result.counts.get(term) ?? { removable: 0, ocr: 0 } : null;
          const replacement = replacements.get(term) ?? "";
          const row = mode === "profile" ? rows[i] : null;
          return (
            <li key={term}>
              <strong>{term}</strong>
              {row?.regex && <span className="badge" title="This term is a regular expression">Regex</span>}
              {row && row.aliases.length > 0 && (
                <span className="hint"> + {row.aliases.length} {row.aliases.length === 1 ? "alias" : "aliases"}</span>
              )}
              {count && termCountText(count.removable, count.ocr)}{" "}
              {row && (
                <button type="button" aria-label={`Remove ${term}`} onClick={() => setRows((all) => all.filter((r) => r.text !== term))}>
                  Remove
                </button>
              )}
              {count && count.ocr > 0 && <p className="hint">{ocrLine(count.ocr)}</p>}
              {count && count.ocr > 0 && replacement.trim() && <p className="error">{ocrSubstituteWarning(count.ocr)}</p>}
              <label>
                Replace with{" "}
                <input
                  aria-label={`Replace ${term} with`}
                  maxLength={MAX_REPLACEMENT_LENGTH}
                  placeholder={row ? "(none — black box)" : "(optional — e.g. Person A)"}
                  value={row ? row.label : replacement}
                  onChange={(e) =>
                    row
                      ? setRows((all) => all.map((r) => (r.text === term ? { ...r, label: e.target.value } : r)))
                      : setTypedReplacements(new Map(typedReplacements).set(term, e.target.value))
                  }
                />
              </label>
            </li>
          );
        })}
      </ul>
      {result && !result.error && result.excludedLines?.map((line) => <p key={line} className="hint">{line}</p>)}
      {result?.error && <p className="error">{result.error}</p>}
      {result && skippedPagesText(result.skippedPages) && <p className="status">{skippedPagesText(result.skippedPages)}</p>}
      {running && props.progress}
      <div className="dialog-buttons">
        <button type="button" disabled={!canFind} onClick={() => void find()}>
          {searching ? "Finding…" : "Find matches"}
        </button>
        <button type="button" disabled={busy} onClick={props.onClose}>
          Cancel
        </button>
        <button type="button" disabled={!runnable} onClick={() => void start()}>
          {runButtonLabel(running, removable, [...replacements.values()].some((v) => v.trim() !== ""))}
        </button>
      </div>
    </ModalFrame>
  );

  function addRow() {
    const added = addNameRow(rows, addName);
    if (added.ok) {
      setRows(added.rows);
      setAddName("");
      setAddMessage(null);
    } else setAddMessage(added.message);
  }
}
