import { describe, expect, it } from "vitest";
import { sha256Hex } from "../../src/redaction/deliveryCommands";
import type { DeliveryAnswer } from "../../src/redaction/exportRoad";
import { typedTermSummary } from "../../src/production/record";
import {
  deliveryErrorReason,
  ENCRYPT_NOTICE,
  runFolder,
  type DeliveryCall,
  type FileAnalysis,
  type RunMatcher,
  type RunRequest,
  type RunServices,
} from "../../src/production/runLoop";
import { DEFAULT_FOLDER_EXHIBIT } from "../../src/production/stamps";
import { checkPageTexts } from "../../src/editor/text/pageText";
import { openInNode, textPdf } from "./pdfText";

const NO_SURFACES = { annotations: 0, formFields: 0, metadata: 0, outline: 0, attachments: 0, annotationAttachments: 0 };
const clean = (pages: number): FileAnalysis => ({
  pages,
  unreadablePages: [],
  pagesWithoutText: [],
  pagesWithImages: [],
  textlessPagesWithImages: [],
  surfaces: { ...NO_SURFACES },
  matchCount: 1,
  matchPages: [0],
});

// Each source is a small PDF whose first line names it; the fake matcher answers by that name.
interface FileCase {
  name: string;
  pages?: number;
  rotate?: number;
  analysis?: Partial<FileAnalysis> | "encrypted" | "broken";
  present?: string[];
  blockers?: string[];
  deliver?: "throw-exists" | "survivor" | "ok";
}

