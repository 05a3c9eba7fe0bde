// The folder run's views: the setup dialog, the run screen of a run tab, the manifest verification dialog,
// the privilege log dialog and the saved-file dialog. File, folder and output names are text nodes only.
import { useEffect, useState, useSyncExternalStore, type ReactNode } from "react";
import { ModalFrame } from "../shell/dialogs/ModalFrame";
import type { FolderRuns, RunTab } from "./folderRuns";
import { manifestBanner, manifestBody } from "./manifestView";
import { lastComponent, nameInFolder } from "./record";
import {
  actions,
  banner,
  FOOTER,
  GROUP_TITLES,
  groupLines,
  groups,
  headerLine,
  recordStrip,
  totalsLine,
  type Action,
  type RowView,
  type RunView,
} from "./runScreen";
import {
  batesPreview,
  canStart,
  canStartProfile,
  DEFAULT_SETUP_FIELDS,
  exhibitPreview,
  numbering,
  PREVIEW_HEAD,
  PROFILE_NOTE,
  profileSide,
  runValues,
  typedSide,
  type ProfileChoice,
  type SetupFields,
} from "./setupValues";
import type { MatterProfile, ProfileSummary } from "../profiles/profileRecords";
import { withSequence } from "./stamps";
import { CornerPicker, readWhole } from "./StampControls";
import "./production.css";

const useRuns = (runs: FolderRuns) => useSyncExternalStore(runs.subscribe, runs.getState);

function Banner({ look, title, line }: { look: string; title: string; line: string }) {
  return (
    <div className={`look-${look}`} data-look={look}>
      <div className="check-banner" role="status">
        <strong>{title}</strong>
        <p>{line}</p>
      </div>
    </div>
  );
}

// ---- setup ----

// The window's matter profiles as the setup dialog offers them.
export interface FolderProfiles {
  available: boolean; // the profile list could be read
  list: readonly ProfileSummary[];
  activeId: string | null; // the editor's active matter
  onManage: () => void;
}

type PageCounts = (paths: string[]) => Promise<(number | null)[]>;

export function FolderSetupDialog({ runs, pageCounts, profiles }: { runs: FolderRuns; pageCounts: PageCounts; profiles: FolderProfiles }) {
  const { setup } = useRuns(runs);
  return setup ? <SetupDialog key={setup.serial} runs={runs} pageCounts={pageCounts} profiles={profiles} /> : null;
}

// The chosen profile, read for its counts whenever the choice or its list entry changes.
function useProfileChoice(runs: FolderRuns, summary: ProfileSummary | null): ProfileChoice {
  const [read, setRead] = useState<{ key: string; profile: MatterProfile | null; failed: boolean } | null>(null);
  const key = summary ? `${summary.id}\u0000${summary.fingerprint}` : "";
  useEffect(() => {
    if (!summary) return;
    let live = true;
    runs.readProfile(summary.id).then(
      (profile) => live && setRead({ key, profile, failed: false }),
      () => live && setRead({ key, profile: null, failed: true }),
    );
    return () => {
      live = false;
    };
  }, [runs, key]);
  const current = read && read.key === key ? read : null;
  return { summary, profile: current?.profile ?? null, loading: summary !== null && current === null, failed: current?.failed ?? false };
}

