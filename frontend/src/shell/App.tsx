// The main window: header, tabs, the body (start screen, editor or check view), the status line and the
// window's dialogs. Its state and operations live in the window controller.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import * as cmd from "./bridge/commands";
import { appVersion, exitProcess, messageBox, openUrl, revealItemInDir } from "./bridge/shell";
import { errorText } from "./bridge/errors";
import { documentDirty, fileName, TOOL_IDS, TOOL_LABELS, type DocumentState } from "./documents/model";
import { PasswordPrompt } from "./documents/PasswordPrompt";
import { tabLabel, tabDirty, type Tab } from "./documents/workspace";
import { currentPlatformIsApple, platformText } from "./menu/keys";
import { About } from "./settings/About";
import { Settings } from "./settings/Settings";
import { startUp } from "./startup";
import { WindowController, type WindowState } from "./window/controller";
import { copyText, Viewer } from "../editor/viewer/Viewer";
import { selectedText } from "../editor/viewer/PageContextMenu";
import { BatesDialog, ExhibitDialog, stampTexts } from "../production/EditorStamps";
import { FindBar, type FindHighlights } from "../editor/find/FindBar";
import { clampPage, percent } from "../editor/viewer/zoom";
import { probePdf } from "../editor/viewer/pdf";
import { createExportController } from "../redaction/createExportController";
import { confirmCoveredText, outputBytes } from "../annotations/editorOutput";
import { readOwnAnnotations } from "../annotations/bake";
import { createReviewSessions } from "../sessions/reviewSessions";
import { MarksPanel, markActions } from "../annotations/MarksOverlay";
import { CommentsPanel } from "../annotations/CommentsPanel";
import { RedactToolbar } from "../redaction/RedactToolbar";
import { FirstExportNoticeDialog, PendingRedactionsDialog } from "../redaction/ExportViews";
import { notify } from "./dialogs/dialogQueue";
import { openDocument as openInViewer } from "../editor/viewer/pdf";
import { createVerifyController } from "../verify/createVerifyController";
import { ExportResultBanner } from "../verify/ResultBanner";
import { actionTexts as VT } from "../verify/texts";
import { VerifyDialog } from "../verify/VerifyDialog";
import type { VerifyController } from "../verify/verifyController";
import { CheckScreen } from "../check/CheckScreen";
import { CheckStrip } from "../check/CheckStrip";
import { useMatter } from "../profiles/useMatter";
import { EditorNameList } from "../profiles/EditorNameList";
import { createEditTools } from "../editor/find/createEditTools";
import { EditToolsDialogs, replaceSelectedTexts } from "../editor/find/EditToolsViews";
import { captureSelection, type EditTools } from "../editor/find/editTools";
import { createScanController } from "../ocr/scanController";
import { recogniseInWindow } from "../ocr/recogniser";
import { ScanButton, ScanDialogs } from "../ocr/ScanViews";
import { createFolderRuns, sourcePageCounts } from "../production/createFolderRuns";
import { FolderRunDialogs, FolderRunScreen } from "../production/FolderRunViews";
import { ProposalsInbox } from "../proposals/ProposalsInbox";
import { createOutputs, type Outputs } from "../output/createOutputs";
import { PagesPanel, PrintDialog } from "../output/OutputViews";
import { FormsPanel } from "../forms/FormsPanel";
import { UpdateReminder } from "./updates/UpdateViews";
import { convertEmail } from "../email/convert";
import { emailFontBytes } from "../annotations/fontAssets";
import { EmailNotice } from "../email/EmailNotice";
import { createSigning } from "../signing/createSigning";
import { SignPanel } from "../signing/SignViews";
import { signTexts } from "../signing/signing";
import { hintProps, MenuHint, useHeldTooltips } from "./menu/menuTooltips";

