import { useEffect, useRef, useState, type ClipboardEvent } from "react";
import "./profiles.css";
import { pickOpenPath, pickSavePath } from "../shell/bridge/commands";
import { ModalFrame } from "../shell/dialogs/ModalFrame";
import { CodePicker } from "./CodePicker";
import { addCodesSkippingFailures, type ExemptionCode } from "./exemptionCodes";
import { ImportProfileDialog } from "./ImportProfileDialog";
import { deleteProfile, duplicateProfile, exportProfile, getProfile, listProfiles, saveProfile } from "./profileCommands";
import {
  exportDefaultPath,
  failureText,
  fingerprintDisplay,
  hasUnsavedChanges,
  MAX_LABEL,
  MAX_PROFILE_NAME,
  newProfileTemplate,
  NO_PENDING,
  parseTermLines,
  profileCodes,
  profileForSave,
  profileSnapshot,
  summaryLine,
  type ImportResult,
  type MatterProfile,
  type PendingInputs,
  type ProfileReadError,
  type ProfileSummary,
  type ProfileTerm,
} from "./profileRecords";

// What the screen tells the main component.
export interface MatterProfilesScreenProps {
  codes: readonly ExemptionCode[];
  activeProfileId: string | null;
  onCodesChanged: (codes: ExemptionCode[]) => void;
  onProfilesChanged: () => void;
  // A saved profile, and the default code it had before the save.
  onSaved: (profile: MatterProfile, previousDefaultCode: string) => void;
  // An import, and the id of the profile it replaced when Replace was chosen and had a target.
  onImported: (result: ImportResult, replacedId: string | null) => void;
  onDeleted: (id: string) => void;
  onClose: () => void;
}

const NEW = Symbol("new profile");
type Selection = string | typeof NEW | null;
const PROFILE_FILTER = [{ name: "Kivora matter profile", extensions: ["json"] }];

