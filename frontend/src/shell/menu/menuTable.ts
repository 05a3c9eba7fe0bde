// The application menu's item ids and when each one acts. The native side builds the menu; every item it
// does not handle itself arrives as a `menu` event carrying the id.
import { TOOL_IDS } from "../documents/model";

export interface MenuConditions {
  documentOpen: boolean;
  opening: boolean;
  working: boolean;
  blockingDialog: boolean;
  verifying: boolean;
  detecting: boolean;
  hasMatches: boolean;
  focusInTextField: boolean;
  pageCount: number;
  currentPageLaidOut: boolean;
}

type Rule = (c: MenuConditions) => boolean;

const always: Rule = () => true;
const doc: Rule = (c) => c.documentOpen;
const docIdle: Rule = (c) => c.documentOpen && !c.working;
const docIdleNoDialog: Rule = (c) => docIdle(c) && !c.blockingDialog;
const notInText: Rule = (c) => !c.focusInTextField;
const pageOp: Rule = (c) => docIdle(c) && c.currentPageLaidOut;

export const MENU_RULES: Readonly<Record<string, Rule>> = {
  open: (c) => !c.opening,
  save: docIdle,
  export_png: docIdleNoDialog,
  verify: (c) => !c.verifying && !c.blockingDialog,
  print: docIdleNoDialog,
  undo: (c) => !c.working && !c.blockingDialog,
  redo: (c) => !c.working && !c.blockingDialog,
  select_all: doc,
  find: doc,
  find_next: (c) => c.hasMatches,
  find_prev: (c) => c.hasMatches,
  ...Object.fromEntries(TOOL_IDS.map((t) => [`tool_${t}`, doc])),
  panel_thumbnails: doc,
  panel_outline: doc,
  panel_comments: doc,
  panel_form: doc,
  zoom_in: notInText,
  zoom_out: notInText,
  zoom_actual: notInText,
  zoom_fit: notInText,
  zoom_fit_width: notInText,
  detect_pii: (c) => docIdleNoDialog(c) && !c.detecting,
  sign_pades: always,
  page_rotate_left: pageOp,
  page_rotate_right: pageOp,
  page_insert_after: pageOp,
  page_merge: docIdle,
  page_extract: docIdle,
  page_delete: (c) => pageOp(c) && c.pageCount > 1,
  about: always,
  settings: always,
  proposals: always,
  help: always,
  help_security: always,
  quit: always,
};

// True when the item acts now. Unknown ids never act.
export function menuItemActs(id: string, c: MenuConditions): boolean {
  const rule = Object.prototype.hasOwnProperty.call(MENU_RULES, id) ? MENU_RULES[id] : undefined;
  return rule ? rule(c) : false;
}