function SetupDialog({ runs, pageCounts, profiles }: { runs: FolderRuns; pageCounts: PageCounts; profiles: FolderProfiles }) {
  const { setup, planning } = useRuns(runs);
  const activeListed = profiles.activeId !== null && profiles.list.some((p) => p.id === profiles.activeId);
  const [fromProfile, setFromProfile] = useState(profiles.available && activeListed);
  const [profileId, setProfileId] = useState<string | null>(activeListed ? profiles.activeId : null);
  const summary = profiles.list.find((p) => p.id === profileId) ?? null;
  const choice = useProfileChoice(runs, summary);
  const [f, setF] = useState<SetupFields>(DEFAULT_SETUP_FIELDS);
  const [pages, setPages] = useState<(number | null)[] | null>(null);
  const wantsPages = f.batesOn || f.exhibitOn;
  useEffect(() => {
    if (!wantsPages || !setup || pages) return;
    let live = true;
    pageCounts(setup.sources).then((p) => live && setPages(p), () => undefined);
    return () => {
      live = false;
    };
  }, [wantsPages, setup, pages, pageCounts]);
  if (!setup) return null;
  const side = typedSide(f);
  const busy = setup.busy || planning;
  const ready = { busy, outputChosen: setup.outputDir !== null, blockers: setup.blockers.length };
  const profileSideShown = profiles.available && fromProfile;
  const pSide = profileSide(choice);
  const startable = profileSideShown ? canStartProfile(choice, pSide, side, ready) : canStart(side, ready);
  const start = () => {
    if (profileSideShown) {
      if (profileId !== null) void runs.startProfile(profileId, numbering(f));
    } else void runs.start(runValues(f));
  };
  const patch = (p: Partial<SetupFields>) => setF((old) => ({ ...old, ...p }));
  const files = pages ? setup.sources.map((s, i) => ({ name: nameInFolder(setup.sourceDir, s), pages: pages[i] })) : null;
  return (
    <ModalFrame title="Redact a folder" onClose={() => runs.cancelSetup()}>
      <div className="folder-setup">
        <p>
          <b>Source</b> <span className="path">{setup.sourceDir}</span> {`· ${setup.sources.length} PDF(s)`}
        </p>
        <p>
          <b>Output</b> <span className="path">{setup.outputDir ?? "not chosen"}</span>{" "}
          <button type="button" disabled={busy} onClick={() => void runs.chooseOutput()}>
            Choose…
          </button>
        </p>
        {profiles.available && (
          <div role="radiogroup" aria-label="Terms to remove" className="terms-source">
            <b>Terms to remove</b>{" "}
            <label>
              <input type="radio" name="terms-source" checked={fromProfile} onChange={() => setFromProfile(true)} />
              From a matter profile
            </label>{" "}
            <label>
              <input type="radio" name="terms-source" checked={!fromProfile} onChange={() => setFromProfile(false)} />
              No matter
            </label>
          </div>
        )}
        {profileSideShown ? (
          <div className="profile-side">
            <select aria-label="Matter profile" value={profileId ?? ""} onChange={(e) => setProfileId(e.target.value === "" ? null : e.target.value)}>
              <option value="">Choose a profile…</option>
              {profiles.list.map((p) => (
                <option key={p.id} value={p.id}>
                  {p.name}
                </option>
              ))}
            </select>{" "}
            <button type="button" onClick={profiles.onManage}>
              Manage
            </button>
            {pSide.status && <p className={choice.failed ? "problem" : "note"}>{pSide.status}</p>}
            {pSide.countLine && <p className="note">{pSide.countLine}</p>}
            <p className="note">{PROFILE_NOTE}</p>
            {pSide.fingerprintNote && <p className="note">{pSide.fingerprintNote}</p>}
            {pSide.missingCodes && <p className="problem">{pSide.missingCodes}</p>}
            {pSide.overLimit && <p className="problem">{pSide.overLimit}</p>}
            {setup.profileProblem && (
              <p role="alert" className="problem">
                {setup.profileProblem}
              </p>
            )}
          </div>
        ) : (
          <TypedTerms f={f} side={side} patch={patch} />
        )}

        <fieldset>
          <label>
            <input type="checkbox" checked={f.batesOn} onChange={(e) => patch({ batesOn: e.target.checked })} />
            Number the production with one Bates sequence
          </label>{" "}
          {f.batesOn && (
            <>
              <label>
                Prefix <input placeholder="e.g. SMITH" value={f.bates.prefix} onChange={(e) => patch({ bates: { ...f.bates, prefix: e.target.value } })} />
              </label>
              <label>
                Start at{" "}
                <input type="number" min={0} value={f.bates.start} onChange={(e) => patch({ bates: { ...f.bates, start: readWhole(e.target.value, 0) } })} />
              </label>
              <label>
                Digits{" "}
                <input type="number" min={1} max={12} value={f.bates.digits} onChange={(e) => patch({ bates: { ...f.bates, digits: readWhole(e.target.value, 1) } })} />
              </label>
              <label>
                Suffix <input placeholder="optional" value={f.bates.suffix} onChange={(e) => patch({ bates: { ...f.bates, suffix: e.target.value } })} />
              </label>
              <p className="note">Placement and appearance: same as the single-file Bates stamp (bottom-right, 36 pt margin).</p>
              {side.batesError && <p className="problem">{side.batesError}</p>}
              {!side.batesError && files && <Preview lines={batesPreview(files, f.bates)} tail="A file that is not produced (refused, skipped, no occurrences) uses no numbers, so later ranges start earlier than shown. The ranges that stand are in the run's record." />}
              <p className="note">
                Numbers follow run order and are stamped before each file is sealed. The ranges are recorded in the sealed run manifest and fill the
                bates_start / bates_end columns of the production log. Resuming or retrying the run keeps every number; none is given twice.
              </p>
            </>
          )}
        </fieldset>

        <fieldset>
          <label>
            <input type="checkbox" checked={f.exhibitOn} onChange={(e) => patch({ exhibitOn: e.target.checked })} />
            Exhibit marks — folder run
          </label>
          {f.exhibitOn && (
            <>
              <p className="note">One sequence over the files in run order. A file that is not produced uses no label, so the sequence has no gaps.</p>
              <label>
                Label <input value={f.exhibit.label} onChange={(e) => patch({ exhibit: { ...f.exhibit, label: e.target.value } })} />
              </label>
              <label>
                Sequence{" "}
                <select value={f.exhibit.sequence} onChange={(e) => patch({ exhibit: withSequence(f.exhibit, e.target.value as "letters" | "numbers") })}>
                  <option value="letters">A, B, C…</option>
                  <option value="numbers">1, 2, 3…</option>
                </select>
              </label>
              <label>
                Start at <input value={f.exhibit.start} onChange={(e) => patch({ exhibit: { ...f.exhibit, start: e.target.value } })} />
              </label>
              <label>
                Prefix <input placeholder="optional" value={f.exhibit.prefix} onChange={(e) => patch({ exhibit: { ...f.exhibit, prefix: e.target.value } })} />
              </label>
              <label>
                Suffix <input placeholder="optional" value={f.exhibit.suffix} onChange={(e) => patch({ exhibit: { ...f.exhibit, suffix: e.target.value } })} />
              </label>
              <label>
                Applies to{" "}
                <select value={f.exhibit.appliesTo} onChange={(e) => patch({ exhibit: { ...f.exhibit, appliesTo: e.target.value as "first" | "every" } })}>
                  <option value="first">First page</option>
                  <option value="every">Every page</option>
                </select>
              </label>
              <div>
                Position <CornerPicker value={f.exhibit.corner} onChange={(corner) => patch({ exhibit: { ...f.exhibit, corner } })} />
                <p className="note">Same stamp and margin rules as Bates numbers. Choose a corner Bates numbering does not use (it prints bottom-right).</p>
              </div>
              {side.exhibitError && <p className="problem">{side.exhibitError}</p>}
              {!side.exhibitError && files && <Preview lines={exhibitPreview(files, f.exhibit)} tail="Only an estimate: a file the run refuses, skips or finds no occurrence in is not produced and uses no label, so later labels come earlier. On a folder with earlier runs the sequence continues after them." />}
              <p className="note">Resume and retry keep the same labels; no label is ever given twice.</p>
            </>
          )}
        </fieldset>

        {setup.blockers.length > 0 && (
          <div role="alert" className="blockers">
            {setup.blockers.map((b, i) => (
              <p key={i}>{b}</p>
            ))}
          </div>
        )}
        <p className="note">
          Each file is redacted and sealed on its own through the same verified engine as a single document. A file the engine refuses, a scanned page a
          term search cannot see, or a password-protected file is listed for you; nothing in the output folder is ever replaced.
        </p>
        <div className="buttons">
          <button type="button" disabled={busy} onClick={() => runs.cancelSetup()}>
            Cancel
          </button>
          <button type="button" className="primary" disabled={!startable} onClick={start}>
            Start
          </button>
        </div>
      </div>
    </ModalFrame>
  );
}