// The matter profiles screen: create, edit, duplicate, delete, export and import profiles. Every change is
// made by the native commands; the screen keeps only what is being edited.
export function MatterProfilesScreen(props: MatterProfilesScreenProps) {
  const { codes } = props;
  const [entries, setEntries] = useState<ProfileSummary[]>([]);
  const [readErrors, setReadErrors] = useState<ProfileReadError[]>([]);
  const [selection, setSelection] = useState<Selection>(null);
  const [profile, setProfile] = useState<MatterProfile | null>(null);
  const [snapshot, setSnapshot] = useState("");
  const [fingerprint, setFingerprint] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [status, setStatus] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [pending, setPending] = useState<PendingInputs>(NO_PENDING);
  const [deleteOpen, setDeleteOpen] = useState(false);
  const [deleteError, setDeleteError] = useState<string | null>(null);
  const [importPath, setImportPath] = useState<string | null>(null);
  const [confirmDiscard, setConfirmDiscard] = useState(false);
  const running = useRef(false);
  const listing = useRef(0);
  const selecting = useRef(0);
  const closeButton = useRef<HTMLButtonElement>(null);

  const unsaved = hasUnsavedChanges(profile, snapshot, pending);
  const codeIds = codes.map((c) => c.id);
  const saved = profile !== null && profile.id !== "";

  // One action at a time: a second one while the first runs is ignored.
  async function act(action: () => Promise<void>) {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    try {
      await action();
    } finally {
      running.current = false;
      setBusy(false);
    }
  }

  function refreshList() {
    const mine = ++listing.current;
    listProfiles(codeIds)
      .then((answer) => {
        if (mine !== listing.current) return;
        setEntries(answer.profiles);
        setReadErrors(answer.errors);
      })
      .catch((e: unknown) => mine === listing.current && setError(failureText(e)));
  }

  useEffect(() => {
    refreshList();
    // The list is fetched on opening and after each change the screen makes.
  }, []);

  function edit(next: MatterProfile, fp: string | null) {
    setProfile(next);
    setSnapshot(profileSnapshot(next));
    setFingerprint(fp);
  }

  function select(id: string) {
    if (unsaved || running.current) return;
    const mine = ++selecting.current;
    setSelection(id);
    setError(null);
    setNotice(null);
    const listed = entries.find((e) => e.id === id);
    getProfile(id)
      .then((p) => {
        if (mine !== selecting.current) return;
        edit(p, listed?.fingerprint ?? null);
        setPending(NO_PENDING);
      })
      .catch((e: unknown) => mine === selecting.current && setError(failureText(e)));
  }

  function startNew() {
    if (unsaved || running.current) return;
    ++selecting.current;
    setSelection(NEW);
    edit(newProfileTemplate(), null);
    setPending(NO_PENDING);
    setError(null);
    setNotice(null);
  }

  const update = (change: (p: MatterProfile) => MatterProfile) => setProfile((p) => (p ? change(p) : p));
  const updateTerm = (index: number, change: (t: ProfileTerm) => ProfileTerm) =>
    update((p) => ({ ...p, terms: p.terms.map((t, i) => (i === index ? change(t) : t)) }));

  function addTermLines(text: string) {
    if (!profile) return;
    const parsed = parseTermLines(text, profile.terms);
    setProfile({ ...profile, terms: parsed.terms });
    setPending((p) => ({ ...p, term: "" }));
    setNotice(parsed.notice);
  }

  function closeAlias() {
    const open = pending.alias;
    if (!open) return;
    const alias = open.text.trim();
    if (alias) updateTerm(open.index, (t) => ({ ...t, aliases: [...t.aliases, alias] }));
    setPending((p) => ({ ...p, alias: null }));
  }

  function addExclusion() {
    const text = pending.exclusion.trim();
    if (!text) return;
    update((p) => ({ ...p, exclusions: [...p.exclusions, text] }));
    setPending((p) => ({ ...p, exclusion: "" }));
  }

  const save = () =>
    act(async () => {
      if (!profile) return;
      const before = (JSON.parse(snapshot || "null") as MatterProfile | null)?.defaults.code ?? "";
      try {
        const answer = await saveProfile(profileForSave(profile), codeIds);
        edit(answer.profile, answer.fingerprint);
        setSelection(answer.profile.id);
        setError(null);
        refreshList();
        props.onProfilesChanged();
        props.onSaved(answer.profile, before);
      } catch (e) {
        setError(failureText(e));
      }
    });

  function discard() {
    if (running.current) return;
    setPending(NO_PENDING);
    if (profile && profile.id === "") {
      setProfile(null);
      setSnapshot("");
      setSelection(null);
      return;
    }
    if (snapshot) setProfile(JSON.parse(snapshot) as MatterProfile);
  }

  async function exportCurrent() {
    if (!profile || !saved) return;
    const path = await pickSavePath(exportDefaultPath(profile.name), "Kivora matter profile", ["json"]);
    if (!path) return;
    const used = new Set(profileCodes(profile));
    await exportProfile(
      profile.id,
      path,
      codes.filter((c) => used.has(c.id)).map((c) => ({ id: c.id, label: c.label })),
    );
    setNotice("Exported. The file contains the profile’s client names — share it only with people entitled to see them.");
  }

  const runExport = () =>
    act(async () => {
      try {
        await exportCurrent();
      } catch (e) {
        setError(failureText(e));
      }
    });

  const duplicate = () =>
    act(async () => {
      if (!profile || !saved) return;
      try {
        const copy = await duplicateProfile(profile.id);
        edit(copy.profile, copy.fingerprint);
        setSelection(copy.profile.id);
        setPending(NO_PENDING);
        refreshList();
        props.onProfilesChanged();
      } catch (e) {
        setError(failureText(e));
      }
    });

  const remove = () =>
    act(async () => {
      if (!profile || !saved) return;
      try {
        await deleteProfile(profile.id);
        const id = profile.id;
        setDeleteOpen(false);
        setDeleteError(null);
        setSelection(null);
        setProfile(null);
        setSnapshot("");
        setPending(NO_PENDING);
        refreshList();
        props.onProfilesChanged();
        props.onDeleted(id);
      } catch (e) {
        setDeleteError(failureText(e));
      }
    });

  const startImport = () =>
    act(async () => {
      if (unsaved) return;
      try {
        const path = await pickOpenPath(PROFILE_FILTER, "import");
        if (path) setImportPath(path);
      } catch (e) {
        setError(failureText(e));
      }
    });

  function imported(result: ImportResult, replacedId: string | null) {
    const added = addCodesSkippingFailures(codes, result.codes_to_add);
    if (added.changed) props.onCodesChanged(added.codes);
    props.onImported(result, replacedId);
    setImportPath(null);
    setStatus(
      result.cleanup_error
        ? `Imported. The replaced profile could not be removed: ${result.cleanup_error}. You can delete it from the list.`
        : null,
    );
    refreshList();
    props.onProfilesChanged();
    ++selecting.current;
    setSelection(result.saved.profile.id);
    edit(result.saved.profile, result.saved.fingerprint);
    setPending(NO_PENDING);
  }

  function requestClose() {
    if (running.current || deleteOpen || importPath !== null) return;
    if (unsaved) {
      setConfirmDiscard(true);
      return;
    }
    props.onClose();
  }

  const locked = unsaved || busy;
  return (
    <ModalFrame title="Matter profiles" onClose={requestClose}>
      <p className="screen-intro">
        Saved term lists, aliases and codes for a matter, reused across documents and folder runs. Stored on this
        device only — never uploaded, never included in diagnostics.
      </p>
      <div className="profiles-screen">
        <nav className="profiles-list" aria-label="Profiles">
          <button type="button" disabled={locked} onClick={startNew}>
            New profile
          </button>
          <button type="button" disabled={locked} onClick={() => void startImport()}>
            Import…
          </button>
          {unsaved && <p className="hint">Save or discard your changes first.</p>}
          {entries.map((e) => (
            <button
              type="button"
              key={e.id}
              className={selection === e.id ? "profile-entry selected" : "profile-entry"}
              aria-pressed={selection === e.id}
              disabled={locked}
              onClick={() => select(e.id)}
            >
              <span className="profile-name">{e.name}</span>
              {e.id === props.activeProfileId && <span className="chip">Active</span>}
              <span className="profile-summary">{summaryLine(e)}</span>
            </button>
          ))}
          {selection === NEW && <p className="profile-entry new">New profile</p>}
          {entries.length === 0 && <p>No profiles yet.</p>}
          {readErrors.map((r) => (
            <p key={r.file} className="error">
              {r.file} could not be read: {r.reason}
            </p>
          ))}
        </nav>
        <section className="profile-editor">
          {error !== null && <p className="error">{error}</p>}
          {notice !== null && <p className="notice">{notice}</p>}
          {status !== null && <p className="status">{status}</p>}
          {profile === null ? (
            <p>Select a profile, or create a new one.</p>
          ) : (
            <ProfileEditor
              profile={profile}
              codes={codes}
              busy={busy}
              pending={pending}
              setPending={setPending}
              update={update}
              updateTerm={updateTerm}
              addTermLines={addTermLines}
              closeAlias={closeAlias}
              addExclusion={addExclusion}
              fingerprint={saved ? fingerprint : null}
            />
          )}
        </section>
      </div>
      {confirmDiscard ? (
        <div className="dialog-buttons">
          <span>Discard unsaved changes?</span>
          <button
            type="button"
            onClick={() => {
              setConfirmDiscard(false);
              setTimeout(() => closeButton.current?.focus());
            }}
          >
            Keep editing
          </button>
          <button type="button" className="destructive" onClick={() => props.onClose()}>
            Discard and close
          </button>
        </div>
      ) : (
        <div className="dialog-buttons">
          {saved && (
            <>
              <button
                type="button"
                disabled={locked}
                title={unsaved ? "Save first" : "The exported file contains client names."}
                onClick={() => void runExport()}
              >
                Export…
              </button>
              <button type="button" disabled={locked} onClick={() => void duplicate()}>
                Duplicate
              </button>
              <button type="button" disabled={busy} onClick={() => setDeleteOpen(true)}>
                Delete profile…
              </button>
            </>
          )}
          {unsaved && <span className="unsaved">Unsaved changes</span>}
          {profile !== null && (
            <button type="button" disabled={!unsaved || busy} onClick={discard}>
              Discard
            </button>
          )}
          {profile !== null && (
            <button type="button" disabled={!unsaved || busy} onClick={() => void save()}>
              {busy ? "Saving…" : "Save profile"}
            </button>
          )}
          <button type="button" ref={closeButton} onClick={requestClose}>
            Close
          </button>
        </div>
      )}
      {deleteOpen && profile && (
        <ModalFrame title={`Delete “${profile.name}”?`} onClose={() => !running.current && setDeleteOpen(false)}>
          <p>This removes the profile from this device. It cannot be undone.</p>
          <p>
            Documents already redacted are not changed, and their sealed audit reports keep this profile’s fingerprint.
            Export it first if anyone else needs it.
          </p>
          {deleteError !== null && <p className="error">{deleteError}</p>}
          <div className="dialog-buttons">
            <button type="button" disabled={busy} onClick={() => void runExport()}>
              Export first…
            </button>
            <button type="button" disabled={busy} onClick={() => setDeleteOpen(false)}>
              Cancel
            </button>
            <button type="button" className="destructive" disabled={busy} onClick={() => void remove()}>
              Delete profile
            </button>
          </div>
        </ModalFrame>
      )}
      {importPath !== null && (
        <ImportProfileDialog path={importPath} codes={codes} onImported={imported} onClose={() => setImportPath(null)} />
      )}
    </ModalFrame>
  );
}

