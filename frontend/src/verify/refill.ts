// "Redact … too" of the export banner: the text a region of the last redaction removed, read from the
// document as it was sent, goes into the find bar so that the user can find its other occurrences.
import type { ExportRecord } from "../redaction/exportRoad";
import { pageLayout, regionText, withDocument, type OpenDocument } from "../editor/text/pageText";
import { resultBannerTexts as T } from "./texts";

export interface RefillServices {
  // The redaction record the export banner belongs to now, and the tab in front.
  currentRecord(): ExportRecord | null;
  activeTab(): number | null;
  openDocument: OpenDocument;
  fillFind(text: string): void;
  goToPage(page: number): void; // 1-based
}

// The text under a region of the record's document; no text when it cannot be read.
export async function removedText(open: OpenDocument, record: ExportRecord, regionIndex: number): Promise<string> {
  const region = record.regions[regionIndex];
  if (!region) return "";
  try {
    return await withDocument(open, record.sentBytes, undefined, async (doc) => {
      if (region.page < 0 || region.page >= doc.numPages) return "";
      const layout = await pageLayout(await doc.getPage(region.page + 1));
      return regionText(layout, { x: region.x, y: region.y, width: region.width, height: region.height });
    });
  } catch {
    return "";
  }
}

// Answers the note line's text, or null when there is none (the find bar was filled, or the banner's
// moment has passed).
export async function refillFind(
  s: RefillServices,
  record: ExportRecord | null,
  regionIndex: number,
  firstPage: number | undefined,
): Promise<string | null> {
  if (!record || s.currentRecord() !== record) return T.noLongerOpen;
  const tab = s.activeTab();
  const text = await removedText(s.openDocument, record, regionIndex);
  if (s.activeTab() !== tab || s.currentRecord() !== record) return null;
  if (text === "") return T.couldNotRead;
  s.fillFind(text);
  if (firstPage !== undefined) s.goToPage(firstPage);
  return null;
}
