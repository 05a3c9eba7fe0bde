// E-mail import: HTML to text, sizes, wrapping, names and the notice as tables; messages written by Python's
// email package converted and read back with pdftotext and pdf.js, checked by qpdf; hostile messages fail
// with an Error instead of hanging; the window opens a converted message in a tab of its own.
import { PDFDocument } from "pdf-lib";
import { describe, expect, it, vi } from "vitest";
import { convertEmail } from "../../src/email/convert";
import { addressTexts, mailboxText } from "../../src/email/emailRecord";
import { decodeReferences, htmlToText } from "../../src/email/htmlToText";
import { ADVANCE, attachmentLine, MAX_PAGES, sizeText, TextCleaner, wrap } from "../../src/email/render";
import {
  emailDocumentPath,
  emailNotice,
  emailTexts,
  isEmailPath,
  MAX_BODY_CHARS,
  MAX_EMAIL_BYTES,
  MAX_HEADER_CHARS,
  MAX_HTML_CHARS,
  MAX_LISTED_ATTACHMENTS,
} from "../../src/email/texts";
import { dialogs } from "../../src/shell/dialogs/dialogQueue";
import { WindowController } from "../../src/shell/window/controller";
import { frontendFile, run, tempFile } from "./nodeTools";
import { pdfjs } from "./pdfText";
import { quietWindowServices } from "./quietWindow";

const font = frontendFile("src/fonts/LiberationSans-Regular.ttf");
const load = (name: string) => import(/* @vite-ignore */ name);
const fs = (await load("node:fs")) as { readFileSync(p: string): Uint8Array; mkdtempSync(p: string): string; readdirSync(p: string): string[] };
const { tmpdir } = (await load("node:os")) as { tmpdir(): string };

// The messages of make_emails.py, written once for the file.
const mailDir = fs.mkdtempSync(`${tmpdir()}/kivora-mails-`);
run("python3", [new URL("./make_emails.py", import.meta.url).pathname, mailDir]);
const mail = (name: string) => new Uint8Array(fs.readFileSync(`${mailDir}/${name}`));
const enc = (s: string) => new TextEncoder().encode(s);

const header = "From: a@x\r\nTo: b@x\r\nSubject: s\r\nMIME-Version: 1.0\r\n";
function nested(depth: number): string {
  let body = "Content-Type: text/plain\r\n\r\ninner\r\n";
  for (let d = 0; d < depth; d++) body = `Content-Type: multipart/mixed; boundary="b${d}"\r\n\r\n--b${d}\r\n${body}--b${d}--\r\n`;
  return header + body;
}
const manyParts = (n: number) =>
  header + 'Content-Type: multipart/mixed; boundary="x"\r\n\r\n' + "--x\r\nContent-Type: text/plain\r\n\r\np\r\n".repeat(n) + "--x--\r\n";

// pdftotext's reading, one line per drawn line, after qpdf has checked the file.
function readBack(bytes: Uint8Array): string[] {
  const file = tempFile(bytes);
  expect(run("qpdf", ["--check", file])).toContain("No syntax or stream encoding errors");
  return run("pdftotext", ["-nopgbrk", file, "-"]).split("\n").filter((l) => l !== "");
}

