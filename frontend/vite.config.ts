import { defineConfig } from "vite";

// The desktop program embeds dist/ in its binary; nothing is ever loaded from the network. The build
// yields exactly the page, one script, one style sheet, the renderer's worker, two fonts and the text
// recogniser's files (copied from public/ocr).
// The development server (debug builds of the program only load from it) sends the development policy.
const developmentPolicy =
  "default-src 'self'; script-src 'self' 'unsafe-inline' 'unsafe-eval'; style-src 'self' 'unsafe-inline'; " +
  "img-src 'self' data: blob:; font-src 'self' data:; worker-src 'self' blob:; " +
  "connect-src 'self' ws: http://localhost:* ipc: http://ipc.localhost kivora-ocr: http://kivora-ocr.localhost; " +
  "object-src 'none'";

export default defineConfig({
  base: "/",
  server: {
    host: "localhost",
    port: 1420,
    strictPort: true,
    headers: { "Content-Security-Policy": developmentPolicy },
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    sourcemap: false,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    chunkSizeWarningLimit: 4096,
    rollupOptions: {
      output: {
        codeSplitting: false,
        // The one style sheet is named after the page's script, as the page names both.
        assetFileNames: (asset) =>
          asset.names.some((n) => n.endsWith(".css")) ? "assets/index-[hash][extname]" : "assets/[name]-[hash][extname]",
      },
    },
  },
  test: {
    include: ["tests/unit/**/*.test.ts", "tests/unit/**/*.test.tsx"],
    passWithNoTests: false,
    // The e-mail and profile-search suites build whole documents in a test: on a loaded two-core machine one
    // takes several seconds, which is no fault of the code under test.
    testTimeout: 30000,
  },
});
