// Which object the front end's PDF renderer (pdf.js) shows as each page of a file: prints one JSON array of
// object numbers (null for a page that is no indirect object).
// node pdfjs_pages.mjs PDF_MJS FILE
import fs from "node:fs";
import { pathToFileURL } from "node:url";

// The renderer expects Promise.withResolvers, which the Node that runs these tests may lack.
Promise.withResolvers ??= () => {
  let resolve;
  let reject;
  const promise = new Promise((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
};

const { getDocument } = await import(pathToFileURL(process.argv[2]).href);
const data = new Uint8Array(fs.readFileSync(process.argv[3]));
const doc = await getDocument({ data, verbosity: 0, isEvalSupported: false }).promise;
const shown = [];
for (let i = 1; i <= doc.numPages; i++) {
  const page = await doc.getPage(i);
  shown.push(page.ref ? page.ref.num : null);
}
console.log(JSON.stringify(shown));
