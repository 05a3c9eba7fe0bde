import type { OutputServices } from "../../src/output/outputOps";

// Save and print services that keep written files in a map and notices in a list; the save dialog
// answers the offered name, and confirmations pass.
export function recordingOutputServices(files: Map<string, Uint8Array>, told: string[]): OutputServices {
  return {
    pickSavePath: async (p) => p,
    writeFileBytes: async (p, b) => (files.set(p, b), { stripped_kivora_evidence: false }),
    encryptPdf: async () => {
      throw new Error("not used");
    },
    printWillHandOff: async () => true,
    printPdf: async () => ({ native: false, stripped_kivora_evidence: false }),
    refuse: async () => undefined,
    confirm: async () => true,
    notify: async (t) => void told.push(t),
    setTimeout: () => 0,
    clearTimeout: () => undefined,
  };
}
