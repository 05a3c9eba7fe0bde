import { describe, expect, it } from "vitest";
import { documentSurfaces, mapOpenError, surfaceMatcher, xmpText } from "../../src/profiles/documentSurfaces";
import { IMAGE_PAGE_RATIO, pageImageCoverage } from "../../src/profiles/imageCoverage";
import { pdfFromObjects as pdf, pdfjs } from "./pdfText";

const { getDocument, OPS } = pdfjs;

const stream = (dict: string, data: string) => `<< ${dict} /Length ${data.length} >>\nstream\n${data}\nendstream`;

const xmp =
  '<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?><x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">' +
  '<rdf:Description xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:creator>Jane&#x20;Citizen</dc:creator></rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end="w"?>';

// One page with the term in a note, a text field, the properties, the XMP packet and a bookmark, an
// attached file in the catalog and one behind a file-attachment annotation.
const everywhere = pdf(
  [
    "<< /Type /Catalog /Pages 2 0 R /Outlines 7 0 R /Names << /EmbeddedFiles 9 0 R >> /AcroForm << /Fields [6 0 R] >> /Metadata 11 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Annots [5 0 R 6 0 R 12 0 R] /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>",
    stream("", "BT /F1 12 Tf 72 700 Td (Nothing to see) Tj ET"),
    "<< /Type /Annot /Subtype /Text /Rect [72 600 92 620] /Contents (Meeting with Jane Citizen) /T (Reviewer) >>",
    "<< /Type /Annot /Subtype /Widget /FT /Tx /T (client) /V (Jane Citizen) /Rect [72 500 272 520] /P 3 0 R >>",
    "<< /Type /Outlines /First 8 0 R /Last 8 0 R /Count 1 >>",
    "<< /Title (File of JANE CITIZEN) /Parent 7 0 R /Dest [3 0 R /Fit] >>",
    "<< /Names [(notes.txt) 10 0 R] >>",
    "<< /Type /Filespec /F (notes.txt) /UF (notes.txt) /EF << /F 13 0 R >> >>",
    stream("/Type /Metadata /Subtype /XML", xmp),
    "<< /Type /Annot /Subtype /FileAttachment /Rect [300 600 320 620] /FS 10 0 R /Contents (attached) >>",
    stream("/Type /EmbeddedFile", "secret"),
    "<< /Author (Jane Citizen) /Title (Quarterly report) >>",
  ],
  "/Info 14 0 R ",
);

const openTasks: { destroy: () => Promise<void> }[] = [];
async function open(bytes: Uint8Array) {
  const task = getDocument({ data: bytes.slice(), useSystemFonts: false, verbosity: 0 });
  openTasks.push(task);
  return task.promise;
}

// The standard security handler with a user password the empty one does not open.
const locked = pdf(
  [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [] /Count 0 >>",
    `<< /Filter /Standard /V 1 /R 2 /P -4 /O <${"11".repeat(32)}> /U <${"22".repeat(32)}> >>`,
  ],
  `/Encrypt 3 0 R /ID [<${"33".repeat(16)}> <${"33".repeat(16)}>] `,
);

describe("term hits outside the page text", () => {
  it("counts each surface's distinct strings that hold a term", async () => {
    const doc = await open(everywhere);
    const surfaces = await documentSurfaces(doc, { terms: ["Jane Citizen"], caseSensitive: false, wholeWord: true });
    expect(surfaces).toEqual({ annotations: 1, formFields: 1, metadata: 2, outline: 1, attachments: 2, annotationAttachments: 1 });
    const none = await documentSurfaces(doc, { terms: ["Robert Roe"], caseSensitive: false, wholeWord: true });
    expect(none).toMatchObject({ annotations: 0, formFields: 0, metadata: 0, outline: 0 });
    // A regular-expression term reaches the same strings through the native search.
    const seen: string[][] = [];
    const regex = await documentSurfaces(doc, {
      terms: [],
      caseSensitive: false,
      wholeWord: false,
      regexHits: async (strings) => {
        seen.push(strings);
        return new Set(strings.filter((s) => /quarterly/i.test(s)));
      },
    });
    expect(regex.metadata).toBe(1);
    expect(seen[0]).toContain("Meeting with Jane Citizen");
    await Promise.all(openTasks.map((t) => t.destroy()));
  });

  it("a string matches as written, without invisible characters, or in NFC", () => {
    const test = surfaceMatcher({ terms: ["Zoé Ng"], caseSensitive: false, wholeWord: true });
    expect(["Zoé Ng", "ZO\u00c9 NG", "Zo\u200Bé Ng", "Zoe\u0301 Ng", "Zoé Nguyen"].map(test)).toEqual([true, true, true, true, false]);
    expect(xmpText("<a>Jane&#x20;Citizen &amp; Co&#46;</a>")).toBe(" Jane Citizen & Co. ");
  });

  it("an encrypted document is refused as password-protected", async () => {
    const error = await open(locked).then(
      () => null,
      (e: unknown) => mapOpenError(e),
    );
    expect(error).toMatchObject({ name: "PasswordProtected", message: "password-protected" });
  });
});

describe("pages with images", () => {
  const image = stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8", "\u0080");
  const form = stream("/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Matrix [306 0 0 396 0 0] /Resources << /XObject << /Im0 5 0 R >> >>", "q 1 0 0 1 0 0 cm /Im0 Do Q");
  const page = (content: string) =>
    pdf([
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /XObject << /Im0 5 0 R /Fm0 6 0 R >> >> >>",
      stream("", content),
      image,
      form,
    ]);

  it("measures the page area the images cover", async () => {
    const cases: [string, number][] = [
      ["q 612 0 0 792 0 0 cm /Im0 Do Q", 1],
      ["q 60 0 0 40 500 740 cm /Im0 Do Q", (60 * 40) / (612 * 792)],
      ["q 612 0 0 792 306 0 cm /Im0 Do Q", 0.5],
      ["q 2 0 0 2 0 0 cm /Fm0 Do Q", 1],
      ["BT ET", 0],
    ];
    for (const [content, ratio] of cases) {
      const doc = await open(page(content));
      const coverage = await pageImageCoverage(await doc.getPage(1), OPS);
      expect(coverage, content).toBeCloseTo(ratio, 6);
    }
    expect((60 * 40) / (612 * 792)).toBeLessThan(IMAGE_PAGE_RATIO);
  });
});
