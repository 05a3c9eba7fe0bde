// Comments other applications left in the open document: a banner announcing them and a read-only panel
// listing them by page. Every text is shown as a plain text node, cleaned of direction-control and
// zero-width characters, so nothing in a comment can shape the page or disguise what it says.
import { useEffect, useState, type ReactNode } from "react";
import type { DocumentState } from "../shell/documents/model";
import { commentTexts, listForeignComments, type ForeignComment } from "./foreignComments";

interface Props {
  doc: DocumentState;
  open: boolean;
  onToggle(): void;
  onGoToPage(page: number): void;
}

export function CommentsPanel({ doc, open, onToggle, onGoToPage }: Props): ReactNode {
  const [list, setList] = useState<{ path: string; comments: ForeignComment[] } | null>(null);
  const [dismissed, setDismissed] = useState<string | null>(null);
  const [selected, setSelected] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    const path = doc.path;
    listForeignComments(doc.bytes).then(
      (comments) => live && setList({ path, comments }),
      () => live && setList({ path, comments: [] }),
    );
    return () => {
      live = false;
    };
  }, [doc.bytes, doc.path]);

  // While the first list of a newly opened path is read there is none; otherwise the previous one stays.
  const comments = list && list.path === doc.path ? list.comments : null;
  const count = comments?.length ?? 0;
  const banner = !open && count > 0 && dismissed !== doc.path && (
    <div className="comments-banner" role="status">
      <span>{commentTexts.banner(count)}</span>
      <button type="button" onClick={onToggle}>
        Show comments
      </button>
      <button type="button" onClick={() => setDismissed(doc.path)}>
        Dismiss
      </button>
    </div>
  );
  if (!open) return banner || null;
  const pages = [...new Set((comments ?? []).map((c) => c.page))];
  const date = (d: Date | null) => (d ? d.toLocaleDateString(undefined, { day: "numeric", month: "short", year: "numeric" }) : commentTexts.noDate);
  return (
    <aside className="comments-panel" aria-label="Comments">
      <h2>{commentTexts.title(count)}</h2>
      {comments === null ? (
        <p>{commentTexts.reading}</p>
      ) : count === 0 ? (
        <p>{commentTexts.none}</p>
      ) : (
        <>
          <p>{commentTexts.intro}</p>
          <p>{commentTexts.keeps}</p>
          <div role="list" aria-label="Comments from other apps">
            {pages.map((page) => (
              <section key={page}>
                <h3>Page {page + 1}</h3>
                {comments
                  .filter((c) => c.page === page)
                  .map((c) => (
                    <button
                      key={c.key}
                      type="button"
                      role="listitem"
                      className={selected === c.key ? "comment selected" : "comment"}
                      onClick={() => {
                        setSelected(c.key);
                        onGoToPage(c.page + 1);
                      }}
                    >
                      <strong>{c.kind}</strong> <span>{c.author || commentTexts.unknownAuthor}</span>
                      {" \u00b7 "}
                      <span>{date(c.modified)}</span>
                      <span className="comment-text">{c.text || commentTexts.noText}</span>
                    </button>
                  ))}
              </section>
            ))}
          </div>
        </>
      )}
    </aside>
  );
}