describe("HTML to text", () => {
  it.each([
    ["&lt;b&gt; shows as text", "<p>&lt;b&gt;bold&lt;/b&gt;</p>", "<b>bold</b>"],
    ["&nbsp; is an ordinary space", "a&nbsp;b&nbsp;&nbsp;c", "a b c"],
    ["named references, as written and in lower case", "&Eacute;&EACUTE;&AElig;&AMP;&hellip;&yuml;&Yuml;", "ÉéÆ&…ÿÿ"],
    ["unknown names stay", "&bogus; &Bogus; &amp", "&bogus; &Bogus; &amp"],
    ["one decoding pass", "&amp;lt;", "&lt;"],
    ["decimal and hexadecimal references", "&#65;&#x42;&#X43;&#x1F600;&#x10FFFF;", "ABC\u{1F600}\u{10FFFF}"],
    ["references beyond U+10FFFF, surrogates and NUL stay as written", "&#99999999; &#x110000; &#xD800; &#55296; &#0; &#x0;", "&#99999999; &#x110000; &#xD800; &#55296; &#0; &#x0;"],
    ["a reference that is no number stays", "&#xZZ; &#12a;", "&#xZZ; &#12a;"],
    ["script, style, head and title go with their content", "<head><title>T</title></head><STYLE>p{}</STYLE>a<script type=x>b()</Script >c", "a c"],
    ["a similar name is only a tag", "<scripts>kept</scripts>", "kept"],
    ["a dropped element without an end tag loses only its tag", "<script>kept", "kept"],
    ["br and block ends break lines", "a<br>b<BR/>c<br clear=all />d<p>e</p>f</DIV>g</li>h</h3>i", "a\nb\nc\nde\nf\ng\nh\ni"],
    ["other tags vanish", '<a href="http://x">link</a> <img src="http://y/t.png">text', "link text"],
    ["a lone < is text", "a < b and c > d", "a < b and c > d"],
    ["text after a last < without > stays", "a <b c", "a <b c"],
    ["spaces collapse, lines trim, three breaks become two", "  a \t\f b  \r\n\r\n\r\n\r\n c \r d ", "a b\n\nc\nd"],
  ])("%s", (_, html, text) => {
    expect(htmlToText(html)).toBe(text);
  });

  it.each([
    ["many unclosed dropped elements", "<script>".repeat(200000)],
    ["many lone <", "<".repeat(1000000)],
    ["many unclosed tags", "<a".repeat(500000)],
    ["many references", "&#99999999;".repeat(200000)],
  ])("%s take linear time", (_, html) => {
    expect(typeof htmlToText(html)).toBe("string");
  });

  it("decodes references alone as the table says", () => {
    expect(decodeReferences("&quot;&apos;&copy;&reg;&trade;&deg;&euro;&pound;&cent;&yen;&sect;&middot;&bull;")).toBe("\"'©®™°€£¢¥§·•");
    expect(decodeReferences("&mdash;&ndash;&rsquo;&lsquo;&rdquo;&ldquo;&laquo;&raquo;&szlig;&Oslash;&Ntilde;")).toBe("—–’‘”“«»ßØÑ");
  });
});

