import { useEffect, useState } from "react";
import { ModalFrame } from "./ModalFrame";
import { dialogs, type DialogQueue, type DialogRequest } from "./dialogQueue";

// Shows the queue's current request; messages keep their line breaks and are plain text.
export function DialogHost({ queue = dialogs }: { queue?: DialogQueue }) {
  const [request, setRequest] = useState<DialogRequest | null>(queue.showing());
  useEffect(() => queue.subscribe(setRequest), [queue]);
  if (!request) return null;
  return (
    <ModalFrame key={request.id} title={request.title} onClose={() => queue.answer(false)}>
      <p className="dialog-message">{request.message}</p>
      <div className="dialog-buttons">
        {request.kind === "ask" ? (
          <>
            <button type="button" onClick={() => queue.answer(false)}>
              {request.cancelLabel}
            </button>
            <button
              type="button"
              className={request.destructive ? "destructive" : undefined}
              onClick={() => queue.answer(true)}
            >
              {request.confirmLabel}
            </button>
          </>
        ) : (
          <button type="button" onClick={() => queue.answer(true)}>
            OK
          </button>
        )}
      </div>
    </ModalFrame>
  );
}
