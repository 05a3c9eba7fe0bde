// The update reminder banner of the main window (floating over the window, so that it moves nothing) and the About dialog's "Updates" block. This build has no
// download-and-install service (the package manager installs updates), so an offered update is installed by
// downloading it by hand.
import { useEffect, useState } from "react";
import { checkForUpdate, openUrl } from "../bridge/shell";
import { CHANNEL, foundUpdate, manualDownloadUrl, REMINDER_DELAY_MS, takeReminder, updateTexts as U, type FoundUpdate } from "./updates";
import "./updates.css";

const openManual = () => void openUrl(manualDownloadUrl(CHANNEL, typeof navigator !== "undefined" ? navigator.platform ?? "" : "")).catch(() => undefined);

type Banner =
  | { kind: "none" }
  | { kind: "reminder"; checking: boolean; outcome: "none" | "uptodate" | "failed" }
  | { kind: "update"; update: FoundUpdate; phase: "offer" | "failed" };

export function UpdateReminder({ announce }: { announce: (text: string) => void }) {
  const [banner, setBanner] = useState<Banner>({ kind: "none" });
  useEffect(() => {
    const timer = setTimeout(() => {
      if (takeReminder(Date.now())) {
        setBanner({ kind: "reminder", checking: false, outcome: "none" });
        announce(U.announceReminder);
      }
    }, REMINDER_DELAY_MS);
    return () => clearTimeout(timer);
  }, [announce]);

  async function check() {
    setBanner({ kind: "reminder", checking: true, outcome: "none" });
    try {
      const update = foundUpdate(await checkForUpdate());
      if (update) {
        setBanner({ kind: "update", update, phase: "offer" });
        announce(U.announceAvailable(update.version));
      } else {
        setBanner({ kind: "reminder", checking: false, outcome: "uptodate" });
        announce(U.uptodate);
      }
    } catch {
      setBanner({ kind: "reminder", checking: false, outcome: "failed" });
      announce(U.announceFailed);
    }
  }

  if (banner.kind === "none") return null;
  const close = () => setBanner({ kind: "none" });
  if (banner.kind === "update")
    return (
      <div className="update-banner" role="region" aria-label="Updates">
        <span>{banner.phase === "offer" ? U.available(banner.update.version) : U.installFailed}</span>
        {banner.phase === "offer" && (
          <button type="button" onClick={() => setBanner({ ...banner, phase: "failed" })}>
            {U.updateNow}
          </button>
        )}
        <button type="button" onClick={openManual}>
          {U.manual}
        </button>
        <button type="button" onClick={close}>
          {U.later}
        </button>
      </div>
    );
  const text = banner.checking ? U.checking : banner.outcome === "none" ? U.none : banner.outcome === "uptodate" ? U.uptodate : U.failed;
  return (
    <div className="update-banner" role="region" aria-label="Updates">
      <span>{text}</span>
      {banner.outcome === "none" && !banner.checking && (
        <button type="button" onClick={() => void check()}>
          {U.check}
        </button>
      )}
      {banner.outcome === "failed" && (
        <button type="button" onClick={openManual}>
          {U.manual}
        </button>
      )}
      {!banner.checking && (
        <button type="button" onClick={close}>
          {U.dismiss}
        </button>
      )}
    </div>
  );
}

type Block = { kind: "idle" } | { kind: "checking" } | { kind: "uptodate" } | { kind: "available"; update: FoundUpdate } | { kind: "error" };

export function AboutUpdates() {
  const [state, setState] = useState<Block>({ kind: "idle" });
  async function check() {
    setState({ kind: "checking" });
    try {
      const update = foundUpdate(await checkForUpdate());
      setState(update ? { kind: "available", update } : { kind: "uptodate" });
    } catch {
      setState({ kind: "error" });
    }
  }
  return (
    <section className="updates">
      <h3>Updates</h3>
      <button type="button" disabled={state.kind === "checking"} onClick={() => void check()}>
        {state.kind === "checking" ? U.aboutChecking : U.check}
      </button>
      {state.kind === "uptodate" && <p role="status">{U.aboutLatest}</p>}
      {state.kind === "available" && (
        <div>
          {/* Installing goes through the system's own package tools: the release is fetched by hand. */}
          <button type="button" onClick={openManual}>
            {U.aboutInstall(state.update.version)}
          </button>
          <button type="button" onClick={openManual}>
            {U.manual}
          </button>
          {state.update.body && <p style={{ whiteSpace: "pre-line" }}>{state.update.body}</p>}
        </div>
      )}
      {state.kind === "error" && (
        <div>
          <p>{U.aboutError}</p>
          <button type="button" onClick={openManual}>
            {U.manual}
          </button>
        </div>
      )}
      <p className="hint">{U.aboutNote}</p>
    </section>
  );
}
