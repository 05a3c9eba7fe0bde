// The sections of a check result, in the look's order: a heading, then one marked line each. A line may
// carry its own actions below it (the export banner's page and refill buttons).
import type { ReactNode } from "react";
import { SECTIONS, type CheckResultView, type ResultLine, type SectionKey } from "./checkResult";

export function Sections({
  view,
  order,
  actions,
}: {
  view: CheckResultView;
  order: SectionKey[];
  actions?: (line: ResultLine) => ReactNode;
}) {
  return (
    <>
      {order.map((key) => (
        <div key={key} className="check-section" data-section={key}>
          <h3>{SECTIONS[key].heading}</h3>
          <ul>
            {view.sections[key].map((line, i) => (
              <li key={i}>
                <span aria-hidden="true">{SECTIONS[key].marker}</span> {line.text}
                {actions?.(line)}
              </li>
            ))}
          </ul>
        </div>
      ))}
    </>
  );
}
