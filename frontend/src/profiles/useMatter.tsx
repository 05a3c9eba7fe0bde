// The window's matter pieces in one hook: the device's code list (loaded once, stored on every change), the
// profile list and active matter, and the two dialogs. The window renders `controls` on the Redact toolbar
// and `dialogs` anywhere in its tree, and gives new regions `defaultCode`.
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { ActiveMatter, type MatterState } from "./activeMatter";
import { CodesManager } from "./CodesManager";
import { codeUsageMap, loadExemptionCodes, saveExemptionCodes, type CodeStorage, type ExemptionCode } from "./exemptionCodes";
import { MatterControls } from "./MatterControls";
import { MatterProfilesScreen } from "./MatterProfilesScreen";
import { getProfile, listProfiles } from "./profileCommands";

export interface Matter {
  codes: ExemptionCode[];
  state: MatterState;
  defaultCode: string | null;
  openProfiles: () => void;
  openCodes: () => void;
  controls: (busy: boolean) => ReactNode;
  dialogs: ReactNode;
}

export function useMatter(storage: CodeStorage = window.localStorage): Matter {
  const [codes, setCodes] = useState(() => loadExemptionCodes(storage));
  const codesNow = useRef(codes);
  const matter = useMemo(() => new ActiveMatter({ list: listProfiles, get: getProfile }, () => codesNow.current), []);
  const [state, setState] = useState(matter.state);
  const [profilesOpen, setProfilesOpen] = useState(false);
  const [codesOpen, setCodesOpen] = useState(false);

  useEffect(() => {
    const stop = matter.subscribe(setState);
    void matter.refresh();
    return stop;
  }, [matter]);

  const changeCodes = (next: ExemptionCode[]) => {
    saveExemptionCodes(storage, next);
    codesNow.current = next;
    setCodes(next);
  };
  const openProfiles = () => {
    matter.manage();
    setProfilesOpen(true);
  };
  const openCodes = () => {
    setCodesOpen(true);
    void matter.refresh();
  };

  const dialogs = (
    <>
      {profilesOpen && (
        <MatterProfilesScreen
          codes={codes}
          activeProfileId={state.activeId}
          onCodesChanged={changeCodes}
          onProfilesChanged={() => void matter.refresh()}
          onSaved={(profile, before) => matter.saved(profile, before)}
          onImported={(result, replaced) => matter.imported(result, replaced)}
          onDeleted={(id) => matter.deleted(id)}
          onClose={() => setProfilesOpen(false)}
        />
      )}
      {codesOpen && (
        <CodesManager
          codes={codes}
          usage={state.usage}
          unreadableFiles={state.unreadableFiles}
          usageMap={codeUsageMap(state.profiles)}
          onChange={changeCodes}
          onClose={() => setCodesOpen(false)}
        />
      )}
    </>
  );

  const controls = (busy: boolean) => (
    <MatterControls
      state={state}
      codes={codes}
      busy={busy}
      onChoose={(id) => void matter.choose(id)}
      onManageProfiles={openProfiles}
      onDefaultCode={(id) => matter.setDefaultCode(id)}
      onManageCodes={openCodes}
    />
  );

  return { codes, state, defaultCode: state.defaultCode, openProfiles, openCodes, controls, dialogs };
}
