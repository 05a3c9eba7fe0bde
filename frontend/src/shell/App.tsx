import { useEffect, useRef, useState } from "react";
import { appVersion, exitProcess } from "./bridge/shell";
import { errorText } from "./bridge/errors";
import { ask, dialogs } from "./dialogs/dialogQueue";
import { startUp } from "./startup";

// The main window's component. Documents, the editor and the other screens plug in here as they land.
export function App() {
  const [version, setVersion] = useState<string>("");
  const [pending, setPending] = useState<string[]>([]);
  const started = useRef(false);

  useEffect(() => {
    // React's development double-mount must not start everything twice.
    if (started.current) return;
    started.current = true;
    let stop: (() => void) | undefined;
    void startUp({
      openDocument: (path) => setPending((list) => [...list, path]),
      quitRequested: () => {
        void ask("There is unsaved work. Quit anyway?", { confirmLabel: "Quit", destructive: true }).then((yes) => {
          if (yes) void exitProcess(0);
        });
      },
      menu: (id) => {
        if (dialogs.busy()) return; // menu events are ignored while a dialog is showing
        console.info("menu", id);
      },
    }).then((u) => (stop = u));
    appVersion()
      .then(setVersion)
      .catch((e: unknown) => console.error(errorText(e)));
    return () => stop?.();
  }, []);

  return (
    <main className="start-screen">
      <h1>Kivora</h1>
      <p className="tagline">Local-only desktop PDF editor with verifiable redaction.</p>
      {version && <p className="version">Version {version}</p>}
      {pending.length > 0 && (
        <ul className="pending-documents">
          {pending.map((p, i) => (
            <li key={i}>{p}</li>
          ))}
        </ul>
      )}
    </main>
  );
}