function TypedTerms({ f, side, patch }: { f: SetupFields; side: ReturnType<typeof typedSide>; patch: (p: Partial<SetupFields>) => void }) {
  return (
    <>
          <label className="block">
            {`Terms to remove — one per line (up to 200)`}
            <textarea rows={5} value={f.termsText} onChange={(e) => patch({ termsText: e.target.value })} />
          </label>
          <p className="note">{side.countLine}</p>
          {side.overLimit && <p className="problem">{side.overLimit}</p>}
          {side.malformed && <p className="problem">{side.malformed}</p>}
          <fieldset>
            <legend>Each removed term is replaced by</legend>
            <label>
              <input type="radio" checked={f.labelChoice === "none"} onChange={() => patch({ labelChoice: "none" })} />
              Nothing drawn — a plain black box
            </label>{" "}
            <label>
              <input type="radio" checked={f.labelChoice === "label"} onChange={() => patch({ labelChoice: "label" })} />
              A label:
            </label>{" "}
            <input aria-label="Label" value={f.label} onChange={(e) => patch({ label: e.target.value, labelChoice: "label" })} />
            <p className="note">
              A line written “term = label” uses its own label instead. Every occurrence of a term gets the same label in every file, or that file is not
              produced and is listed as needing you.
            </p>
            {side.labelNote && <p className="note">{side.labelNote}</p>}
            {side.emptyLabel && <p className="problem">{side.emptyLabel}</p>}
          </fieldset>
          <label>
            <input type="checkbox" checked={f.wholeWord} onChange={(e) => patch({ wholeWord: e.target.checked })} />
            Whole words
          </label>{" "}
          <label>
            <input type="checkbox" checked={f.matchCase} onChange={(e) => patch({ matchCase: e.target.checked })} />
            Match case
          </label>
    </>
  );
}

