// Test-only page piece: mounts the window's matter pieces (the Matter and Default code controls, the codes
// manager and the matter profiles screen) over the served page, as the window mounts them.
import { createRoot } from "react-dom/client";
import { useMatter } from "../../../src/profiles/useMatter";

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
