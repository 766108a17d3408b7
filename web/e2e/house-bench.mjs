// Benchmark (not a test): the house scene in headless Chromium with WebGL on
// SwiftShader. Prints the median time of build_scene for the two-storey
// layout (goal: under 50 ms) and for a 64 by 64 plan with 300 rooms (goal:
// under 500 ms), a layout preview, and the live stage's median frame for the
// two-storey layout (goal: under 33 ms).
// cd web && node e2e/house-bench.mjs

import { createServer } from "vite";
import { launchBrowser, openPage } from "./harness.mjs";

const server = await createServer({ server: { host: "127.0.0.1", port: 0, strictPort: false }, logLevel: "error" });
await server.listen();
const { port } = server.httpServer.address();
const base = `http://127.0.0.1:${port}`;
const { browser, close } = await launchBrowser({ webgl: true });
try {
  const page = await openPage(browser, `${base}/src/house/kinds.ts`);
  page.on("console", (m) => process.env.BENCH_LOG && console.log(m.text()));
  const figures = await page.evaluate(async () => (await import("/e2e/house-bench-page.ts")).run());
  console.log(`build_scene, two-storey layout: ${figures.twoMs.toFixed(1)} ms median (goal < 50 ms); ${figures.meshes} meshes, ${figures.calls} draw calls a frame`);
  console.log(`build_scene, 64 by 64 plan with 300 rooms: ${figures.bigMs.toFixed(1)} ms median (goal < 500 ms)`);
  console.log(`layout preview: first ${figures.firstPreview.toFixed(0)} ms, next ${figures.secondPreview.toFixed(0)} ms`);
  console.log(`live stage frame, two-storey layout at 960 by 560: ${figures.frame.toFixed(1)} ms median (goal < 33 ms)`);
} finally {
  await close();
  await server.close();
}