describe("sizes, lines and names", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1536, "2 KB"],
    [1048575, "1024 KB"],
    [1048576, "1.0 MB"],
    [2621440, "2.5 MB"],
  ])("%d bytes are %s", (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });

  it("lists attachments with their kind, size and inline mark", () => {
    expect(attachmentLine({ filename: "a.pdf", mimeType: "application/pdf", size: 1536, inline: false })).toBe("• a.pdf — application/pdf, 2 KB");
    expect(attachmentLine({ filename: "(unnamed)", mimeType: "image/png", size: 9, inline: true })).toBe("• (unnamed) — image/png, 9 B (inline)");
  });

  // Each character one unit wide.
  const units = { width: (t: string) => [...t].length };
  it.each([
    ["no words", "", 10, [""]],
    ["only spaces", "   ", 10, [""]],
    ["words fill lines", "aa bb cc", 5, ["aa bb", "cc"]],
    ["runs of spaces are one", "  a   b ", 10, ["a b"]],
    ["a long word is cut after flushing the line", "xx abcdefg yy", 3, ["xx", "abc", "def", "g", "yy"]],
    ["the cut keeps characters beyond U+FFFF whole", "\u{1F600}\u{1F600}\u{1F600}", 2, ["\u{1F600}\u{1F600}", "\u{1F600}"]],
    ["a width below one character still takes one", "abc", 0.5, ["a", "b", "c"]],
  ])("wrapping: %s", (_, text, width, lines) => {
    expect(wrap(text, width, units)).toEqual(lines);
  });

  it("cleans text: tabs to four spaces, control characters out, missing glyphs marked and counted", () => {
    const c = new TextCleaner(new Set([..."ab "].map((ch) => ch.codePointAt(0)!).concat(0x25a1)));
    expect(c.clean("a\tb\u0000\u001f\u007f\nb")).toBe("a    bb");
    expect(c.clean("a\u{1F600}é\ud800")).toBe("a□□□");
    expect([c.replaced, c.mark]).toEqual([3, "□"]);
    expect(new TextCleaner(new Set()).mark).toBe("?");
  });

  it.each([
    ["/mail/Mail.EML", "/mail/Mail.eml.pdf", true],
    ["/mail/a.b.eml", "/mail/a.b.eml.pdf", true],
    ["/mail/x.Eml", "/mail/x.eml.pdf", true],
    ["/mail/x.eml.pdf", null, false],
    ["/mail/x.emlx", null, false],
  ])("%s", (path, docPath, isEmail) => {
    expect(isEmailPath(path)).toBe(isEmail);
    if (docPath) expect(emailDocumentPath(path)).toBe(docPath);
  });

  it("writes senders and recipients, group members listed, empty ones dropped", () => {
    expect([mailboxText("Ann", "a@x"), mailboxText("", "a@x"), mailboxText("Ann", ""), mailboxText(undefined, undefined)]).toEqual(["Ann <a@x>", "a@x", "Ann", ""]);
    expect(
      addressTexts([
        { name: "Team", group: [{ name: "Bob", address: "b@x" }, { name: "", address: "" }, { name: "", address: "c@x" }] },
        { name: "", address: "d@x" },
        { name: "Empty", group: [] },
      ]),
    ).toEqual(["Bob <b@x>", "c@x", "d@x"]);
  });

  it.each([
    [{ fromHtml: false, attachments: 0, replaced: 0 }, ""],
    [{ fromHtml: true, attachments: 2, replaced: 0 }, " HTML body rendered as text. 2 attachment(s) listed, not extracted."],
    [{ fromHtml: false, attachments: 1, replaced: 3 }, ' 1 attachment(s) listed, not extracted. 3 character(s) the font cannot draw shown as "□".'],
  ])("notice %#", (r, tail) => {
    expect(emailNotice({ ...r, mark: "□" })).toBe(
      "Converted email to a redactable PDF (in memory — nothing written to disk until you save). Remote content was not loaded." + tail,
    );
  });
});