export function createController(): WindowController {
  const controller: WindowController = new WindowController({
    readFileBytes: cmd.readFileBytes,
    convertEmail: async (bytes) => convertEmail(bytes, await emailFontBytes()),
    probePdf,
    decryptPdf: cmd.decryptPdf,
    pickOpenPath: () => cmd.pickDocumentPath(),
    checkPdf: cmd.checkPdf,
    pickCheckPath: () => cmd.pickOpenPath([{ name: "PDF", extensions: ["pdf"] }], "document", null),
    messageBox: (box) => messageBox(box.title, box.message, box.buttons),
    exitProcess,
    setUnsavedState: cmd.setUnsavedState,
    menuSync: cmd.menuSync,
    save: async (doc: DocumentState) => {
      // Saving decrypted bytes over a protected original would drop its protection.
      if (doc.sourceWasEncrypted) throw new Error("a password-protected document cannot be saved in place");
      if (!(await confirmCoveredText(doc))) return false;
      const written = await outputBytes(doc);
      await cmd.writeFileBytes(doc.path, written);
      // The written bytes carry the marks: they become the document, and its own annotations the list.
      if (written !== doc.bytes) {
        const annotations = await readOwnAnnotations(written);
        controller.updateDocument((d) =>
          d.path === doc.path ? { ...d, bytes: written, annotations, placedSigs: [], measurements: [], bytesVersion: d.bytesVersion + 1 } : d,
        );
      }
      return true;
    },
    openUrl,
  });
  return controller;
}

const inTextField = (el: Element | null) =>
  el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement;

