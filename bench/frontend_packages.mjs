// The front end's own packages (vite, playwright-core...) for a benchmark run from the front end's folder.
import { createRequire } from "node:module";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

export function frontendPackages(frontend) {
  const fromFrontend = createRequire(join(frontend, "package.json"));
  const load = async (name) => import(pathToFileURL(fromFrontend.resolve(name)).href);
  return {
    resolve: (name) => fromFrontend.resolve(name),
    load,
    // Vite's build and Debian's Chromium through playwright-core.
    async buildAndChromium() {
      const { build } = await load("vite");
      const playwright = await load("playwright-core");
      return { build, chromium: playwright.chromium ?? playwright.default.chromium };
    },
  };
}