describe("messages written by Python's email package", () => {
  it("a plain message: groups, Cc, ISO date, the long subject word cut at the width, charsets decoded, a missing glyph marked", async () => {
    const r = await convertEmail(mail("plain.eml"), font);
    const long = "W".repeat(69) + "Z";
    const lines = readBack(r.bytes);
    expect(lines.slice(0, 4)).toEqual([
      "From: Alice Example <alice@example.com>",
      "To: Bob <bob@example.com>, carol@example.com, dave@example.com",
      "Cc: Erin Example <erin@example.com>",
      "Date: 2026-12-01T08:30:00.000Z",
    ]);
    const subject = lines.slice(4, lines.indexOf("Dear Bob,"));
    expect(subject.length).toBeGreaterThan(2);
    expect(subject.join(" ").replace(/^Subject: Quarterly figures /, "").replace(/ /g, "")).toBe(long);
    expect(lines).toContain("The settlement is €1,200 for Müller.");
    expect(lines).toContain("Smile □ please.");
    expect(r).toMatchObject({ fromHtml: false, attachments: 0, replaced: 1, mark: "□" });
    expect(emailNotice(r)).toContain('1 character(s) the font cannot draw shown as "□".');
  });

  it("the same message gives the same bytes (the review session's key)", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    try {
      vi.setSystemTime(new Date("2026-01-01T00:00:00Z"));
      const a = await convertEmail(mail("plain.eml"), font);
      vi.setSystemTime(new Date("2026-06-01T12:34:56Z"));
      const b = await convertEmail(mail("plain.eml"), font);
      expect(a.bytes).toEqual(b.bytes);
    } finally {
      vi.useRealTimers();
    }
  });

  it("lays out Letter pages: first baseline one advance below the top margin, labels at 54, lines within 504", async () => {
    const r = await convertEmail(mail("plain.eml"), font);
    const task = pdfjs.getDocument({ data: r.bytes.slice(), verbosity: 0 });
    const doc = await task.promise;
    const page = await doc.getPage(1);
    expect(page.view).toEqual([0, 0, 612, 792]);
    type Item = { str: string; transform: number[]; width: number };
    const items = ((await page.getTextContent()).items as unknown as Item[]).filter((i) => "str" in i && i.str.trim() !== "");
    const first = items[0];
    expect(first.str).toMatch(/^From:/);
    expect(first.transform[5]).toBeCloseTo(792 - 54 - ADVANCE, 3);
    for (const label of ["From:", "To:", "Cc:", "Date:", "Subject:"]) expect(items.find((i) => i.str.startsWith(label))!.transform[4]).toBeCloseTo(54, 3);
    for (const i of items) expect(i.transform[4] + i.width).toBeLessThanOrEqual(558.01);
    const pieces = items.filter((i) => /^W+Z?$/.test(i.str));
    expect(pieces.length).toBeGreaterThan(1);
    expect(new Set(pieces.map((i) => i.transform[4].toFixed(2))).size).toBe(1);
    await task.destroy();
  });

  it("an HTML-only message: references decoded (&#99999999; kept), nothing of script or style, the notice says so", async () => {
    const r = await convertEmail(mail("html_only.eml"), font);
    const lines = readBack(r.bytes);
    expect(lines.slice(lines.indexOf("Subject: HTML only") + 1)).toEqual([
      "Show <b> literally",
      "One space & étÉ é &unknown; ABC",
      "Bad refs: &#99999999; &#xD800; &#0; &#x110000;",
      "Line",
      "break",
      "again",
    ]);
    expect(lines.join("\n")).not.toMatch(/alert|color:red|Ignored title/);
    expect(emailNotice(r)).toContain("HTML body rendered as text.");
  });

  it("attachments listed with sizes, inline and related parts marked, unnamed ones named so", async () => {
    const r = await convertEmail(mail("attachments.eml"), font);
    const lines = readBack(r.bytes);
    expect(lines.slice(lines.indexOf("See attached."))).toEqual([
      "See attached.",
      "Attachments (4):",
      "• (unnamed) — image/png, 9 B (inline)",
      "• notes.bin — application/octet-stream, 2 KB",
      "• brief.pdf — application/pdf, 2.5 MB",
      "• (unnamed) — image/gif, 6 B (inline)",
    ]);
    expect(emailNotice(r)).toContain("4 attachment(s) listed, not extracted.");
  });

  it("no text and no HTML body gives (no text body); a base64 Latin-9 body and an encoded subject are decoded", async () => {
    expect(readBack((await convertEmail(mail("no_body.eml"), font)).bytes)).toContain("(no text body)");
    const lines = readBack((await convertEmail(mail("encoded.eml"), font)).bytes);
    expect(lines).toContain("Subject: Ünïcödé subject");
    expect(lines).toContain("Grüße aus Köln, Straße 5 kostet 3 €.");
  });
});

describe("hostile messages", () => {
  it.each([
    ["a message over the size limit", () => new Uint8Array(MAX_EMAIL_BYTES + 1), MAX_PAGES, emailTexts.tooLarge],
    ["MIME parts nested too deep", () => enc(nested(100)), MAX_PAGES, /^the email could not be read: /],
    ["too many parts", () => enc(manyParts(1100)), MAX_PAGES, /^the email could not be read: /],
    // Bounds on the work before the first page: a body of one endless line, an HTML body, a header.
    ["a text body over the character limit", () => enc(header + "\r\n" + "x".repeat(MAX_BODY_CHARS + 1)), MAX_PAGES, emailTexts.bodyTooLong],
    ["an HTML body over the character limit", () => enc(header + "Content-Type: text/html\r\n\r\n" + "<b>x</b>".repeat(MAX_HTML_CHARS / 8 + 1)), MAX_PAGES, emailTexts.htmlTooLong],
    ["a subject over the character limit", () => enc("From: a@x\r\nTo: b@x\r\nSubject: " + "y".repeat(MAX_HEADER_CHARS + 1) + "\r\n\r\nbody"), MAX_PAGES, emailTexts.headerTooLong],
    // The page limit, lowered for the test (a message of 2,000 pages takes seconds to draw).
    ["a body longer than the page limit", () => enc(header + "\r\n" + "line\r\n".repeat(3 * 46)), 3, "the email is too long to convert (more than 3 pages)"],
  ])("%s fails with an Error", async (_, make, maxPages, message) => {
    await expect(convertEmail(make(), font, maxPages)).rejects.toThrowError(message);
  });

  it("lists at most the attachment limit and says how many more there are", async () => {
    const n = MAX_LISTED_ATTACHMENTS + 7;
    const part = (i: number) => `--x\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=a${i}.bin\r\n\r\nA\r\n`;
    const message = header + 'Content-Type: multipart/mixed; boundary="x"\r\n\r\n--x\r\nContent-Type: text/plain\r\n\r\nhi\r\n' + Array.from({ length: n }, (_, i) => part(i)).join("") + "--x--\r\n";
    const r = await convertEmail(enc(message), font);
    expect(r.attachments).toBe(n);
    const lines = readBack(r.bytes);
    expect(lines.filter((l) => l.startsWith("• a")).length).toBe(MAX_LISTED_ATTACHMENTS);
    expect(lines.at(-1)).toBe(emailTexts.moreAttachments(7));
  });

  it("what stays within the limits opens and reloads", async () => {
    for (const bytes of [enc(nested(40)), enc(manyParts(300)), enc("not an email at all"), new Uint8Array(0)]) {
      const r = await convertEmail(bytes, font);
      expect((await PDFDocument.load(r.bytes)).getPageCount()).toBeGreaterThan(0);
    }
  });
});

