// The inbox's state and actions: the proposal list polled from the native side, the connected clients,
// Show (now, or once the proposal's document is open), Reject and Accept. Accept exports through the
// editor's own "Apply & verify" road and records each outcome in the proposal afterwards.
import type { EditorRegion } from "../shell/documents/model";
import type { WindowController } from "../shell/window/controller";
import type { DeliveredExport } from "../redaction/exportRoad";
import { acceptRegions, isAcceptable, outcomeOf, proposalTarget, readProposalList, regionsFromProposals, type Proposal } from "./proposalModel";

export const LIST_POLL_MS = 2000;
export const CLIENTS_POLL_MS = 10000;

export interface ProposalServices {
    // The listing since the revision held: an array, or {revision, proposals} (proposals null: unchanged).
    proposalsList(revision: number): Promise<unknown>;
    proposalsResolve(id: string, status: string, output: string|null, verdict: string|null,
                     note: string|null): Promise<unknown>;
    connectedClientsList(): Promise<unknown>;
    setAcceptInApp(accept: boolean): Promise<unknown>;
    acceptPreference(): boolean;
    // Shows the choice the program keeps, after it refused the stored one.
    adoptAcceptPreference?(): Promise<void>;
    // The Open dialog with the document filters, starting at path.
    pickOpenPath(path: string): Promise<string|null>;
}

export interface ProposalExporter {
  applyAndVerify(): Promise<DeliveredExport | null>;
  busy(): boolean;
}

export interface InboxState {
  list: Proposal[];
  clients: string[];
  open: boolean;
  busy: boolean;
  // The ids listed when the inbox opened (selected then) and those the person changed since.
  selected: ReadonlySet<string>;
}

type Listener = () => void;

export class ProposalsController {
  state: InboxState = { list: [], clients: [], open: false, busy: false, selected: new Set() };
  private listeners = new Set<Listener>();
  private queue = new Map<string, Proposal>();
  // Proposals shown on each document, by path: their boxes are the person's to keep or delete.
  private shown = new Map<string, Set<string>>();
  private live = false;
  private revision = 0; // of the listing shown (0: none)

  constructor(
    private window: WindowController,
    private exporter: ProposalExporter,
    private services: ProposalServices,
  ) {}

  subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };
  getState = (): InboxState => this.state;

  private set(patch: Partial<InboxState>): void {
    this.state = { ...this.state, ...patch };
    for (const l of this.listeners) l();
  }

  // Pushes the preference and polls until the answer function is called.
  start(): () => void {
    this.live = true;
    void this.services.setAcceptInApp(this.services.acceptPreference()).catch(() => this.services.adoptAcceptPreference?.());
    void this.poll();
    void this.pollClients();
    const list = setInterval(() => void this.poll(), LIST_POLL_MS);
    const clients = setInterval(() => void this.pollClients(), CLIENTS_POLL_MS);
    const unsubscribe = this.window.subscribe(() => this.drainQueue());
    return () => {
      this.live = false;
      clearInterval(list);
      clearInterval(clients);
      unsubscribe();
    };
  }

  async poll(): Promise<void> {
    let list: Proposal[];
    let revision = 0;
    try {
        const answer = await this.services.proposalsList(this.revision);
        const listing = answer as {
            revision?: unknown;
            proposals?: unknown
        }
        |null;
        if (Array.isArray(answer) || typeof listing?.revision !== "number") {
            list = readProposalList(answer);
        } else {
            if (listing.proposals === null) return; // unchanged
            list = readProposalList(listing.proposals);
            revision = listing.revision;
        }
    } catch {
      return; // the previous list stays
    }
    if (!this.live) return;
    this.revision = revision;
    const ids = new Set(list.map((p) => p.id));
    const selected = new Set([...this.state.selected].filter((id) => ids.has(id)));
    this.set({ list, selected });
  }

  private async pollClients(): Promise<void> {
    try {
      const answer = await this.services.connectedClientsList();
      if (!this.live || !Array.isArray(answer)) return;
      const names = answer.map((c) => (c as { name?: unknown })?.name).filter((n): n is string => typeof n === "string");
      this.set({ clients: names });
    } catch {
      // the previous names stay
    }
  }

  openInbox(): void {
    this.set({ open: true, selected: new Set(this.state.list.map((p) => p.id)) });
  }

  closeInbox(): void {
    this.set({ open: false });
  }

  setSelected(id: string, on: boolean): void {
    const selected = new Set(this.state.selected);
    if (on) selected.add(id);
    else selected.delete(id);
    this.set({ selected });
  }

  selectedProposals(): Proposal[] {
    return this.state.list.filter((p) => this.state.selected.has(p.id));
  }

  openPath(): string | null {
    return this.window.state.ws.doc?.path ?? null;
  }

  // Draws the proposals' boxes on the open document.
  private addToDocument(proposals: readonly Proposal[]): void {
    const doc = this.window.state.ws.doc;
    if (!doc || proposals.length === 0) return;
    const added = regionsFromProposals(proposals, doc.regions, doc.pageCount);
    let shown = this.shown.get(doc.path);
    if (!shown) this.shown.set(doc.path, (shown = new Set()));
    for (const p of proposals) shown.add(p.id);
    this.window.markEdited((d) => ({ ...d, regions: [...d.regions, ...added] }));
  }

  async show(p: Proposal): Promise<void> {
    const doc = this.window.state.ws.doc;
    if (doc?.path === p.pdfPath) {
      // A document changed since it was opened takes no boxes; the inbox stays open and says why.
      if (proposalTarget(doc) === null) return;
      // Before the viewer has counted the pages every box would look as if it lay beyond them: the queue
      // adds the proposal once they are known.
      if (doc.pageCount === 0) this.queue.set(p.id, p);
      else this.addToDocument([p]);
      this.closeInbox();
      return;
    }
    this.queue.set(p.id, p);
    this.closeInbox();
    let picked: string | null = null;
    try {
      picked = await this.services.pickOpenPath(p.pdfPath);
    } catch (e) {
      console.error("proposal show: file picker failed", e);
    }
    if (picked !== null) await this.window.enqueueOpen(picked);
  }

  // Queued proposals join their document once it is open and its pages are known, as the list now reads
  // them: one decided or withdrawn since it was queued (no longer listed) leaves the queue unseen.
  private drainQueue(): void {
    const doc = this.window.state.ws.doc;
    if (!doc || doc.pageCount === 0 || this.queue.size === 0) return;
    const listed = new Map(this.state.list.map((p) => [p.id, p]));
    for (const id of [...this.queue.keys()]) if (!listed.has(id)) this.queue.delete(id);
    const due = [...this.queue.keys()].map((id) => listed.get(id)!).filter((p) => p.pdfPath === proposalTarget(doc));
    if (due.length === 0) return;
    for (const p of due) this.queue.delete(p.id);
    this.addToDocument(due);
  }

  async reject(): Promise<void> {
    const chosen = this.selectedProposals();
    const ids = new Set(chosen.map((p) => p.id));
    this.set({ busy: true });
    try {
      if (this.window.state.ws.doc) this.window.markEdited((d) => ({ ...d, regions: d.regions.filter((r) => !r.proposalId || !ids.has(r.proposalId)) }));
      for (const p of chosen) {
        try {
          await this.services.proposalsResolve(p.id, "rejected", null, null, null);
        } catch (e) {
          console.error("proposal reject not recorded", p.id, e);
        }
      }
    } finally {
      this.set({ busy: false });
    }
    await this.poll();
  }

  async accept(): Promise<void> {
    const doc = this.window.state.ws.doc;
    // Without a page count no box could be placed, and each proposal would be recorded as removed by the
    // person.
    if (!doc || doc.pageCount === 0 || this.exporter.busy()) return;
    const chosen = this.selectedProposals().filter((p) => isAcceptable(p, proposalTarget(doc)));
    if (chosen.length === 0) return;
    this.set({ busy: true });
    try {
      const regions: EditorRegion[] = acceptRegions(chosen, doc.regions, doc.pageCount, this.shown.get(doc.path) ?? new Set());
      this.window.setRegions(regions);
      this.closeInbox();
      const delivered = await this.exporter.applyAndVerify();
      if (!delivered) return; // the person has been told why; the proposals stay pending
      for (const p of chosen) {
        const o = outcomeOf(p, regions, delivered.summary as Record<string, unknown>);
        try {
          await this.services.proposalsResolve(p.id, o.status, o.output, o.verdict, o.note);
        } catch (e) {
          console.error("proposal outcome not recorded", p.id, e);
        }
      }
    } finally {
      this.set({ busy: false });
      await this.poll();
    }
  }
}