interface ProfileEditorProps {
  profile: MatterProfile;
  codes: readonly ExemptionCode[];
  busy: boolean;
  pending: PendingInputs;
  setPending: (change: (p: PendingInputs) => PendingInputs) => void;
  update: (change: (p: MatterProfile) => MatterProfile) => void;
  updateTerm: (index: number, change: (t: ProfileTerm) => ProfileTerm) => void;
  addTermLines: (text: string) => void;
  closeAlias: () => void;
  addExclusion: () => void;
  fingerprint: string | null;
}

function ProfileEditor(p: ProfileEditorProps) {
  const { profile, busy, pending } = p;
  const onPaste = (e: ClipboardEvent<HTMLInputElement>) => {
    const text = e.clipboardData.getData("text");
    if (!/[\r\n]/.test(text)) return;
    e.preventDefault();
    p.addTermLines(text);
  };
  return (
    <fieldset disabled={busy} className="profile-fields">
      <label>
        Profile name
        <input
          value={profile.name}
          maxLength={MAX_PROFILE_NAME}
          onChange={(e) => p.update((x) => ({ ...x, name: e.target.value }))}
        />
      </label>
      <h3>Terms ({profile.terms.length})</h3>
      <p className="hint">Each term is searched together with its aliases. Text is literal. A blank “Replace with” draws a plain black box.</p>
      <table className="terms-table">
        <thead>
          <tr>
            <th>Term and aliases</th>
            <th>Match</th>
            <th>Replace with</th>
            <th>Exemption code</th>
          </tr>
        </thead>
        <tbody>
          {profile.terms.map((t, i) => (
            <tr key={i}>
              <td>
                <input
                  aria-label={`Term ${i + 1}`}
                  value={t.text}
                  onChange={(e) => p.updateTerm(i, (x) => ({ ...x, text: e.target.value }))}
                />
                {t.regex && (
                  <span className="badge" title="This term is a regular expression: check what it matches before you use this profile">
                    Regex
                  </span>
                )}
                <button
                  type="button"
                  title="Remove this term"
                  onClick={() => p.update((x) => ({ ...x, terms: x.terms.filter((_, j) => j !== i) }))}
                >
                  ×
                </button>
                <div className="aliases">
                  {t.aliases.map((a, j) => (
                    <span key={j} className="chip">
                      {a}
                      <button
                        type="button"
                        aria-label={`Remove alias ${a}`}
                        onClick={() => p.updateTerm(i, (x) => ({ ...x, aliases: x.aliases.filter((_, k) => k !== j) }))}
                      >
                        ×
                      </button>
                    </span>
                  ))}
                  {pending.alias?.index === i ? (
                    <input
                      autoFocus
                      aria-label={`New alias for ${t.text}`}
                      value={pending.alias.text}
                      onChange={(e) => p.setPending((x) => ({ ...x, alias: { index: i, text: e.target.value } }))}
                      onKeyDown={(e) => e.key === "Enter" && p.closeAlias()}
                      onBlur={p.closeAlias}
                    />
                  ) : (
                    <button type="button" onClick={() => p.setPending((x) => ({ ...x, alias: { index: i, text: "" } }))}>
                      + alias
                    </button>
                  )}
                </div>
              </td>
              <td className="match-toggles">
                <button
                  type="button"
                  aria-pressed={t.case_sensitive}
                  title="Match case"
                  onClick={() => p.updateTerm(i, (x) => ({ ...x, case_sensitive: !x.case_sensitive }))}
                >
                  Aa
                </button>
                <button
                  type="button"
                  aria-pressed={t.whole_word && !t.regex}
                  title="Whole word"
                  disabled={t.regex}
                  onClick={() => p.updateTerm(i, (x) => ({ ...x, whole_word: !x.whole_word }))}
                >
                  W
                </button>
                <button
                  type="button"
                  aria-pressed={t.regex}
                  title="Regular expression. Whole word does not apply: write \b in the pattern. Aliases stay literal."
                  onClick={() => p.updateTerm(i, (x) => ({ ...x, regex: !x.regex, whole_word: x.regex }))}
                >
                  .*
                </button>
              </td>
              <td>
                <input
                  aria-label={`Replace ${t.text} with`}
                  placeholder="(black box)"
                  maxLength={MAX_LABEL}
                  value={t.label}
                  onChange={(e) => p.updateTerm(i, (x) => ({ ...x, label: e.target.value }))}
                />
              </td>
              <td>
                <CodePicker
                  label={`Exemption code for ${t.text}`}
                  codes={p.codes}
                  value={t.code || null}
                  onChange={(id) => p.updateTerm(i, (x) => ({ ...x, code: id ?? "" }))}
                />
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      <div className="add-term">
        <button type="button" disabled={!pending.term.trim()} onClick={() => p.addTermLines(pending.term)}>
          + Add term
        </button>
        <input
          aria-label="Add a term"
          placeholder="or paste a list — one per line; “term = label” sets its label"
          value={pending.term}
          onChange={(e) => p.setPending((x) => ({ ...x, term: e.target.value }))}
          onKeyDown={(e) => e.key === "Enter" && pending.term.trim() && p.addTermLines(pending.term)}
          onPaste={onPaste}
        />
      </div>
      <h3>Exclusions ({profile.exclusions.length})</h3>
      <p className="hint">Never redacted, even when a term or alias matches inside them — for example your own firm, or the court.</p>
      <div className="exclusions">
        {profile.exclusions.map((x, i) => (
          <span key={i} className="chip">
            {x}
            <button
              type="button"
              aria-label={`Remove exclusion ${x}`}
              onClick={() => p.update((y) => ({ ...y, exclusions: y.exclusions.filter((_, j) => j !== i) }))}
            >
              ×
            </button>
          </span>
        ))}
        <input
          aria-label="New exclusion"
          value={pending.exclusion}
          onChange={(e) => p.setPending((x) => ({ ...x, exclusion: e.target.value }))}
          onKeyDown={(e) => e.key === "Enter" && p.addExclusion()}
        />
        <button type="button" onClick={p.addExclusion}>
          + Add exclusion
        </button>
      </div>
      <h3>Defaults for this matter</h3>
      <label>
        Default code for new redactions{" "}
        <CodePicker
          label="Default code for new redactions"
          codes={p.codes}
          value={profile.defaults.code || null}
          onChange={(id) => p.update((x) => ({ ...x, defaults: { ...x.defaults, code: id ?? "" } }))}
        />
      </label>
      <label>
        Terms without a label are replaced by{" "}
        <select aria-label="Terms without a label are replaced by" value="blackbox" onChange={() => undefined}>
          <option value="blackbox">Nothing drawn — a plain black box</option>
        </select>
      </label>
      {p.fingerprint !== null && (
        <div className="fingerprint">
          <h3>Fingerprint</h3>
          <code>{fingerprintDisplay(p.fingerprint)}</code>
          <p className="hint">
            Changes whenever the profile changes. Recorded in the sealed audit report of every run that uses it. The
            profile’s name is never recorded there.
          </p>
        </div>
      )}
    </fieldset>
  );
}
