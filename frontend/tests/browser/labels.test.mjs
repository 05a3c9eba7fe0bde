// Replace labels wider than the words they replace, in Chromium against the real dispatcher (the loopback
// test server): each label is drawn inside its own cleared box, so that no label overlaps another or the
// words and punctuation beside it; judged on the output by pdftotext and PyMuPDF.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { newWindow } from "./documents.mjs";
import { at, openLetter, publish, startLetter } from "./readerLetter.mjs";

before(() => startLetter("kivora-labels-", ["Dear SmithSmith and Smith,Smith here."]));
after(() => at.program?.close());

// PyMuPDF's character runs of a file's first page: [text, x0, x1] of every span.
const spans = (file) =>
  JSON.parse(
    execFileSync(
      "/usr/bin/python3",
      [
        "-c",
        "import fitz,json,sys\nd=fitz.open(sys.argv[1]); out=[]\n" +
          "for b in d[0].get_text('rawdict')['blocks']:\n for l in b.get('lines',[]):\n  for s in l['spans']:\n" +
          "   out.append([s['font'], ''.join(c['c'] for c in s['chars']), s['bbox'][0], s['bbox'][2], [[c['c'], c['bbox'][0], c['bbox'][2]] for c in s['chars']]])\n" +
          "print(json.dumps(out))",
        file,
      ],
      { encoding: "utf8" },
    ),
  );

test("Replace all with a label wider than each name draws every label inside its own name's place", async () => {
  const { page, context, errors } = await newWindow(at.browser, at.origin, at.token, { width: 1300, height: 900 });
  try {
    await openLetter(page);
    await page.getByRole("button", { name: "Find", exact: true }).click();
    await page.getByRole("textbox", { name: "Find" }).fill("Smith");
    await page.getByTestId("find-counter").filter({ hasText: "1/4" }).waitFor({ timeout: 30000 });
    await page.getByRole("textbox", { name: "Replace with" }).fill("Tenant A");
    const out = join(at.dir, "labels.pdf");
    await page.getByRole("button", { name: "Replace all (4)" }).click();
    assert.equal(await publish(page, out, /^Replace 4 occurrence\(s\) of "Smith" with "Tenant A"\?/), "Safe to Send");
    // Where each "Smith" stood in the source, by its letters.
    const places = [];
    for (const [, , , , chars] of spans(at.letter)) {
      const text = chars.map((c) => c[0]).join("");
      for (let k = text.indexOf("Smith"); k >= 0; k = text.indexOf("Smith", k + 1)) places.push([chars[k][1], chars[k + 4][2]]);
    }
    assert.equal(places.length, 4);
    // Every label's letters lie within one name's place; the other words and marks are read as before.
    const labels = spans(out).filter(([font]) => !/Liberation/i.test(font));
    assert.equal(labels.map(([, text]) => text).join("").replaceAll(" ", ""), "TenantA".repeat(4));
    for (const [, , , , chars] of labels)
      for (const [c, x0, x1] of chars)
        if (c.trim() !== "") assert.ok(places.some(([a, b]) => x0 >= a - 0.5 && x1 <= b + 0.5), `the label's ${c} at ${x0}..${x1} is outside every name's place`);
    const words = execFileSync("pdftotext", [out, "-"], { encoding: "utf8" });
    assert.match(words, /\band\b/);
    assert.match(words, /,/);
    assert.match(words, /\bhere\./);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
