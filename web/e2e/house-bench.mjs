// Benchmark (not a test): the house scene in headless Chromium with WebGL on
// SwiftShader. Prints the time of build_scene for the two-storey layout
// (goal: under 50 ms) and for a 64 by 64 plan with 300 rooms (goal: under
// 500 ms), both rebuilt on the same view as the stage rebuilds after each
// change (median and range), the big plan's first build on a new view (as
// an export or a preview builds), a layout preview, and the live stage's
// median frame for the two-storey layout (goal: under 33 ms).
// Each figure is measured twice: on the scene's code as the application
// ships it (a production build of the benchmark's page module, bundled with
// three.js and minified as `npm run build` does) and on Vite's dev server.
// cd web && node e2e/house-bench.mjs

import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { build, createServer } from "vite";
import { launchBrowser, openPage, serveStatic } from "./harness.mjs";

const web = join(dirname(fileURLToPath(import.meta.url)), "..");

function print(name, f) {
  const ms = (x) => `${x.toFixed(1)} ms`;
  const spread = (xs) => `${ms(xs.median)} median (${xs.min.toFixed(1)}–${xs.max.toFixed(1)})`;
  console.log(`${name}:`);
  console.log(`  build_scene, two-storey layout: ${spread(f.two)} (goal < 50 ms); ${f.meshes} meshes, ${f.calls} draw calls a frame`);
  console.log(`  build_scene, 64 by 64 plan with 300 rooms: ${spread(f.big)} (goal < 500 ms); first build of a new view ${ms(f.bigFirst)}`);
  console.log(`  layout preview: first ${f.firstPreview.toFixed(0)} ms, next ${f.secondPreview.toFixed(0)} ms`);
  console.log(`  live stage frame, two-storey layout at 960 by 560: ${ms(f.frame)} median (goal < 33 ms)`);
}

async function measure(browser, url, module) {
  const page = await openPage(browser, url);
  page.on("console", (m) => process.env.BENCH_LOG && console.log(m.text()));
  try {
    return await page.evaluate(async (m) => (await import(m)).run(), module);
  } finally {
    await page.closeAll();
  }
}

const { browser, close } = await launchBrowser({ webgl: true });
const out = mkdtempSync(join(tmpdir(), "house-bench-"));
try {
  // The production build: the page module bundled and minified as the page's
  // scripts are (the page's configuration adds nothing to the scripts but its
  // checks of which screens may load three.js, which a benchmark page fails).
  await build({
    root: web,
    configFile: false,
    logLevel: "warn",
    build: { outDir: out, emptyOutDir: true, lib: { entry: join(web, "e2e/house-bench-page.ts"), formats: ["es"], fileName: "bench" } },
  });
  writeFileSync(join(out, "index.html"), "<!doctype html><title>house bench</title>");
  const server = await serveStatic(out);
  try {
    print("production build", await measure(browser, `${server.url}/`, "/bench.js"));
  } finally {
    await server.close();
  }
  const dev = await createServer({ root: web, server: { host: "127.0.0.1", port: 0, strictPort: false }, logLevel: "error" });
  await dev.listen();
  try {
    const { port } = dev.httpServer.address();
    print("Vite dev server", await measure(browser, `http://127.0.0.1:${port}/src/house/kinds.ts`, "/e2e/house-bench-page.ts"));
  } finally {
    await dev.close();
  }
} finally {
  await close();
  rmSync(out, { recursive: true, force: true });
}
