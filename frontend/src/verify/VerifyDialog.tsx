// The Verify dialog: the verdict head, what the certificate attests, the rows of the report's layout, the
// digital signature, and the buttons. Every text from the file is rendered as a text node.
import { useSyncExternalStore } from "react";
import { LOOK_TITLES } from "../check/checkResult";
import { Sections } from "../check/Sections";
import { ModalFrame } from "../shell/dialogs/ModalFrame";
import { dialogTexts as D } from "./texts";
import { dialogModel, type Item } from "./verdict";
import type { VerifyController } from "./verifyController";

function ItemView({ item, busy, onCheckSource }: { item: Item; busy: boolean; onCheckSource: () => void }) {
  switch (item.kind) {
    case "row":
      return (
        <div className="verify-row" data-label={item.label}>
          <span className="verify-label">{item.label}</span>
          <span className="verify-value">{item.value}</span>
          {item.hint !== undefined && <small className="verify-hint">{item.hint}</small>}
          {item.tags && (
            <span className="verify-tags">
              {item.tags.map((t, i) => (
                <span key={i} className="verify-tag">
                  {t}
                </span>
              ))}
            </span>
          )}
          {item.below?.map((t, i) => (
            <small key={i} className="verify-below">
              {t}
            </small>
          ))}
        </div>
      );
    case "sourceRow":
      return (
        <div className="verify-row" data-label={item.label}>
          <span className="verify-label">{item.label}</span>
          <span className="verify-value">
            <button type="button" disabled={busy} onClick={onCheckSource}>
              {D.checkSource}
            </button>
          </span>
        </div>
      );
    case "line":
      return <p className="verify-line">{item.text}</p>;
    case "small":
      return <small className="verify-small">{item.text}</small>;
    case "sections":
      return <Sections view={item.view} order={item.order} />;
    case "quoted":
      return (
        <div className="verify-quoted">
          <p>{item.heading}</p>
          <small className="verify-hint">{item.hint}</small>
          {item.lines.map((t, i) => (
            <p key={i} className="verify-quote">
              {t}
            </p>
          ))}
        </div>
      );
    case "mono":
      return (
        <div className="verify-mono">
          {item.lines.map((t, i) => (
            <div key={i}>{t}</div>
          ))}
        </div>
      );
  }
}

export function VerifyDialog({ verifier }: { verifier: VerifyController }) {
  const state = useSyncExternalStore(verifier.subscribe, verifier.getState);
  const record = state.record;
  if (!record) return null;
  const m = dialogModel(record);
  const v = m.verdict;
  const close = () => verifier.close();
  return (
    <ModalFrame title={D.title} onClose={close} closeOnOutsideClick>
      <div className={"verify-dialog" + (v.look !== null ? ` look-${v.look}` : "")} data-tone={v.tone} data-look={v.look ?? undefined}>
        {v.look !== null ? (
          <div className="check-banner" role="status">
            <strong>{LOOK_TITLES[v.look]}</strong>
            <p>{m.summary}</p>
            <p className="verify-file">{m.name}</p>
          </div>
        ) : (
          <div className={`verify-head tone-${v.tone}`} role="status">
            <strong>{v.title}</strong>
            {v.detail !== null && <p>{v.detail}</p>}
            <p className="verify-file">{m.name}</p>
          </div>
        )}
        {m.attestation?.map((t, i) => (
          <p key={i} className="verify-attestation">
            {t}
          </p>
        ))}
        {m.items.map((item, i) => (
          <ItemView key={i} item={item} busy={state.busy} onCheckSource={() => void verifier.checkAgainstSource()} />
        ))}
        <ItemView item={m.signature} busy={state.busy} onCheckSource={() => undefined} />
        <div className="dialog-buttons">
          {m.saveCertificate && (
            <button type="button" onClick={() => void verifier.saveCertificate(record.pdf, record.name)}>
              {D.saveCertificate}
            </button>
          )}
          <button type="button" className="primary" onClick={close}>
            {D.close}
          </button>
        </div>
      </div>
    </ModalFrame>
  );
}
