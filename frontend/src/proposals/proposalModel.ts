// Proposals from outside AI agents as the inbox shows them, and the rules that turn their boxes into
// pending regions of the open document. Everything here comes from another program: it is read
// defensively and only ever shown as text.
import type { EditorRegion } from "../shell/documents/model";

export interface ProposalRegion {
  page: number;
  x: number;
  y: number;
  width: number;
  height: number;
  reason?: string;
}

export interface Proposal {
  id: string;
  created_at: string;
  client: { name: string; version: string };
  tool: string;
  pdfPath: string;
  outputPath: string;
  regions?: ProposalRegion[];
  kinds?: string[];
  status: string;
}

const ENTITY_TOOL = "redact_by_entity";
export const REMOVED_NOTE = "the person removed these boxes from the page before applying";

const isText = (v: unknown): v is string => typeof v === "string";
const isNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

// One proposal of the native list, or null when its shape is not a proposal's.
export function readProposal(value: unknown): Proposal | null {
  if (typeof value !== "object" || value === null) return null;
  const v = value as Record<string, unknown>;
  const client = v.client as Record<string, unknown> | null;
  if (!isText(v.id) || !isText(v.created_at) || !isText(v.tool) || !isText(v.pdfPath) || !isText(v.status)) return null;
  if (typeof client !== "object" || client === null || !isText(client.name) || !isText(client.version)) return null;
  const p: Proposal = {
    id: v.id,
    created_at: v.created_at,
    client: { name: client.name, version: client.version },
    tool: v.tool,
    pdfPath: v.pdfPath,
    outputPath: isText(v.outputPath) ? v.outputPath : "",
    status: v.status,
  };
  if (Array.isArray(v.regions)) {
    p.regions = [];
    for (const r of v.regions as Record<string, unknown>[]) {
      if (typeof r !== "object" || r === null) continue;
      if (![r.page, r.x, r.y, r.width, r.height].every(isNumber)) continue;
      const region: ProposalRegion = { page: r.page as number, x: r.x as number, y: r.y as number, width: r.width as number, height: r.height as number };
      if (isText(r.reason)) region.reason = r.reason;
      p.regions.push(region);
    }
  }
  if (Array.isArray(v.kinds)) p.kinds = (v.kinds as unknown[]).filter(isText);
  return p;
}

export function readProposalList(value: unknown): Proposal[] {
  if (!Array.isArray(value)) return [];
  return value.map(readProposal).filter((p): p is Proposal => p !== null);
}

const regionCount = (p: Proposal) => p.regions?.length ?? 0;

// "3 regions on pp. 1–6", "find and remove: EMAIL, PHONE", ...
export function summaryLine(p: Proposal): string {
  const n = regionCount(p);
  if (n > 0) {
    const pages = [...new Set(p.regions!.map((r) => r.page + 1))].sort((a, b) => a - b);
    const where = pages.length === 1 ? `p. ${pages[0]}` : `pp. ${pages[0]}\u2013${pages[pages.length - 1]}`;
    return `${n} ${n === 1 ? "region" : "regions"} on ${where}`;
  }
  if (p.kinds && p.kinds.length > 0) return "find and remove: " + p.kinds.join(", ");
  return p.tool === ENTITY_TOOL ? "find and remove every detected kind" : "no regions given";
}

export function tagText(p: Proposal): string | null {
  if (p.tool === ENTITY_TOOL) return p.kinds && p.kinds.length > 0 ? p.kinds.join(", ") : "all kinds";
  const reasons = [...new Set((p.regions ?? []).map((r) => r.reason ?? "").filter((r) => r !== ""))];
  if (reasons.length === 0) return null;
  return reasons.length === 1 ? reasons[0] : `${reasons.length} reasons`;
}

const two = (n: number) => String(n).padStart(2, "0");

export function bylineText(p: Proposal): string {
  let s = "proposed by " + p.client.name + (p.client.version !== "" ? " " + p.client.version : "");
  const at = new Date(p.created_at);
  s += " \u00b7 " + (Number.isNaN(at.getTime()) ? "" : `${two(at.getHours())}:${two(at.getMinutes())}`);
  if (p.tool === ENTITY_TOOL) s += " \u00b7 needs a review run in Kivora";
  return s;
}

export function clientsLine(names: readonly string[]): string {
  if (names.length === 0) return "No AI client is connected. Settings \u2192 Connect your AI shows how to add one.";
  return `${names.join(", ")} ${names.length === 1 ? "is" : "are"} connected.`;
}

export const fileNameOf = (path: string) => path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);

// Proposals by document, groups in the order of their first proposal.
export function groupByDocument(list: readonly Proposal[]): { pdfPath: string; proposals: Proposal[] }[] {
  const groups = new Map<string, Proposal[]>();
  for (const p of list) {
    const g = groups.get(p.pdfPath);
    if (g) g.push(p);
    else groups.set(p.pdfPath, [p]);
  }
  return [...groups].map(([pdfPath, proposals]) => ({ pdfPath, proposals }));
}

