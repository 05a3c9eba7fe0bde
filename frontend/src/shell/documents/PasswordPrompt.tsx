// The open-password prompt. While a try runs it cannot be dismissed.
import { useEffect, useState } from "react";
import { ModalFrame } from "../dialogs/ModalFrame";
import type { WindowController } from "../window/controller";
import { passwordPromptText } from "./password";

export function PasswordPrompt({ controller, name, wrong, trying }: { controller: WindowController; name: string; wrong: boolean; trying: boolean }) {
  const [password, setPassword] = useState("");
  useEffect(() => {
    if (wrong && !trying) setPassword("");
  }, [wrong, trying]);
  const unlock = () => {
    if (password !== "" && !trying) controller.answerPassword(password);
  };
  return (
    <ModalFrame title="Password required" onClose={() => controller.answerPassword(null)}>
      <p>{passwordPromptText(name)}</p>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          unlock();
        }}
      >
        <input
          type="password"
          aria-label="PDF open password"
          value={password}
          autoFocus
          onChange={(e) => setPassword(e.target.value)}
        />
        {wrong && !trying && <p className="error-line">Incorrect password — try again.</p>}
        <div className="dialog-buttons">
          <button type="button" disabled={trying} onClick={() => controller.answerPassword(null)}>
            Cancel
          </button>
          <button type="submit" disabled={password === "" || trying}>
            {trying ? "Unlocking…" : "Unlock"}
          </button>
        </div>
      </form>
    </ModalFrame>
  );
}
