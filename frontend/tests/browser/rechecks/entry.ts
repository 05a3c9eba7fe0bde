// The search and re-check modules, bundled for the end-to-end test that runs them in Node against the real
// commands (the renderer's legacy build is handed in by the test).
export { findInDocument, PageTextCache } from "../../../src/editor/text/findInDocument";
export { regexSearchPages } from "../../../src/editor/text/regexSearch";
export { replacementPlan, textMatches } from "../../../src/editor/find/findReplace";
export { replaceChecks, piiRecheck } from "../../../src/redaction/rechecks";
export { detectDocument, applyReview } from "../../../src/detect/piiDocument";
export { glyphPlacedLayout, pageLayout, spanBoxes } from "../../../src/editor/text/pageText";
