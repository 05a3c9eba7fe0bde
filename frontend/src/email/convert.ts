// An .eml message turned into a redactable PDF in memory, and the notice shown above it. Parsing and
// drawing are bounded (message size, MIME nesting, part count, pages), so a hostile message fails to open
// with a named limit instead of hanging the window.
import PostalMime from "postal-mime";
import { emailRecord } from "./emailRecord";
import { MAX_PAGES, renderEmail, type Rendering } from "./render";
import { emailTexts, MAX_EMAIL_BYTES } from "./texts";

const MAX_NESTING_DEPTH = 64;
const MAX_PARTS = 1000;

// fontBytes: the carried sans-serif face (the window fetches it from its assets).
export async function convertEmail(bytes: Uint8Array, fontBytes: Uint8Array, maxPages = MAX_PAGES): Promise<Rendering> {
  if (bytes.length > MAX_EMAIL_BYTES) throw new Error(emailTexts.tooLarge);
  let email;
  try {
    email = await PostalMime.parse(bytes, {
      attachmentEncoding: "arraybuffer",
      maxNestingDepth: MAX_NESTING_DEPTH,
      maxPartCount: MAX_PARTS,
    });
  } catch (e) {
    throw new Error(`the email could not be read: ${e instanceof Error ? e.message : String(e)}`);
  }
  return renderEmail(emailRecord(email), fontBytes, maxPages);
}