export function App() {
  const controller = useMemo(createController, []);
  const sessions = useMemo(() => createReviewSessions(controller), [controller]);
  const marks = useMemo(() => markActions(controller), [controller]);
  const exporter = useMemo(() => createExportController(controller, sessions), [controller, sessions]);
  useEffect(() => sessions.mount(), [sessions]);
  const folderRuns = useMemo(() => createFolderRuns(controller, exporter), [controller, exporter]);
  const verifier = useMemo(() => createVerifyController((path) => folderRuns.verifyRecord(path)), [folderRuns]);
  const tools = useMemo(() => createEditTools(controller, exporter), [controller, exporter]);
  const [settingsPane, setSettingsPane] = useState<"OCR languages" | undefined>(undefined);
  const scan = useMemo(
    () =>
      createScanController(controller, {
        recognise: recogniseInWindow,
        notify: (m) => notify(m),
        openLanguageSettings: () => {
          setSettingsPane("OCR languages");
          controller.setDialogs({ settingsOpen: true });
        },
      }),
    [controller],
  );
  const outputs = useMemo(() => createOutputs(controller, exporter), [controller, exporter]);
  const signing = useMemo(() => createSigning(controller, exporter, outputs), [controller, exporter, outputs]);
  const announce = useCallback((text: string) => controller.announce(text), [controller]);
  const state = useSyncExternalStore(controller.subscribe, controller.getState);
  const matter = useMatter();
  const [nameListOpen, setNameListOpen] = useState(false);
  controller.newRegionCode = () => matter.defaultCode;
  const verifyState = useSyncExternalStore(verifier.subscribe, verifier.getState);
  const exportState = useSyncExternalStore(exporter.subscribe, exporter.getState);
  const [findFill, setFindFill] = useState<{ text: string } | null>(null);
  const started = useRef(false);
  const fitted = useRef(new Map<number, number>());
  const [recent, setRecent] = useState<string[] | null>(null);
  const [findOpen, setFindOpen] = useState(false);
  const [highlights, setHighlights] = useState<FindHighlights | null>(null);
  const findBar = useRef<{ step(delta: 1 | -1): void; focus(): void; hasMatches(): boolean } | null>(null);
  const registerFindBar = useCallback((c: typeof findBar.current) => (findBar.current = c), []);

  useEffect(() => {
    controller.find = {
      act(action) {
        if (action === "find") {
          setFindOpen(true);
          findBar.current?.focus();
        } else if (action === "escape") setFindOpen(false);
        else findBar.current?.step(action === "find_next" ? 1 : -1);
      },
      hasMatches: () => findBar.current?.hasMatches() ?? false,
    };
    return () => {
      controller.find = null;
    };
  }, [controller]);

  // A query filled in from outside is used once: a bar opened later starts empty.
  useEffect(() => {
    if (!findOpen) setFindFill(null);
  }, [findOpen]);

  useEffect(() => {
    controller.verify = { busy: () => verifier.busy(), dialogOpen: () => verifier.dialogOpen(), start: () => void verifier.verify() };
    return () => {
      controller.verify = null;
    };
  }, [controller, verifier]);

  useEffect(() => {
    // React's development double-mount must not start everything twice.
    if (started.current) return;
    started.current = true;
    controller.start();
    let stop: (() => void) | undefined;
    void startUp({
      openDocument: (path) => void controller.enqueueOpen(path),
      quitRequested: () => void controller.quitRequested(),
      menu: (id) => controller.menu(id, inTextField(document.activeElement)),
    }).then((u) => (stop = u));
    return () => stop?.();
  }, [controller]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const d = controller.key(
        {
          key: e.key,
          ctrlKey: e.ctrlKey,
          metaKey: e.metaKey,
          shiftKey: e.shiftKey,
          altKey: e.altKey,
          inTextField: inTextField(document.activeElement),
        },
        currentPlatformIsApple(),
      );
      if (d.preventDefault) e.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [controller]);

  const ws = state.ws;
  const doc = ws.doc;
  const hasTabs = ws.tabs.length > 0;
  const noDocument = doc === null;
  useEffect(() => {
    if (noDocument) setNameListOpen(false);
  }, [noDocument]);

  useEffect(() => {
    if (hasTabs) return;
    let live = true;
    cmd.listRecentFileNames().then(
      (names) => live && setRecent(names),
      () => live && setRecent(null),
    );
    return () => {
      live = false;
    };
  }, [hasTabs]);

  const activeTab = ws.tabs.find((t) => t.id === ws.activeId);
  const busy = controller.busy();

  return (
    <div className="window">
      <header className="app-header">
        <span className="product">Kivora</span>
        <button type="button" title="Open a PDF or .eml email" disabled={state.opening} onClick={() => void controller.openDialog()}>
          {state.opening ? "Opening…" : "Open"}
        </button>
        {doc && (
          <>
            <div className="tools" role="toolbar" aria-label="Tools">
              {TOOL_IDS.map((t) => (
                <button key={t} type="button" aria-pressed={doc.tool === t} onClick={() => controller.setTool(t)}>
                  {TOOL_LABELS[t]}
                </button>
              ))}
            </div>
            <button type="button" title={platformText("Undo (⌘Z)")} disabled={doc.history.past.length === 0 || state.working} onClick={() => controller.undo()}>
              Undo
            </button>
            <button type="button" title={platformText("Redo (⇧⌘Z / Ctrl+Y)")} disabled={doc.history.future.length === 0 || state.working} onClick={() => controller.redo()}>
              Redo
            </button>
            <button type="button" disabled={state.working} onClick={() => void controller.save()}>
              {state.working ? "Working…" : "Save"}
            </button>
            <MarksPanel doc={doc} actions={marks} />
          </>
        )}
        {doc && (
          <button type="button" title={platformText("Find / Replace (⌘F)")} aria-pressed={findOpen} onClick={() => setFindOpen((o) => !o)}>
            Find
          </button>
        )}
        <MoreMenu controller={controller} documentOpen={doc !== null} verifier={verifier} verifying={verifyState.busy} tools={tools} outputs={outputs} panels={state.panels} editorBusy={busy} />
        {doc && <DocumentControls doc={doc} controller={controller} />}
      </header>

      <UpdateReminder announce={announce} />
      {hasTabs && (
        <div className="tab-bar" role="tablist" aria-label="Open documents" aria-disabled={busy}>
          {ws.tabs.map((tab) => (
            <TabButton key={tab.id} tab={tab} label={tabLabel(ws, tab)} dirty={tabDirty(ws, tab)} active={tab.id === ws.activeId} controller={controller} disabled={busy} />
          ))}
          <button type="button" title="Open another document in a new tab" disabled={busy} onClick={() => void controller.openDialog()}>
            +
          </button>
        </div>
      )}

      {doc && doc.tool === "redact" && (
        <RedactToolbar doc={doc} window={controller} exporter={exporter} matter={matter.controls(busy)} onNameList={() => setNameListOpen(true)} tools={tools} scan={<ScanButton scan={scan} disabled={busy} />} />
      )}
      {/* The export result takes the place of the check strip while it is shown. */}
      {doc && (
        <ExportResultBanner
          exporter={exporter}
          verifier={verifier}
          refill={{
            activeTab: () => controller.state.ws.activeId,
            openDocument: openInViewer,
            fillFind: (text) => {
              setFindOpen(true);
              setFindFill({ text });
            },
            goToPage: (page) => controller.viewer?.goToPage(page),
          }}
          reveal={revealItemInDir}
          notify={(message) => notify(message)}
        />
      )}
      {doc?.emailNotice && <EmailNotice notice={doc.emailNotice} onDismiss={() => controller.dismissEmailNotice()} />}
      {doc && findOpen && (
        <FindBar bytes={doc.bytes} onClose={() => setFindOpen(false)} onHighlights={setHighlights} register={registerFindBar} fill={findFill} onReplaceAll={(...a) => tools.replaceAll(...a)} busy={busy} />
      )}
      {doc && !exportState.result && <CheckStrip controller={controller} path={doc.path} changed={doc.bytesVersion !== 1} />}
      {doc && (
        <CommentsPanel
          doc={doc}
          open={state.panels.comments}
          onToggle={() => controller.togglePanel("comments")}
          onGoToPage={(page) => controller.setView({ currentPage: page })}
        />
      )}

      <main className="body">
        {/* Each child keyed by the tab is remade on a tab switch; siblings keep keys of their own, or the
            old tab's panel stays beside the new one. */}
        {doc && activeTab && state.panels.thumbnails && <PagesPanel key={`pages:${activeTab.id}`} outputs={outputs} window={controller} doc={doc} />}
        {doc && activeTab ? (
          <Viewer
            key={activeTab.id}
            doc={doc}
            controller={controller}
            showOutline={state.panels.outline}
            fitOnOpen={fitted.current.get(activeTab.id) !== doc.bytesVersion}
            onFitted={() => fitted.current.set(activeTab.id, doc.bytesVersion)}
            openUrl={(url) => void openUrl(url).catch(() => undefined)}
            highlights={findOpen ? highlights : null}
            onReplaceSelected={(selection) => tools.openReplaceSelected(selection)}
            replaceBusy={busy || tools.busy()}
          />
        ) : activeTab?.kind === "check" ? (
          <CheckScreen key={activeTab.id} controller={controller} tabId={activeTab.id} path={activeTab.path} result={activeTab.result} />
        ) : activeTab?.kind === "folder" ? (
          <FolderRunScreen runs={folderRuns} tabId={activeTab.id} onOpen={(p) => void controller.openPath(p)} onAnother={() => void folderRuns.openSetup()} />
        ) : !hasTabs ? (
          <StartScreen controller={controller} recent={recent} verifier={verifier} onRedactFolder={() => void folderRuns.openSetup()} />
        ) : null}
        {doc && state.panels.sign_pades && <SignPanel signing={signing} />}
        {doc && activeTab && state.panels.form && <FormsPanel key={`forms:${activeTab.id}`} ops={outputs.forms} window={controller} doc={doc} />}
      </main>

      <div className="visually-hidden" aria-live="polite">
        {state.status}
      </div>

      {doc && <StatusLine doc={doc} note={state.statusNote} previewScale={state.previewScale} onShowRedact={() => controller.setTool("redact")} />}

      {state.password && <PasswordPrompt controller={controller} {...state.password} />}
      {state.settingsOpen && (
        <Settings
          initialPane={settingsPane}
          onClose={() => {
            setSettingsPane(undefined);
            controller.setDialogs({ settingsOpen: false });
          }}
        />
      )}
      {state.aboutOpen && <About onClose={() => controller.setDialogs({ aboutOpen: false })} />}
      {doc && nameListOpen && <EditorNameList controller={controller} exporter={exporter} matter={matter} onClose={() => setNameListOpen(false)} />}
      {/* Before the matter dialogs: the setup's "Manage" opens the profiles screen over it. */}
      <FolderRunDialogs
        runs={folderRuns}
        pageCounts={sourcePageCounts}
        profiles={{ available: matter.state.usage === "loaded" || matter.state.profiles.length > 0, list: matter.state.profiles, activeId: matter.state.activeId, onManage: matter.openProfiles }}
      />
      {/* Before the matter dialogs: the personal-data review's "Manage codes…" opens the codes manager over it. */}
      <EditToolsDialogs tools={tools} reviewCodes={{ codes: matter.codes, manage: matter.openCodes }} />
      {matter.dialogs}
      {doc && <ScanDialogs scan={scan} userCode={() => matter.defaultCode} onError={(m) => void notify(m)} />}
      <FirstExportNoticeDialog exporter={exporter} />
      <PendingRedactionsDialog exporter={exporter} window={controller} />
      <VerifyDialog verifier={verifier} />
      <ProposalsInbox window={controller} exporter={exporter} />
      <PrintDialog outputs={outputs} window={controller} />
      {doc && state.stampDialog && (
        <EditorStampDialog
          which={state.stampDialog}
          doc={doc}
          working={state.working}
          onClose={() => controller.setDialogs({ stampDialog: null })}
          services={{ change: (t, map) => outputs.pages.change(t, map), notify: (m, title) => notify(m, title) }}
        />
      )}
    </div>
  );
}