function Preview({ lines, tail }: { lines: string[]; tail: string }) {
  return (
    <div className="preview">
      <p>{PREVIEW_HEAD}</p>
      <ul>
        {lines.map((l, i) => (
          <li key={i}>{l}</li>
        ))}
      </ul>
      <p className="note">{tail}</p>
    </div>
  );
}

// ---- run screen ----

function Row({ row, onOpen }: { row: RowView; onOpen: (path: string) => void }) {
  return (
    <li className="run-row">
      <span className="name" title={row.path}>
        {row.name}
      </span>
      <span className="label">{row.label}</span>
      {row.reason && <span className="reason">{row.reason}</span>}
      {row.removed && <span className="removed">{row.removed}</span>}
      {row.kept && <span className="kept">{row.kept}</span>}
      {row.open && (
        <button type="button" onClick={() => onOpen(row.open!.path)}>
          {row.open.label}
        </button>
      )}
      {row.details && (
        <details>
          <summary>Details</summary>
          <pre>{row.details}</pre>
        </details>
      )}
    </li>
  );
}

export function FolderRunScreen({ runs, tabId, onOpen, onAnother }: { runs: FolderRuns; tabId: number; onOpen: (path: string) => void; onAnother: () => void }) {
  const { tabs } = useRuns(runs);
  const [unfolded, setUnfolded] = useState<Set<string>>(new Set());
  const tab: RunTab | undefined = tabs.get(tabId);
  if (!tab) return null;
  const state = tab.state ?? {
    status: "in_progress" as const,
    sourceDir: tab.setup.sourceDir,
    outputDir: tab.setup.outputDir,
    startedAt: "",
    pinnedDate: "",
    files: [],
    terms: { count: tab.values.terms.length, caseSensitive: tab.values.caseSensitive, wholeWord: tab.values.wholeWord, substitutions: 0 },
  };
  const v: RunView = { state, total: tab.total, running: tab.running, stopping: tab.closeRequested || (tab.running && tab.cancel), error: tab.error, record: tab.record };
  const b = banner(v);
  const finished = !tab.running;
  const unfold = (key: string) => setUnfolded((old) => new Set([...old, key]));
  const act = (a: Action) => {
    if (a === "stop") runs.stop(tabId);
    else if (a === "continue") void runs.continueRun(tabId);
    else if (a === "openFolder") void runs.openOutputFolder(tabId);
    else if (a === "productionLog") void runs.exportProductionLog(tabId);
    else if (a === "privilegeLog") void runs.openPrivilegeLog(tabId);
    else onAnother();
  };
  const totals = totalsLine(v);
  const list = (lines: ReturnType<typeof groupLines>, key: string): ReactNode =>
    lines.map((l, i) =>
      l.kind === "row" ? (
        <Row key={l.row.key} row={l.row} onOpen={onOpen} />
      ) : l.kind === "cancelled" ? (
        <li key={"c" + i} className="run-row">
          <span className="name">{l.text}</span>
          <span className="label">Cancelled</span>
          <span className="reason">the run was stopped before this file</span>
          <button type="button" onClick={() => unfold("needs-cancelled")}>{`Show all ${l.count}`}</button>
        </li>
      ) : (
        <li key={"m" + i}>
          <button type="button" onClick={() => unfold(key)}>
            {l.label}
          </button>
        </li>
      ),
    );
  return (
    <section className="folder-run" data-tab={tabId} data-status={state.status} data-running={tab.running}>
      <header>
        <h2>Redact a folder</h2>
        <p>{headerLine(v)}</p>
      </header>
      <Banner {...b} />
      {tab.error && <p role="alert">{tab.error}</p>}
      {finished && state.status !== "in_progress" && (
        <p className="totals">
          {totals.text}
          {totals.needYou && (
            <>
              {" · "}
              <strong>{totals.needYou}</strong>
            </>
          )}
        </p>
      )}
      {groups(state.files).map((g) => (
        <section key={g.key} className="run-group" data-group={g.key}>
          <h3>{`${GROUP_TITLES[g.key]} · ${g.rows.length}`}</h3>
          <ul>{list(groupLines(g.key, g.rows, tab.running, unfolded), g.key)}</ul>
        </section>
      ))}
      {finished && tab.record && (
        <div className="record-strip">
          <span>Signed record</span> <span>{recordStrip(tab.record)}</span>{" "}
          <button type="button" onClick={() => void runs.verifyRecord(tab.record!.path)}>
            Verify record
          </button>
        </div>
      )}
      <div className="buttons">
        {actions(v).map((a) => (
          <button key={a.action} type="button" className={a.primary ? "primary" : undefined} disabled={a.disabled} onClick={() => act(a.action)}>
            {a.label}
          </button>
        ))}
      </div>
      <p className="note">{FOOTER}</p>
    </section>
  );
}

