// Test-only page piece: mounts the matter profiles screen over the served page, with the device's code list
// in local storage, and records what the screen reports to its host.
import { useState } from "react";
import { createRoot } from "react-dom/client";
import { MatterProfilesScreen } from "../../../src/profiles/MatterProfilesScreen";
import { loadExemptionCodes, saveExemptionCodes } from "../../../src/profiles/exemptionCodes";

declare global {
  interface Window {
    __profileReports: unknown[][];
    __mountProfilesScreen: () => void;
  }
}

window.__profileReports = [];
const report = (...entry: unknown[]) => window.__profileReports.push(entry);

function Host() {
  const [codes, setCodes] = useState(() => loadExemptionCodes(localStorage));
  const [open, setOpen] = useState(true);
  if (!open) return <p>Profiles screen closed</p>;
  return (
    <MatterProfilesScreen
      codes={codes}
      activeProfileId={null}
      onCodesChanged={(next) => {
        saveExemptionCodes(localStorage, next);
        setCodes(next);
        report("codes", next.map((c) => c.id));
      }}
      onProfilesChanged={() => report("profiles-changed")}
      onSaved={(profile, before) => report("saved", profile.id, before)}
      onImported={(result, replaced) => report("imported", result.saved.profile.id, replaced)}
      onDeleted={(id) => report("deleted", id)}
      onClose={() => {
        report("closed");
        setOpen(false);
      }}
    />
  );
}

window.__mountProfilesScreen = () => {
  const host = document.createElement("div");
  host.id = "profiles-test-host";
  document.body.append(host);
  createRoot(host).render(<Host />);
};