function TabButton({ tab, label, dirty, active, controller, disabled }: { tab: Tab; label: string; dirty: boolean; active: boolean; controller: WindowController; disabled: boolean }) {
  return (
    <div className={"tab" + (active ? " active" : "")}>
      <span
        role="tab"
        tabIndex={0}
        aria-selected={active}
        aria-label={dirty ? `${label} (unsaved edits)` : label}
        onClick={() => !disabled && controller.switchTo(tab.id)}
        onKeyDown={(e) => {
          if (e.key === "Enter" || e.key === " ") {
            e.preventDefault();
            if (!disabled) controller.switchTo(tab.id);
          }
        }}
      >
        {dirty && <span className="dirty-dot" aria-hidden="true" />}
        {label}
      </span>
      <button type="button" aria-label={`Close ${label}`} disabled={disabled} onClick={() => void controller.closeTab(tab.id)}>
        ×
      </button>
    </div>
  );
}

function DocumentControls({ doc, controller }: { doc: DocumentState; controller: WindowController }) {
  const [typed, setTyped] = useState<string | null>(null);
  return (
    <div className="doc-controls">
      <span className="file-name" title={doc.path}>
        {fileName(doc.path)}
      </span>
      <input
        className="page-box"
        aria-label="Page number"
        inputMode="numeric"
        value={typed ?? String(doc.currentPage)}
        onChange={(e) => setTyped(e.target.value.replace(/\D/g, ""))}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            const n = clampPage(Number(typed ?? doc.currentPage), doc.pageCount);
            if (n !== null) controller.viewer?.goToPage(n);
            setTyped(null);
          } else if (e.key === "Escape") {
            setTyped(null);
          }
        }}
        onBlur={() => setTyped(null)}
      />
      <span>/ {doc.pageCount}</span>
      <button type="button" aria-label="Zoom out" onClick={() => controller.viewer?.zoom("zoom_out")}>
        −
      </button>
      <button type="button" title={platformText("Actual size (⌘0)")} aria-label="Actual size (100%)" onClick={() => controller.viewer?.zoom("zoom_actual")}>
        {percent(controller.state.previewScale ?? doc.scale)}
      </button>
      <button type="button" aria-label="Zoom in" onClick={() => controller.viewer?.zoom("zoom_in")}>
        +
      </button>
    </div>
  );
}