// ---- dialogs ----

export function ManifestDialog({ runs }: { runs: FolderRuns }) {
  const { manifest } = useRuns(runs);
  if (!manifest) return null;
  const close = () => runs.closeManifest();
  const v = manifest.verification;
  return (
    <ModalFrame title="Production manifest" onClose={close} closeOnOutsideClick>
      <div className="manifest-dialog">
        {!v ? (
          <p role="status">Checking the manifest…</p>
        ) : (
          <>
            <Banner {...manifestBanner(v)} />
            <p className="path" title={manifest.path}>
              {lastComponent(manifest.path)}
            </p>
            {(() => {
              const body = manifestBody(v);
              if (!body) return null;
              return (
                <>
                  <p>{body.summary}</p>
                  <p className="note">{body.note}</p>
                  <ul>
                    {body.rows.map((r) => (
                      <li key={r.index} className="run-row">
                        <span className="name">{r.source}</span> <span className="label">{r.label}</span>
                        {r.reason && <span className="reason">{r.reason}</span>}
                        {r.output && <span className={r.highlighted ? "problem" : undefined}>{r.output}</span>}
                      </li>
                    ))}
                  </ul>
                </>
              );
            })()}
          </>
        )}
        <div className="buttons">
          <button type="button" onClick={close}>
            Close
          </button>
        </div>
      </div>
    </ModalFrame>
  );
}