export const isAcceptable = (p: Proposal, openPath: string | null) => openPath !== null && p.pdfPath === openPath && regionCount(p) > 0;

// The path under which the open document takes proposals' boxes: only while its bytes are those read from
// the file, whose pages a proposal's page numbers count. After pages were deleted, moved or rotated the
// same number may mean another page.
export function proposalTarget(doc: { path: string; bytesVersion: number } | null | undefined): string | null {
  return doc && doc.bytesVersion === 1 ? doc.path : null;
}

export const CHANGED_DOCUMENT_HINT =
  "The open document has changed since it was opened, so its pages may no longer be the ones a proposal names: close it and open the file again to accept.";

// openPath is the proposals' target (proposalTarget); documentPath the open document's path whatever it holds.
export function hintText(selected: readonly Proposal[], acceptable: number, openPath: string | null, documentPath: string | null = openPath): string {
  if (acceptable > 0)
    return "Show draws the proposed boxes on the page so you can check, move or delete them. Accepting applies every pending box through the verified engine and the survivor scan, then seals this file. The record shows a person decided \u2014 you.";
  if (openPath === null && documentPath !== null && selected.some((p) => p.pdfPath === documentPath)) return CHANGED_DOCUMENT_HINT;
  if (openPath === null)
    return "Open the document a proposal is for to accept it: Show starts the Open dialog on that file, and your pick is what lets Kivora read it.";
  if (selected.some((p) => p.tool === ENTITY_TOOL))
    return "A find-and-remove proposal has no regions yet: use Show, then run Auto-redact in Kivora and review what it finds.";
  return "Select a proposal for the open document to accept it.";
}

export function footerText(selected: number, listed: number, acceptable: number): string {
  if (listed === 0) return "";
  return `${selected} of ${listed} selected` + (selected !== 0 && acceptable !== selected ? `, ${acceptable} can be accepted` : "");
}

// The agent's reason as a region carries it: trimmed, at most 200 characters, none when empty.
export function proposalReasonOf(reason: string | undefined): string | undefined {
  const t = (reason ?? "").trim();
  return t === "" ? undefined : Array.from(t).slice(0, 200).join("");
}

// One axis of a proposed box as the engine reads it: from the lesser corner to the greater, whichever way
// the extent points; null when it spans nothing or its far corner is no finite number (only a box wholly
// off every page can overflow that way).
function spanOf(start: number, extent: number): { at: number; size: number } | null {
  const end = start + extent;
  if (extent === 0 || !Number.isFinite(end)) return null;
  return extent > 0 ? { at: start, size: extent } : { at: end, size: -extent };
}

// The pending regions that proposals add to a document of pageCount pages: proposals already carried by a
// pending region (or repeated) add nothing; a box without area, or on a page the document does not have,
// is skipped. A box whose extent points left or down covers the rectangle between its corners, as the
// engine reads it when an agent's redaction runs directly.
export function regionsFromProposals(proposals: readonly Proposal[], pending: readonly EditorRegion[], pageCount: number): EditorRegion[] {
  const carried = new Set(pending.map((r) => r.proposalId).filter((id): id is string => id !== undefined));
  const added: EditorRegion[] = [];
  for (const p of proposals) {
    if (carried.has(p.id)) continue;
    carried.add(p.id);
    for (const r of p.regions ?? []) {
      if (!(Number.isInteger(r.page) && r.page >= 0 && r.page < pageCount)) continue;
      const across = spanOf(r.x, r.width);
      const down = spanOf(r.y, r.height);
      if (!across || !down) continue;
      const region: EditorRegion = { page: r.page, rect: { x: across.at, y: down.at, width: across.size, height: down.size }, proposalId: p.id };
      const reason = proposalReasonOf(r.reason);
      if (reason !== undefined) region.proposalReason = reason;
      added.push(region);
    }
  }
  return added;
}

// What Accept exports: the pending regions, then the boxes of the proposals that were never shown on this
// document. A shown proposal whose boxes the person has all deleted stays deleted.
export function acceptRegions(proposals: readonly Proposal[], pending: readonly EditorRegion[], pageCount: number, shown: ReadonlySet<string>): EditorRegion[] {
  const fresh = proposals.filter((p) => !shown.has(p.id));
  return [...pending, ...regionsFromProposals(fresh, pending, pageCount)];
}

export interface Outcome {
  status: "applied" | "rejected";
  output: string | null;
  verdict: string | null;
  note: string | null;
}

// How an accepted proposal is recorded once the export delivered.
export function outcomeOf(p: Proposal, exported: readonly EditorRegion[], summary: Record<string, unknown>): Outcome {
  if (!exported.some((r) => r.proposalId === p.id)) return { status: "rejected", output: null, verdict: null, note: REMOVED_NOTE };
  const view = summary.audit_v2_view as { state?: unknown } | null | undefined;
  const verdict = view && typeof view.state === "string" ? view.state : summary.all_passed === true ? "pass" : "fail";
  const output = typeof summary.output_path === "string" ? summary.output_path : null;
  return { status: "applied", output, verdict, note: null };
}
