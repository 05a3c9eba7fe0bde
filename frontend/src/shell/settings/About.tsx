// The About dialog with the support message form.
import { useEffect, useState } from "react";
import { appVersion, httpPostJson, openUrl } from "../bridge/shell";
import { errorText } from "../bridge/errors";
import { ModalFrame } from "../dialogs/ModalFrame";
import { AboutUpdates } from "../updates/UpdateViews";
import { canSend, MESSAGE_MAX, sendSupportMessage, SUBJECT_MAX, SUPPORT_EMAIL, SUPPORT_PAGE } from "./support";

export function About({ onClose }: { onClose: () => void }) {
  const [version, setVersion] = useState<string | null>(null);
  const [subject, setSubject] = useState("");
  const [message, setMessage] = useState("");
  const [sending, setSending] = useState(false);
  const [outcome, setOutcome] = useState<"sent" | "failed" | null>(null);
  const [licensesOpen, setLicensesOpen] = useState(false);

  useEffect(() => {
    let live = true;
    appVersion().then(
      (v) => live && setVersion(v),
      () => live && setVersion("unknown"),
    );
    return () => {
      live = false;
    };
  }, []);

  const send = async () => {
    if (!canSend(subject, message, version, sending) || version === null) return;
    setSending(true);
    setOutcome(null);
    try {
      await sendSupportMessage(httpPostJson, subject, message, version, navigator.userAgent);
      setOutcome("sent");
      setSubject("");
      setMessage("");
    } catch (e) {
      console.error("support message:", errorText(e));
      setOutcome("failed");
    } finally {
      setSending(false);
    }
  };

  return (
    <ModalFrame title="About Kivora" onClose={onClose} closeOnOutsideClick>
      <button type="button" className="close-x" aria-label="Close" onClick={onClose}>
        ×
      </button>
      <div className="about-product">
        <span className="tile">K</span>
        <div>
          <div className="product-name">Kivora</div>
          <div>Version {version ?? "…"}</div>
        </div>
      </div>
      <section className="support">
        <h3>Support</h3>
        <button type="button" onClick={() => void openUrl(SUPPORT_PAGE).catch(() => undefined)}>
          Open support &amp; help ↗
        </button>
        <p>Or send us a message:</p>
        <label>
          Subject
          <input type="text" maxLength={SUBJECT_MAX} value={subject} onChange={(e) => setSubject(e.target.value)} />
        </label>
        <textarea
          aria-label="Message"
          placeholder="How can we help?"
          maxLength={MESSAGE_MAX}
          value={message}
          onChange={(e) => setMessage(e.target.value)}
        />
        <button type="button" disabled={!canSend(subject, message, version, sending)} onClick={() => void send()}>
          {sending ? "Sending…" : "Send"}
        </button>
        <p className="hint">Sends only your message and the two values below — never document content.</p>
        <ul className="hint">
          <li>App version: {version ?? "… (Send is disabled until this loads)"}</li>
          <li>OS (user-agent string): {navigator.userAgent}</li>
        </ul>
        {outcome === "sent" && <p role="status">Thanks — we’ll be in touch.</p>}
        {outcome === "failed" && (
          <p role="status">
            Couldn’t send. Email{" "}
            <a href={`mailto:${SUPPORT_EMAIL}?subject=${encodeURIComponent(subject.trim())}`} onClick={(e) => {
              e.preventDefault();
              void openUrl(`mailto:${SUPPORT_EMAIL}?subject=${encodeURIComponent(subject.trim())}`).catch(() => undefined);
            }}>
              {SUPPORT_EMAIL}
            </a>
          </p>
        )}
      </section>
      <AboutUpdates />
      <footer className="about-footer">
        <a
          href="/licenses.txt"
          onClick={(e) => {
            e.preventDefault();
            setLicensesOpen(true);
          }}
        >
          Open-source licenses
        </a>
      </footer>
      {licensesOpen && <LicensesDialog onClose={() => setLicensesOpen(false)} />}
    </ModalFrame>
  );
}

// The notices of the open-source software the program carries, made from the packages' own licence files
// when the front end is built and shipped beside it.
function LicensesDialog({ onClose }: { onClose: () => void }) {
  const [text, setText] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    fetch("/licenses.txt")
      .then((r) => {
        if (!r.ok) throw new Error(`status ${r.status}`);
        return r.text();
      })
      .then(
        (t) => live && setText(t),
        (e: unknown) => live && setFailure(errorText(e)),
      );
    return () => {
      live = false;
    };
  }, []);
  return (
    <ModalFrame title="Open Source Licenses" onClose={onClose}>
      <button type="button" className="close-x" aria-label="Close" onClick={onClose}>
        ×
      </button>
      {failure !== null ? (
        <p role="alert">{"The notices could not be read: " + failure}</p>
      ) : (
        <pre className="licenses" tabIndex={0} aria-label="Notices">
          {text ?? "Loading…"}
        </pre>
      )}
    </ModalFrame>
  );
}
