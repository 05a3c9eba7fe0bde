import { afterEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../src/shell/bridge/transport";
import * as prefs from "../../src/shell/prefs";
import type { DocumentState, EditorRegion } from "../../src/shell/documents/model";
import {
  bylineText,
  clientsLine,
  footerText,
  hintText,
  isAcceptable,
  proposalTarget,
  readProposal,
  summaryLine,
  tagText,
  type Proposal,
} from "../../src/proposals/proposalModel";
import { ProposalsController } from "../../src/proposals/proposalsController";
import { editor } from "./exportHarness";

// Opening the document with the renderer takes seconds on a loaded machine.
vi.setConfig({ testTimeout: 30_000 });

afterEach(() => {
  setTransport(undefined);
  prefs.setPreferenceStore(undefined);
});

const PATH = "/docs/Q3 report.pdf";
const box = (page: number, width = 40, reason?: string) => ({ page, x: 10, y: 20, width, height: 12, ...(reason ? { reason } : {}) });
function proposal(id: string, regions: ReturnType<typeof box>[] | undefined, more: Partial<Proposal> = {}): Proposal {
  return { id, created_at: "2026-01-02T03:04:05Z", client: { name: "Claude", version: "1.2" }, tool: "redact_regions", pdfPath: PATH, outputPath: "", status: "pending", ...(regions ? { regions } : {}), ...more };
}

describe("the inbox's texts", () => {
  it.each([
    ["pages 0, 2 and 5", proposal("a", [box(0), box(2), box(5)]), "3 regions on pp. 1–6", null],
    ["one region, one reason", proposal("a", [box(0, 0, " a name ")]), "1 region on p. 1", " a name "],
    ["two reasons", proposal("a", [box(1, 5, "x"), box(1, 5, "y"), box(1, 5, "x")]), "3 regions on p. 2", "2 reasons"],
    ["entity kinds", proposal("a", undefined, { tool: "redact_by_entity", kinds: ["EMAIL", "PHONE"] }), "find and remove: EMAIL, PHONE", "EMAIL, PHONE"],
    ["entity, every kind", proposal("a", [], { tool: "redact_by_entity" }), "find and remove every detected kind", "all kinds"],
    ["nothing given", proposal("a", undefined), "no regions given", null],
  ])("%s", (_what, p, summary, tag) => {
    expect(summaryLine(p)).toBe(summary);
    expect(tagText(p)).toBe(tag);
  });

  it("names the client and asks for a review run for find-and-remove proposals", () => {
    const entity = bylineText(proposal("a", undefined, { tool: "redact_by_entity", created_at: "not a time", client: { name: "Cursor", version: "" } }));
    expect(entity).toBe("proposed by Cursor ·  · needs a review run in Kivora");
    expect(bylineText(proposal("a", []))).toMatch(/^proposed by Claude 1\.2 · \d\d:\d\d$/);
    expect(clientsLine(["A"])).toBe("A is connected.");
    expect(clientsLine(["A", "B"])).toBe("A, B are connected.");
    expect(footerText(3, 4, 1)).toBe("3 of 4 selected, 1 can be accepted");
    expect(footerText(0, 4, 0)).toBe("0 of 4 selected");
  });

  it("reads only proposal-shaped answers and drops malformed boxes", () => {
    expect(readProposal({ id: 1 })).toBeNull();
    const p = readProposal({ ...proposal("a", [box(0)]), regions: [box(0), { page: "1" }, null] });
    expect(p?.regions).toEqual([box(0)]);
  });
});

// The inbox over an open document of three pages, a fake native half and a fake export road.
async function inbox(list: Proposal[], delivered: boolean) {
  const ed = await editor({ regions: 0 });
  ed.w.setView({ pageCount: 3 });
  const resolved: unknown[][] = [];
  let exported: EditorRegion[] | null = null;
  const exporter = {
    busy: () => false,
    applyAndVerify: async () => {
      exported = ed.w.state.ws.doc!.regions;
      return delivered ? { bytes: new Uint8Array(), summary: { output_path: "/out/r.pdf", all_passed: true, audit_v2_view: { state: "pass" } } } : null;
    },
  };
  const c = new ProposalsController(ed.w, exporter, {
    proposalsList: async () => list,
    proposalsResolve: async (...a) => void resolved.push(a),
    connectedClientsList: async () => [],
    setAcceptInApp: async () => true,
    acceptPreference: () => true,
    pickOpenPath: async () => null,
  });
  const stop = c.start();
  await c.poll();
  return { c, w: ed.w, resolved, exported: () => exported, stop };
}

const ids = (regions: readonly EditorRegion[]) => regions.map((r) => r.proposalId);

describe("the accept-in-app choice at start", () => {
  it("shows the choice the program kept when it refuses the stored one, and only then", async () => {
    for (const refused of [true, false]) {
      const ed = await editor({ regions: 0 });
      const adopted: number[] = [];
      const c = new ProposalsController(ed.w, { busy: () => false, applyAndVerify: async () => null }, {
        proposalsList: async () => [],
        proposalsResolve: async () => undefined,
        connectedClientsList: async () => [],
        setAcceptInApp: async () => {
          if (refused) throw new Error("refused: no click or key press in the window asked for this");
          return false;
        },
        acceptPreference: () => false,
        adoptAcceptPreference: async () => void adopted.push(1),
        pickOpenPath: async () => null,
      });
      const stop = c.start();
      await new Promise((r) => setTimeout(r, 0));
      expect(adopted.length).toBe(refused ? 1 : 0);
      stop();
    }
  });
});

describe("the listing's revision", () => {
    it("sends the revision it holds and keeps its list while the native half answers it unchanged",
       async () => {
           const ed = await editor({regions : 0});
           const asked: number[] = [];
           const answers: unknown[] = [
               {revision : 4, proposals : [ proposal("a", [ box(0) ]) ]},
               {revision : 4, proposals : null},
               {revision : 5, proposals : []},
           ];
           const c = new ProposalsController(ed.w, {busy : () => false, applyAndVerify : async () => null}, {
               proposalsList : async (revision: number) => {
                   asked.push(revision);
                   return answers.shift();
               },
               proposalsResolve : async () => undefined,
               connectedClientsList : async () => [],
               setAcceptInApp : async () => true,
               acceptPreference : () => true,
               pickOpenPath : async () => null,
           });
           const stop = c.start();
           await new Promise((r) => setTimeout(r, 0));
           expect(c.getState().list.map((p) => p.id)).toEqual([ "a" ]);
           await c.poll();
           expect(c.getState().list.map((p) => p.id)).toEqual([ "a" ]);
           await c.poll();
           expect(c.getState().list).toEqual([]);
           expect(asked).toEqual([ 0, 4, 4 ]);
           stop();
       });
});

const CHANGED_HINT =
  "The open document has changed since it was opened, so its pages may no longer be the ones a proposal names: close it and open the file again to accept.";
function proposalsHintFor(c: ProposalsController, w: { state: { ws: { doc: DocumentState | null } } }): string {
  const doc = w.state.ws.doc;
  const selected = c.selectedProposals();
  const target = proposalTarget(doc);
  return hintText(selected, selected.filter((p) => isAcceptable(p, target)).length, target, doc?.path ?? null);
}

describe("Show and Accept", () => {
  it("Show twice adds the boxes once, with the trimmed reason", async () => {
    const p = proposal("a", [box(0, 40, "  " + "r".repeat(250) + " "), box(1)]);
    const t = await inbox([p], true);
    await t.c.show(p);
    await t.c.show(p);
    const regions = t.w.state.ws.doc!.regions;
    expect(ids(regions)).toEqual(["a", "a"]);
    expect(regions[0].proposalReason).toBe("r".repeat(200));
    expect(regions[1].proposalReason).toBeUndefined();
    t.stop();
  });

  it("boxes the person deleted after Show, boxes without area and pages the document lacks are never applied", async () => {
    const shownThenDeleted = proposal("deleted", [box(0)]);
    const fresh = proposal("fresh", [box(1)]);
    const flat = proposal("flat", [box(0, 0)]);
    const beyond = proposal("beyond", [box(5)]);
    const partly = proposal("partly", [box(2), box(3)]);
    const elsewhere = proposal("elsewhere", [box(0)], { pdfPath: "/docs/other.pdf" });
    const t = await inbox([shownThenDeleted, fresh, flat, beyond, partly, elsewhere], true);
    await t.c.show(shownThenDeleted);
    t.w.deleteRegion(0, 0);
    t.c.openInbox();
    await t.c.accept();
    expect(ids(t.exported()!)).toEqual(["fresh", "partly"]);
    const note = "the person removed these boxes from the page before applying";
    expect(t.resolved).toEqual([
      ["deleted", "rejected", null, null, note],
      ["fresh", "applied", "/out/r.pdf", "pass", null],
      ["flat", "rejected", null, null, note],
      ["beyond", "rejected", null, null, note],
      ["partly", "applied", "/out/r.pdf", "pass", null],
    ]);
    t.stop();
  });

  // The engine takes a box whose extent points left or down as the rectangle between its two corners; an
  // agent's box given that way covers the same page area here, never silently nothing.
  it("a box whose extent is negative covers the rectangle between its corners", async () => {
    const flipped = proposal("flipped", [{ page: 0, x: 270, y: 715, width: -200, height: -20 }]);
    const huge = proposal("huge", [{ page: 1, x: -1e308, y: 0, width: -1e308, height: 10 }]);
    const t = await inbox([flipped, huge], true);
    t.c.openInbox();
    await t.c.accept();
    expect(t.exported()!.map((r) => [r.proposalId, r.page, r.rect])).toEqual([
      ["flipped", 0, { x: 70, y: 695, width: 200, height: 20 }],
    ]);
    expect(t.resolved.map((r) => r.slice(0, 2))).toEqual([
      ["flipped", "applied"],
      ["huge", "rejected"],
    ]);
    t.stop();
  });

  // Until the viewer has counted the pages every box would be taken as lying on a page the document lacks:
  // Show waits for the pages and Accept does nothing, rather than record boxes nobody saw as removed.
  it("Show and Accept wait until the document's pages are known", async () => {
    const p = proposal("early", [box(0)]);
    const t = await inbox([p], true);
    t.w.setView({ pageCount: 0 });
    await t.c.show(p);
    expect(t.w.state.ws.doc!.regions).toEqual([]);
    t.c.openInbox();
    await t.c.accept();
    expect(t.exported()).toBeNull();
    expect(t.resolved).toEqual([]);
    t.w.setView({ pageCount: 3 });
    expect(ids(t.w.state.ws.doc!.regions)).toEqual(["early"]);
    t.c.openInbox();
    await t.c.accept();
    expect(t.resolved).toEqual([["early", "applied", "/out/r.pdf", "pass", null]]);
    t.stop();
  });

  // A proposal's page numbers are those of the file as the agent read it. Once the open document's bytes
  // have changed (pages deleted, moved or rotated), page 1 may be another page: no box joins it, and the
  // inbox says why instead of offering Accept.
  it("a document changed since it was opened takes no proposal's boxes", async () => {
    const p = proposal("moved", [box(1)]);
    const t = await inbox([p], true);
    t.w.markEdited((d) => ({ ...d, bytes: new Uint8Array([1]), bytesVersion: d.bytesVersion + 1 }));
    t.c.openInbox();
    await t.c.accept();
    expect(t.exported()).toBeNull();
    expect(t.resolved).toEqual([]);
    t.c.openInbox();
    await t.c.show(p);
    expect(t.w.state.ws.doc!.regions).toEqual([]);
    expect(proposalsHintFor(t.c, t.w)).toBe(CHANGED_HINT);
    t.stop();
  });

  // The Show queue holds a proposal until its document opens; by then the person may have rejected it or
  // the agent withdrawn or rewritten it. Only what is still pending joins, as it now reads.
  it("a queued proposal joins its document as it is listed when the document opens", async () => {
    const other = "/docs/other.pdf";
    const list = [proposal("rejected", [box(0)], { pdfPath: other }), proposal("withdrawn", [box(0)], { pdfPath: other }), proposal("rewritten", [box(0)], { pdfPath: other })];
    const t = await inbox(list, true);
    for (const p of [...list]) await t.c.show(p);
    t.c.openInbox();
    t.c.setSelected("withdrawn", false);
    t.c.setSelected("rewritten", false);
    await t.c.reject();
    list.splice(0, 3, proposal("rewritten", [box(2)], { pdfPath: other }));
    await t.c.poll();
    await t.w.openInEditor(other, false);
    t.w.setView({ pageCount: 3 });
    expect(t.w.state.ws.doc!.regions.map((r) => [r.proposalId, r.page])).toEqual([["rewritten", 2]]);
    t.stop();
  });

  it("an export that delivers nothing records nothing and keeps the boxes", async () => {
    const p = proposal("a", [box(0)]);
    const t = await inbox([p], false);
    t.c.openInbox();
    await t.c.accept();
    expect(t.resolved).toEqual([]);
    expect(ids(t.w.state.ws.doc!.regions)).toEqual(["a"]);
    t.stop();
  });

  it("Reject removes the selected proposals' boxes and records each", async () => {
    const a = proposal("a", [box(0)]);
    const b = proposal("b", [box(1)]);
    const t = await inbox([a, b], true);
    await t.c.show(a);
    await t.c.show(b);
    t.c.openInbox();
    t.c.setSelected("b", false);
    await t.c.reject();
    expect(ids(t.w.state.ws.doc!.regions)).toEqual(["b"]);
    expect(t.resolved).toEqual([["a", "rejected", null, null, null]]);
    t.stop();
  });
});