// The fuzz target's seeds and the inputs it found: each converts to a PDF that loads again, or throws an
// Error.
describe("the e-mail fuzz corpus", () => {
  const dir = new URL("../../../fuzz/corpus/eml_import/", import.meta.url).pathname;
  it.each(fs.readdirSync(dir).sort())("%s", async (name) => {
    let r;
    try {
      r = await convertEmail(new Uint8Array(fs.readFileSync(dir + name)), font);
    } catch (e) {
      expect(e).toBeInstanceOf(Error);
      return;
    }
    expect((await PDFDocument.load(r.bytes)).getPageCount()).toBeGreaterThan(0);
  });
});

describe("the window", () => {
  it("opens Mail.EML as Mail.eml.pdf with its notice, switches to it when opened again, and keeps the notice with the tab", async () => {
    const reads: string[] = [];
    const c = new WindowController(
      quietWindowServices({
        readFileBytes: async (p) => (reads.push(p), p.endsWith(".pdf") ? new Uint8Array([1]) : mail("html_only.eml")),
        convertEmail: (b) => convertEmail(b, font),
      }),
    );
    await c.openPath("/mail/Mail.EML");
    const doc = c.state.ws.doc!;
    expect(doc.path).toBe("/mail/Mail.eml.pdf");
    expect(readBack(doc.bytes)).toContain("Show <b> literally");
    expect(doc.emailNotice).toContain("HTML body rendered as text.");
    expect(c.state.status).toBe(doc.emailNotice);
    await c.openPath("/mail/Mail.EML");
    expect(c.state.ws.tabs).toHaveLength(1);

    await c.openInEditor("/docs/other.pdf", false);
    expect(c.state.ws.doc!.emailNotice).toBeNull();
    c.switchTo(c.state.ws.tabs[0].id);
    expect(c.state.ws.doc!.emailNotice).toBe(doc.emailNotice);
    c.dismissEmailNotice();
    expect(c.state.ws.doc!.emailNotice).toBeNull();
    expect(reads).toEqual(["/mail/Mail.EML", "/mail/Mail.EML", "/docs/other.pdf"]);
  });

  it("a message that cannot be converted shows Could not open file and opens nothing", async () => {
    const shown: string[] = [];
    const stop = dialogs.subscribe((r) => {
      if (!r) return;
      shown.push(`${r.title}: ${r.message}`);
      queueMicrotask(() => dialogs.answer(true));
    });
    const c = new WindowController(quietWindowServices({ readFileBytes: async () => enc(nested(100)), convertEmail: (b) => convertEmail(b, font) }));
    await c.openPath("/mail/deep.eml");
    stop();
    expect(c.state.ws.tabs).toHaveLength(0);
    expect(shown).toEqual([expect.stringMatching(/^Could not open file: the email could not be read: /)]);
  });
});
