// Test-only page piece: mounts the window's matter pieces (the Matter and Default code controls, the codes
// manager and the matter profiles screen) over the served page, as the window mounts them.
import { createRoot } from "react-dom/client";
import { useMatter } from "../../../src/profiles/useMatter";
import { NameListDialog } from "../../../src/profiles/NameListDialog";
import { listProfiles } from "../../../src/profiles/profileCommands";
import { setTransport } from "../../../src/shell/bridge/transport";

declare global {
  interface Window {
    __mountMatterPieces: () => void;
    __openProfiles: () => void;
  }
}

function Host() {
  const matter = useMatter();
  window.__openProfiles = matter.openProfiles;
  return (
    <div className="matter-test-toolbar">
      {matter.controls(false)}
      <span data-testid="default-code">{matter.defaultCode ?? "none"}</span>
      {matter.dialogs}
    </div>
  );
}

window.__mountMatterPieces = () => {
  const host = document.createElement("div");
  host.id = "matter-test-host";
  document.body.prepend(host);
  createRoot(host).render(<Host />);
};

// The name-list dialog over the real profile commands; the document search answers what the test sets in
// window.__nameListAnswer, and every request it gets is kept.
declare global {
  interface Window {
    __mountNameList: (profileId: string | null) => Promise<void>;
    __nameListRequests: unknown[];
    __nameListAnswer: { counts: [string, { removable: number; ocr: number }][]; removable: number; skippedPages: number[] };
  }
}

window.__nameListRequests = [];
window.__mountNameList = async (profileId) => {
  const list = await listProfiles([]);
  const host = document.createElement("div");
  host.id = "name-list-test-host";
  document.body.prepend(host);
  createRoot(host).render(
    <NameListDialog
      profiles={list.profiles}
      initialProfileId={profileId}
      busy={false}
      search={async (request) => {
        window.__nameListRequests.push(request);
        const a = window.__nameListAnswer;
        return { counts: new Map(a.counts), removable: a.removable, skippedPages: a.skippedPages, error: null };
      }}
      run={async () => undefined}
      onManage={() => undefined}
      onClose={() => host.remove()}
    />,
  );
};

// Commands of the mounted pieces go through here, so that a test can see when each is sent.
declare global {
  interface Window {
    __commandLog: [string, number][];
  }
}
window.__commandLog = [];
setTransport({
  invoke: (name, args) => {
    window.__commandLog.push([name, performance.now()]);
    return window.__KIVORA__!.invoke(name, args);
  },
  listen: (event, handler) => window.__KIVORA__!.listen(event, handler),
});