function MoreMenu({
  controller,
  documentOpen,
  verifier,
  verifying,
  tools,
  outputs,
  panels,
  editorBusy,
}: {
  controller: WindowController;
  documentOpen: boolean;
  verifier: VerifyController;
  verifying: boolean;
  tools: EditTools;
  outputs: Outputs;
  panels: WindowState["panels"];
  editorBusy: boolean;
}) {
  const [open, setOpen] = useState(false);
  // The page's selection as it stood when the menu opened (opening it must not lose it).
  const [selection, setSelection] = useState<ReturnType<typeof captureSelection>>(null);
  const [copyable, setCopyable] = useState<string | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const close = () => setOpen(false);
    const outside = (e: MouseEvent) => {
      if (!menu.current?.contains(e.target as Node) && e.target !== button.current) setOpen(false);
    };
    window.addEventListener("resize", close);
    window.addEventListener("mousedown", outside);
    return () => {
      window.removeEventListener("resize", close);
      window.removeEventListener("mousedown", outside);
    };
  }, [open]);
  useHeldTooltips(menu, open);
  const item = (label: string, action: () => void, disabled = false, hint?: string) => (
    <button type="button" role="menuitem" {...hintProps(hint)} disabled={disabled} onClick={() => { setOpen(false); action(); }}>
      {label}
    </button>
  );
  // A panel's item, checked while the panel is shown.
  const check = (label: string, panel: keyof WindowState["panels"]) => (
    <button type="button" role="menuitemcheckbox" aria-checked={panels[panel]} onClick={() => { setOpen(false); controller.togglePanel(panel); }}>
      <span className="check-mark" aria-hidden="true">
        {panels[panel] ? "✓" : ""}
      </span>
      {label}
    </button>
  );
  return (
    // Escape closes the menu wherever the focus is inside it, its button included.
    <div
      className="more"
      onKeyDown={(e) => {
        if (open && e.key === "Escape") {
          setOpen(false);
          button.current?.focus();
        }
      }}
    >
      <button
        ref={button}
        type="button"
        title="More actions"
        aria-haspopup="menu"
        aria-expanded={open}
        onMouseDown={() => {
          setSelection(captureSelection(window.getSelection()));
          setCopyable(selectedText(window.getSelection()));
        }}
        onClick={() => setOpen(!open)}
      >
        More ▾
      </button>
      {open && (
        <div ref={menu} role="menu" className="more-menu">
          {item(verifying ? VT.menuBusy : VT.menuItem, () => void verifier.verify(), verifying, VT.menuHint)}
          {documentOpen && (
            <>
              {check("Page thumbnails", "thumbnails")}
              {check("Outline", "outline")}
              {check("Form fields", "form")}
              {check("Comments", "comments")}
              {check(signTexts.menuItem, "sign_pades")}
              {item("Copy", () => copyText(copyable ?? ""), copyable === null)}
              {item(replaceSelectedTexts.menuItem, () => tools.openReplaceSelected(selection), selection === null || tools.busy(), replaceSelectedTexts.menuHint)}
              {item("Select all text", () => controller.viewer?.selectAll())}
              {item("Print…", () => controller.menu("print"))}
              {item(stampTexts.batesItem, () => controller.setDialogs({ stampDialog: "bates" }), editorBusy, stampTexts.batesHint)}
              {item(stampTexts.exhibitItem, () => controller.setDialogs({ stampDialog: "exhibit" }), editorBusy, stampTexts.exhibitHint)}
              {item("Export as PNG…", () => void outputs.pages.exportPng(), false, "Export pages as PNG images — the pages selected in the Pages panel, or the whole document")}
            </>
          )}
          {item("About Kivora…", () => controller.setDialogs({ aboutOpen: true }))}
          <MenuHint menu={menu} />
        </div>
      )}
    </div>
  );
}

