// The banner above a document converted from an e-mail: the notice as plain text and a dismiss button.
import { emailTexts as T } from "./texts";

export function EmailNotice({ notice, onDismiss }: { notice: string; onDismiss: () => void }) {
  return (
    <div className="email-notice" role="region" aria-label="Email import">
      <span>{T.banner(notice)}</span>
      <button type="button" onClick={onDismiss}>
        {T.dismiss}
      </button>
    </div>
  );
}
