// Window services that answer every question with nothing, for tests that need a window controller but
// not its native half.
import type { WindowServices } from "../../src/shell/window/controller";

export function quietWindowServices(over: Partial<WindowServices> = {}): WindowServices {
  return {
    readFileBytes: async () => new Uint8Array(),
    convertEmail: async () => {
      throw new Error("no email conversion here");
    },
    probePdf: async () => "ok",
    decryptPdf: async () => new Uint8Array(),
    pickOpenPath: async () => null,
    pickCheckPath: async () => null,
    checkPdf: () => new Promise(() => undefined),
    messageBox: async () => null,
    exitProcess: async () => undefined,
    setUnsavedState: async () => undefined,
    menuSync: async () => undefined,
    save: async () => true,
    openUrl: async () => undefined,
    ...over,
  };
}