function EditorStampDialog({ which, ...props }: { which: "bates" | "exhibit" } & Parameters<typeof BatesDialog>[0]) {
  return which === "bates" ? <BatesDialog {...props} /> : <ExhibitDialog {...props} />;
}

function StartScreen({
  controller,
  recent,
  verifier,
  onRedactFolder,
}: {
  controller: WindowController;
  recent: string[] | null;
  verifier: VerifyController;
  onRedactFolder: () => void;
}) {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    appVersion().then(
      (v) => live && setVersion(v),
      (e: unknown) => console.error(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, []);
  return (
    <section className="start-screen">
      <h1>Kivora</h1>
      <p>Drop a PDF or .eml email here</p>
      <p>or</p>
      <button type="button" onClick={() => void controller.openDialog()}>
        Open a document
      </button>
      <button type="button" onClick={onRedactFolder}>
        Redact a folder →
      </button>
      {recent && recent.length > 0 && (
        <div className="recent">
          <h2>RECENT</h2>
          <ul>
            {recent.map((name, index) => (
              <li key={index}>
                <button type="button" onClick={() => void cmd.openRecentFile(index).catch((e: unknown) => console.error(errorText(e)))}>
                  {name}
                </button>
              </li>
            ))}
          </ul>
        </div>
      )}
      <button type="button" className="link" onClick={() => void verifier.verify()}>
        {VT.startLink}
      </button>
      <p className="tagline">Nothing leaves this machine — redaction, OCR and verification all run locally.</p>
      {version && <p className="version">Version {version}</p>}
    </section>
  );
}

function plural(n: number, word: string): string {
  return `${n} ${word}${n === 1 ? "" : "s"}`;
}

function StatusLine({ doc, note, previewScale, onShowRedact }: { doc: DocumentState; note: string | null; previewScale: number | null; onShowRedact: () => void }) {
  const parts: string[] = [];
  if (doc.regions.length > 0) parts.push(plural(doc.regions.length, "redaction") + " pending");
  if (doc.annotations.length > 0) parts.push(plural(doc.annotations.length, "annotation"));
  return (
    <footer className="status-line">
      <span title={doc.path}>{fileName(doc.path)}</span>
      {parts.length > 0 && (
        <button type="button" title="Show the Redact tools, where Apply & verify is" onClick={onShowRedact}>
          {parts.join(" · ")}
        </button>
      )}
      {note && <span className="note">{note}</span>}
      {doc.pageCount > 0 && <span>{`Page ${doc.currentPage} of ${doc.pageCount}`}</span>}
      <span>{percent(previewScale ?? doc.scale)}</span>
      {documentDirty(doc) && <span className="visually-hidden">unsaved</span>}
    </footer>
  );
}
