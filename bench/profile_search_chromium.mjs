#!/usr/bin/env node
// Profile search in Chromium: 200 terms and aliases of a matter profile, grouped by their options and
// searched as one expression per group, over the page texts of a 500-page document (each page about 3,000
// characters of prose with names in it), every match attributed to its row. The front end's own term-list
// code is bundled from the sources and run in Debian's Chromium; the page texts are made in the page, so the
// figure is the search alone (reading the texts out of the PDF is the page viewer's and is not counted).
// Two figures: the folder run's one expression per group, and the name-list dialog's page-text matcher with
// the profile attribution. Goal: under 5 s.
//
//   cd frontend && node ../bench/profile_search_chromium.mjs [rounds]
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { frontendPackages } from "./frontend_packages.mjs";

const rounds = Number(process.argv[2] ?? 5);
const frontend = resolve(process.cwd());
// The packages are the front end's.
const { build, chromium } = await frontendPackages(frontend).buildAndChromium();
const work = mkdtempSync(join(tmpdir(), "kivora-profile-search-bench-"));
try {
  const entry = join(work, "entry.ts");
  writeFileSync(
    entry,
    `import { searchGroups, termsExpression } from ${JSON.stringify(join(frontend, "src/profiles/termLists.ts"))};
     import { escapeLiteral, matchText } from ${JSON.stringify(join(frontend, "src/editor/text/matcher.ts"))};
     import { profileAttribution } from ${JSON.stringify(join(frontend, "src/profiles/nameListSearch.ts"))};
     (window as any).__termLists = { searchGroups, termsExpression, escapeLiteral, matchText, profileAttribution };`,
  );
  await build({
    configFile: false,
    root: frontend,
    logLevel: "silent",
    build: {
      outDir: join(work, "out"),
      lib: { entry, formats: ["iife"], name: "Bench", fileName: () => "bench.js" },
    },
  });
  const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox", "--disable-gpu"] });
  const page = await browser.newPage();
  await page.setContent("<!doctype html><title>bench</title>");
  await page.addScriptTag({ path: join(work, "out", "bench.js") });
  const times = await page.evaluate((rounds) => {
    const { searchGroups, termsExpression, escapeLiteral, matchText, profileAttribution } = window.__termLists;
    // 130 rows with 70 aliases: 200 strings, in four option sets.
    const rows = Array.from({ length: 130 }, (_, i) => ({
      text: `Person${i} Surname${i}`,
      aliases: i < 70 ? [`P. Surname${i}`] : [],
      caseSensitive: i % 4 === 1,
      wholeWord: i % 4 !== 2,
      regex: false,
      label: `Person ${i}`,
      code: "",
    }));
    const words = "the court heard that on the day in question the parties met to discuss the agreement and its terms".split(" ");
    const pages = Array.from({ length: 500 }, (_, p) => {
      const out = [];
      for (let w = 0; out.join(" ").length < 3000; w++) {
        out.push(w % 37 === 0 ? `Person${(p * 7 + w) % 130} Surname${(p * 7 + w) % 130}` : words[(p + w) % words.length]);
      }
      return out.join(" ");
    });
    const result = [];
    const editor = [];
    // The name-list dialog's search: the page text matcher per group (whole word by its own letter class,
    // the NFC pass), every match attributed by the profile rule.
    for (let r = 0; r < rounds; r++) {
      const start = performance.now();
      let found = 0;
      const attribute = profileAttribution(rows);
      for (const g of searchGroups(rows)) {
        const query = g.strings.map(escapeLiteral).join("|");
        const options = { regex: true, wholeWord: g.wholeWord, caseSensitive: g.caseSensitive };
        for (const text of pages)
          for (const m of matchText(text, query, options)) if (attribute({ value: text.slice(m.start, m.end) })) found++;
      }
      editor.push({ ms: performance.now() - start, found });
    }
    for (let r = 0; r < rounds; r++) {
      const start = performance.now();
      let found = 0;
      const groups = searchGroups(rows);
      for (const g of groups) {
        const expression = termsExpression(g.strings, g.caseSensitive, g.wholeWord, true);
        const owner = new Map();
        for (const row of rows)
          if (row.caseSensitive === g.caseSensitive && row.wholeWord === g.wholeWord)
            for (const s of [row.text, ...row.aliases]) owner.set(g.caseSensitive ? s : s.toLowerCase(), row.text);
        for (const text of pages)
          for (const m of text.matchAll(expression)) if (owner.get(g.caseSensitive ? m[0] : m[0].toLowerCase())) found++;
      }
      result.push({ ms: performance.now() - start, found });
    }
    return { result, editor };
  }, rounds);
  await browser.close();
  const report = (what, list) => {
    const ms = list.map((t) => t.ms).sort((a, b) => a - b);
    console.log(`${what}, 200 terms and aliases, 500 pages: matches ${list[0].found}, median ${ms[Math.floor(ms.length / 2)].toFixed(0)} ms, max ${ms.at(-1).toFixed(0)} ms (goal < 5000 ms)`);
  };
  report("profile search (folder-run expression)", times.result);
  report("profile search (name-list dialog's matcher)", times.editor);
} finally {
  rmSync(work, { recursive: true, force: true });
}
