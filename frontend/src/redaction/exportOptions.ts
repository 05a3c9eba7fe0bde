// The output options of the Redact toolbar. The timestamp tick box, metadata preservation and the name
// template are kept across sessions; the box style, the timestamp server's address, password protection
// and label removal start afresh each time.
import { parseOutputNameTemplate, readFlag, readOutputNameTemplate, writeFlag, writeOutputNameTemplate } from "../shell/prefs";
import type { ExportOptions } from "./exportRoad";

// A public RFC 3161 timestamp authority reached over HTTPS.
export const DEFAULT_TSA_URL = "https://freetsa.org/tsr";

export interface ToolbarOptions {
  boxStyle: "black" | "blank";
  template: string;
  anchorProof: boolean;
  tsaUrl: string;
  protect: boolean;
  password: string;
  preserveMetadata: boolean;
  removeLabels: boolean;
}

export function initialToolbarOptions(): ToolbarOptions {
  return {
    boxStyle: "black",
    template: readOutputNameTemplate(),
    anchorProof: readFlag("anchorProof"),
    tsaUrl: DEFAULT_TSA_URL,
    protect: false,
    password: "",
    preserveMetadata: readFlag("preserveMetadata"),
    removeLabels: false,
  };
}

// Applies a change and stores what is kept.
export function changeToolbarOptions(current: ToolbarOptions, patch: Partial<ToolbarOptions>): ToolbarOptions {
  const next = { ...current, ...patch };
  if (patch.template !== undefined) writeOutputNameTemplate(patch.template);
  if (patch.anchorProof !== undefined) writeFlag("anchorProof", patch.anchorProof);
  if (patch.preserveMetadata !== undefined) writeFlag("preserveMetadata", patch.preserveMetadata);
  return next;
}

// The arguments the options stand for. A blank template field proposes the stored default.
export function exportOptionsOf(o: ToolbarOptions): ExportOptions {
  return {
    drawBox: o.boxStyle === "black",
    template: parseOutputNameTemplate(o.template),
    anchorTsaUrl: o.anchorProof ? o.tsaUrl : null,
    encryptPassword: o.protect ? o.password : null,
    preserveMetadata: o.preserveMetadata,
    removeLabels: o.removeLabels,
  };
}