function scenario(cases: FileCase[], o: { cancelAfter?: number; bates?: boolean; exhibit?: boolean; encrypt?: boolean } = {}) {
  const files = new Map<string, Uint8Array>();
  const byName = new Map<string, FileCase>();
  for (const c of cases) {
    const pages = Array.from({ length: c.pages ?? 1 }, (_, i) => ({ lines: [`${c.name} page ${i}`], rotate: i === 0 ? c.rotate : undefined }));
    files.set("/src/" + c.name, textPdf(pages));
    byName.set(c.name, c);
  }
  const nameOf = (bytes: Uint8Array) => {
    const text = new TextDecoder("latin1").decode(bytes);
    return [...byName.keys()].find((n) => text.includes(`(${n} page 0)`))!;
  };
  const writes: { status: string; files: { disposition: string; bates: unknown }[] }[] = [];
  const delivered: DeliveryCall[] = [];
  let processed = 0;
  const matcher: RunMatcher = {
    summary: typedTermSummary(["Smith"], false, true, new Map()),
    runTerms: [{ text: "Smith", label: "", case_sensitive: false, whole_word: true, regex: false }],
    exclusions: [],
    labels: [],
    searched: 1,
    isProfile: false,
    profileRequest: () => null,
    async analyse(bytes) {
      processed++;
      const c = byName.get(nameOf(bytes))!;
      if (c.analysis === "encrypted") throw Object.assign(new Error("password-protected"), { name: "PasswordProtected" });
      if (c.analysis === "broken") throw new Error("Invalid PDF structure");
      return { ...clean(c.pages ?? 1), ...c.analysis };
    },
    async present(bytes) {
      return byName.get(nameOf(bytes))?.present ?? [];
    },
    async plan(bytes) {
      const c = byName.get(nameOf(bytes))!;
      return { regions: [{ page: 0, rect: [72, 700, 140, 712] } as never], stamps: [], blockers: c.blockers ?? [], excluded: 0 };
    },
  };
  const services: RunServices = {
    async readFile(path) {
      const b = files.get(path);
      if (!b) throw new Error("ENOENT: " + path);
      return b;
    },
    sha256: sha256Hex,
    async deliver(call): Promise<DeliveryAnswer> {
      delivered.push(call);
      const c = byName.get(call.sourceName.replace(/^\/src\//, ""))!;
      if (c.deliver === "throw-exists") throw new Error("commit_delivery: a file already exists at the destination");
      if (c.deliver === "survivor") {
        const reason = call.survivorFailure(["Smith"]);
        return { ok: false, summary: {}, reason, deliveryId: "d" };
      }
      return {
        ok: true,
        summary: { published_sha256: "c".repeat(64), sealed: true, all_passed: true, audit_schema: "kivora.audit/v2", audit_v2_overall: "pass", audit_log_path: call.out + ".audit.json", signature_public_key: "pk", warnings: [] },
        bytes: call.input,
        tally: null,
        layer: null,
        stagedSha256: "c".repeat(64),
      };
    },
    async writeManifest(json) {
      writes.push(JSON.parse(json).run && { status: JSON.parse(json).run.status, files: JSON.parse(json).files });
      return "/out/production-manifest.json";
    },
    carriedRow: async () => {
      throw new Error("no carried outputs here");
    },
    now: () => new Date("2026-05-01T10:00:00.000Z"),
    unencodable: () => [],
  };
  const request: RunRequest = {
    runId: "0f8fad5b-d9cb-469f-a165-70867728950e",
    sourceDir: "/src",
    outputDir: "/out",
    template: "{name}.redacted",
    plan: {
      entries: cases.map((c) => ({ sourcePath: "/src/" + c.name, sourceName: c.name, outputPath: `/out/${c.name}.r.pdf`, outputName: `${c.name}.r.pdf` })),
      blockers: [],
      pinnedDate: "2026-05-01",
      resumes: null,
      batesFirst: o.bates ? 1 : undefined,
      exhibitFirst: o.exhibit ? 0 : undefined,
    },
    matcher,
    bates: o.bates ? { prefix: "B", suffix: "", start: 1, digits: 6 } : undefined,
    exhibit: o.exhibit ? DEFAULT_FOLDER_EXHIBIT : undefined,
    encrypt: o.encrypt ?? false,
    cancelled: () => o.cancelAfter !== undefined && processed >= o.cancelAfter,
    onRow: () => undefined,
  };
  return { request, services, writes, delivered };
}

const names = (n: number) => Array.from({ length: n }, (_, i) => ({ name: `f${i + 1}` }));

describe("the folder run loop", () => {
  it("stopped during file 3 of 10 records the rest as cancelled and lists all ten rows in the last write", async () => {
    const s = scenario(names(10), { cancelAfter: 3 });
    const out = await runFolder(s.request, s.services);
    expect(out.error).toBeNull();
    expect(out.state.status).toBe("cancelled");
    expect(out.state.files.map((f) => f.disposition)).toEqual([...Array(3).fill("produced"), ...Array(7).fill("cancelled")]);
    expect(s.writes.map((w) => [w.status, w.files.length])).toEqual([
      ["in_progress", 0],
      ["in_progress", 1],
      ["in_progress", 2],
      ["in_progress", 3],
      ["cancelled", 10],
    ]);
  });

  it("stopped before any file publishes an empty record, then one with every row cancelled", async () => {
    const s = scenario(names(3), { cancelAfter: 0 });
    const out = await runFolder(s.request, s.services);
    expect(s.writes.map((w) => [w.status, w.files.length])).toEqual([
      ["in_progress", 0],
      ["cancelled", 3],
    ]);
    expect(out.state.files.every((f) => f.reason?.code === "cancelled")).toBe(true);
  });

  it("gives each file its disposition and reason and goes on", async () => {
    const s = scenario([
      { name: "enc", analysis: "encrypted" },
      { name: "broken", analysis: "broken" },
      { name: "scan", pages: 3, analysis: { pagesWithoutText: [1, 2], pagesWithImages: [0] } },
      { name: "att", analysis: { surfaces: { ...NO_SURFACES, attachments: 2 } } },
      { name: "notes", analysis: { surfaces: { ...NO_SURFACES, formFields: 1, annotations: 2, outline: 1 } } },
      { name: "none", analysis: { matchCount: 0 } },
      { name: "hidden", analysis: { matchCount: 0 }, present: ["Smith"] },
      { name: "label", blockers: ['"act" -> "[REDACTED]": the replacement contains the supplied term "act", so it would put back the text it is meant to hide.'] },
      { name: "exists", deliver: "throw-exists" },
      { name: "survivor", deliver: "survivor" },
      { name: "good" },
    ]);
    const out = await runFolder(s.request, s.services);
    expect(out.state.files.map((f) => [f.source.name, f.disposition, f.reason?.code ?? null, f.reason?.count ?? null])).toEqual([
      ["enc", "skipped_encrypted", "password_protected", null],
      ["broken", "failed", "analyse_failed", null],
      ["scan", "not_searchable", "pages_without_text", 2],
      ["att", "not_searchable", "attachments_present", 2],
      ["notes", "unresolved", "terms_in_annotations", 2],
      ["none", "no_occurrences", null, null],
      ["hidden", "unresolved", "terms_unlocated", 1],
      ["label", "unresolved", "plan_blockers", 1],
      ["exists", "failed", "destination_exists", null],
      ["survivor", "failed", "survivors_remaining", 1],
      ["good", "produced", null, null],
    ]);
    const byName = new Map(out.state.files.map((f) => [f.source.name, f]));
    expect(byName.get("notes")!.operatorMessage).toBe(
      "Supplied terms appear outside the page text: 2 comment(s) or link(s), 1 form field(s), 1 bookmark(s). Nothing was written.",
    );
    expect(byName.get("scan")!.pages).toEqual([1, 2]);
    expect(byName.get("hidden")!.operatorMessage).toBe("1 supplied term(s) are in the text but could not be located on a page: Smith");
    expect(byName.get("survivor")!.operatorMessage).toBe("1 of 1 supplied term(s) are STILL present after removal: Smith");
    expect(out.state.status).toBe("incomplete");
    expect(s.delivered.map((d) => d.sourceName)).toEqual(["exists", "survivor", "good"]);
    expect(s.delivered.map((d) => d.drawBox)).toEqual([true, true, true]);
    const good = byName.get("good")!;
    expect(good.output).toMatchObject({ name: "good.r.pdf", sha256: "c".repeat(64), audit_overall: "pass", occurrences_removed: 1 });
  });

  it("a file refused for its numbering uses no number, so the next file takes it", async () => {
    const s = scenario(
      [{ name: "a", pages: 2 }, { name: "tilted", pages: 2, rotate: 45 }, { name: "c", pages: 3 }, { name: "d", deliver: "throw-exists" }, { name: "e" }],
      { bates: true, exhibit: true },
    );
    const out = await runFolder(s.request, s.services);
    const rows = out.state.files;
    expect(rows.map((r) => r.bates ?? null)).toEqual([{ first: 1, last: 2 }, null, { first: 3, last: 5 }, null, { first: 6, last: 6 }]);
    expect(rows[1].operatorMessage).toBe(
      "Bates numbering: 1 page(s) could not be numbered (unsupported page rotation). Nothing was written and no number was used.",
    );
    expect(rows[1].reason).toEqual({ code: "prepare_failed", count: null });
    // The refused file 4 peeked at label C without using it, so file 5 gets it.
    const labels = [];
    for (const d of s.delivered) labels.push((await checkPageTexts(openInNode, d.input))[0].match(/Exhibit [A-Z]/)?.[0]);
    expect(labels).toEqual(["Exhibit A", "Exhibit B", "Exhibit C", "Exhibit C"]);
    expect(out.state.status).toBe("incomplete");
  }, 60000);

  it("refuses to start with encryption requested or a numbering that fails its check", async () => {
    const s = scenario(names(2), { encrypt: true });
    const out = await runFolder(s.request, s.services);
    expect(out.error).toBe("The folder run could not continue: " + ENCRYPT_NOTICE);
    expect(s.writes).toEqual([]);
    const t = scenario(names(1), { bates: true });
    t.request.bates = { prefix: "", suffix: "", start: 1, digits: 0 };
    expect((await runFolder(t.request, t.services)).error).toBe("The folder run could not continue: Bates numbering: Digits must be between 1 and 12.");
  });

  it("a refused manifest write ends the run and keeps the rows so far", async () => {
    const s = scenario(names(3));
    let calls = 0;
    s.services.writeManifest = async () => {
      if (++calls === 3) throw new Error("the batch manifest's term count does not match the run's terms");
      return "/out/production-manifest.json";
    };
    const out = await runFolder(s.request, s.services);
    expect(out.error).toBe("The folder run could not continue: the batch manifest's term count does not match the run's terms");
    expect(out.state.files).toHaveLength(2);
    expect(out.state.status).toBe("in_progress");
  });

  it.each([
    ["commit_delivery: a file already exists at the destination", "destination_exists"],
    ["a sidecar from an earlier export already exists beside it", "sidecar_exists"],
    ["could not publish the output", "commit_failed"],
    ["could not write output", "commit_failed"],
    ["the engine refused the regions", "prepare_failed"],
  ])("a delivery error %j is %s", (text, code) => {
    expect(deliveryErrorReason(text)).toBe(code);
  });
});
