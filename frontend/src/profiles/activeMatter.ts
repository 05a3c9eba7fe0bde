// The main component's matter state for the whole window: the profile list with its usage status, the active
// matter and the default code for new regions. Superseded listings and profile reads are void, so a slow
// answer never overwrites a newer one.
import type { ExemptionCode, UsageStatus } from "./exemptionCodes";
import type { ImportResult, MatterProfile, ProfileList, ProfileSummary } from "./profileRecords";

export interface MatterState {
  profiles: ProfileSummary[];
  unreadableFiles: number;
  usage: UsageStatus;
  activeId: string | null;
  defaultCode: string | null;
  loadError: string | null; // "That profile could not be loaded." beside the Matter choice
}

export const INITIAL_MATTER_STATE: MatterState = {
  profiles: [],
  unreadableFiles: 0,
  usage: "loading",
  activeId: null,
  defaultCode: null,
  loadError: null,
};

export interface MatterCommands {
  list: (knownCodeIds: string[]) => Promise<ProfileList>;
  get: (id: string) => Promise<MatterProfile>;
}

const inList = (codes: readonly ExemptionCode[], id: string) => id !== "" && codes.some((c) => c.id === id);

export class ActiveMatter {
  state: MatterState = INITIAL_MATTER_STATE;
  private listing = 0;
  private reading = 0;
  private listeners = new Set<(s: MatterState) => void>();

  constructor(
    private readonly commands: MatterCommands,
    private codes: () => readonly ExemptionCode[],
  ) {}

  subscribe(listener: (s: MatterState) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private set(change: Partial<MatterState>) {
    this.state = { ...this.state, ...change };
    for (const l of this.listeners) l(this.state);
  }

  // Lists the profiles (at start, when the codes manager opens, after the screen changed profiles).
  async refresh(): Promise<void> {
    const mine = ++this.listing;
    this.set({ usage: "loading" });
    try {
      const answer = await this.commands.list(this.codes().map((c) => c.id));
      if (mine !== this.listing) return;
      const listed = answer.profiles.some((p) => p.id === this.state.activeId);
      this.set({
        profiles: answer.profiles,
        unreadableFiles: answer.errors.length,
        usage: answer.errors.length > 0 ? "failed" : "loaded",
        activeId: listed ? this.state.activeId : null,
      });
    } catch {
      if (mine === this.listing) this.set({ usage: "failed" });
    }
  }

  // "No matter" (null) or a profile of the list.
  async choose(id: string | null): Promise<void> {
    const mine = ++this.reading;
    if (id === null) {
      this.set({ activeId: null, loadError: null });
      return;
    }
    try {
      const profile = await this.commands.get(id);
      if (mine !== this.reading || !this.state.profiles.some((p) => p.id === id)) return;
      const code = profile.defaults.code;
      this.set({ activeId: id, defaultCode: inList(this.codes(), code) ? code : null, loadError: null });
    } catch {
      if (mine === this.reading) this.set({ loadError: "That profile could not be loaded." });
    }
  }

  // "Manage profiles…" leaves the choice alone but voids a read still running.
  manage(): void {
    ++this.reading;
  }

  setDefaultCode(code: string | null): void {
    this.set({ defaultCode: code });
  }

  // The screen saved a profile that had `before` as its default code.
  saved(profile: MatterProfile, before: string): void {
    ++this.reading;
    if (profile.id !== this.state.activeId || profile.defaults.code === before) return;
    const code = profile.defaults.code;
    if (code === "") this.set({ defaultCode: null });
    else if (inList(this.codes(), code)) this.set({ defaultCode: code });
  }

  imported(result: ImportResult, replacedId: string | null): void {
    const profile = result.saved.profile;
    const concerned = this.state.activeId !== null && (this.state.activeId === profile.id || this.state.activeId === replacedId);
    if (!concerned) return;
    ++this.reading;
    const code = profile.defaults.code;
    const known = inList(this.codes(), code) || result.codes_to_add.some((c) => c.id === code);
    this.set({ activeId: profile.id, defaultCode: code !== "" && known ? code : null });
  }

  deleted(id: string): void {
    ++this.reading;
    if (id === this.state.activeId) this.set({ activeId: null });
  }
}