export function PrivilegeLogDialog({ runs }: { runs: FolderRuns }) {
  const { privilege } = useRuns(runs);
  const [descriptions, setDescriptions] = useState<Map<string, string>>(new Map());
  if (!privilege) return null;
  const close = () => runs.closePrivilege();
  const closeButton = (
    <div className="buttons">
      <button type="button" onClick={close}>
        Close
      </button>
    </div>
  );
  let body: ReactNode;
  if (privilege.kind === "incomplete")
    body = (
      <>
        <p>This production didn't finish, so its privilege log can't be written yet. Resume the run, or start it again, then export.</p>
        {closeButton}
      </>
    );
  else if (privilege.kind === "exists")
    body = (
      <>
        <p>privilege-log.csv already exists in the output folder. Kivora never overwrites it — move or rename the existing file, then export again.</p>
        {closeButton}
      </>
    );
  else if (privilege.kind === "failed")
    body = (
      <>
        <p>{`Couldn't read ${privilege.failed.length} of ${privilege.total} files`}</p>
        {privilege.failed.map((name, i) => (
          <p key={i}>
            {`${name}: its sealed record didn't verify, so its redactions can't be listed.`}
            {i === privilege.failed.length - 1 &&
              " The privilege log is only exported when every produced file can be read — a partial log would look complete."}
          </p>
        ))}
        <p>Re-run Verify on the output folder, or re-produce that file, then export again.</p>
        {closeButton}
      </>
    );
  else {
    const s = privilege.summary;
    body = (
      <>
        <p>
          One row per redaction in this production, read from each file's sealed record.
          {s.codes.length > 0 && " The basis you write for a code goes on every row that uses it."}
        </p>
        {s.codes.length > 0 ? (
          <>
            <p role="note" className="problem">
              Describe the basis for withholding — never the withheld text itself. This log is sent to the other side.
            </p>
            {s.codes.map((c) => (
              <div key={c.id} className="code">
                <b>{c.id}</b> <span>{c.label}</span> <span>{`${c.count} in ${c.files} ${c.files === 1 ? "file" : "files"}`}</span>
                <textarea
                  rows={2}
                  aria-label={`Basis for withholding — ${c.id}`}
                  placeholder="Basis for withholding (optional)"
                  value={descriptions.get(c.id) ?? ""}
                  onChange={(e) => setDescriptions(new Map(descriptions).set(c.id, e.target.value))}
                />
              </div>
            ))}
            {s.uncoded > 0 && (
              <p>
                {s.uncoded === 1
                  ? "1 redaction has no exemption code. It's listed with a blank basis."
                  : `${s.uncoded} redactions have no exemption code. They're listed with a blank basis.`}
              </p>
            )}
          </>
        ) : (
          <p>
            No redaction in this production has an exemption code, so every row will have a blank code and basis. Assign codes in the document before
            redacting to fill them in.
          </p>
        )}
        <p>{`${s.rows} rows · privilege-log.csv · saved in the output folder`}</p>
        <div className="buttons">
          <button type="button" disabled={privilege.exporting} onClick={close}>
            Cancel
          </button>
          <button type="button" className="primary" disabled={privilege.exporting || s.rows === 0} onClick={() => void runs.exportPrivilege(descriptions)}>
            Export CSV
          </button>
        </div>
      </>
    );
  }
  return (
    <ModalFrame title="Privilege log" onClose={close}>
      <div className="privilege-dialog">{body}</div>
    </ModalFrame>
  );
}

export function SavedFileDialog({ runs }: { runs: FolderRuns }) {
  const { saved } = useRuns(runs);
  if (!saved) return null;
  return (
    <ModalFrame title={saved.title} onClose={() => runs.closeSaved()}>
      <div className="saved-dialog">
        <p role="status">{saved.status}</p>
        <p className="path">{saved.path}</p>
        <div className="buttons">
          <button type="button" onClick={() => void runs.revealSaved()}>
            Show in folder
          </button>
          <button type="button" className="primary" autoFocus onClick={() => runs.closeSaved()}>
            Close
          </button>
        </div>
      </div>
    </ModalFrame>
  );
}

export function FolderRunDialogs({ runs, pageCounts, profiles }: { runs: FolderRuns; pageCounts: PageCounts; profiles: FolderProfiles }) {
  return (
    <>
      <FolderSetupDialog runs={runs} pageCounts={pageCounts} profiles={profiles} />
      <ManifestDialog runs={runs} />
      <PrivilegeLogDialog runs={runs} />
      <SavedFileDialog runs={runs} />
    </>
  );
}
