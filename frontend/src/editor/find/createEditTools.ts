// The editor's text tools of the window, on the native commands and the page's renderer.
import * as cmd from "../../shell/bridge/commands";
import { ask, notify } from "../../shell/dialogs/dialogQueue";
import type { WindowController } from "../../shell/window/controller";
import type { ExportController } from "../../redaction/exportController";
import { storedExemptionCodes } from "../../profiles/exemptionCodes";
import { openDocument } from "../viewer/pdf";
import type { TermRegexFind } from "../text/regexSearch";
import { EditTools } from "./editTools";

export function createEditTools(window: WindowController, exporter: ExportController): EditTools {
  const tools = new EditTools(window, exporter, {
    open: openDocument,
    find: cmd.termRegexFind as TermRegexFind,
    ask: (message) => ask(message),
    notify: (message) => notify(message),
    codeIds: () => storedExemptionCodes().map((c) => c.id),
  });
  window.detectPii = {
    run: () => void tools.detectPii(),
    detecting: () => tools.state.detecting,
  };
  return tools;
}
