// Benchmark (not a test): the house scene in headless Chromium with WebGL on
// SwiftShader, beside a bare three.js page drawing the same boxes (each mesh's
// own geometry with one plain material, the same lights and shadow) in the
// same run. For the two-storey layout and a 64 by 64 plan with 300 rooms, at
// the stage's 960 by 560 with every frame synced: the first frame and the
// median frame orbiting (goals: at most 2 and 1.3 times the bare page), draw calls
// per mesh (goal: at most two), and what an edit adds beside drawing the next
// frame, the rebuild and the next frame against the one before it (goals at
// 300 rooms: a letter typed into a name under 20 ms, a room moved under 50 ms). Then a layout preview. The page module is built and
// minified as `npm run build` builds the page's scripts.
// cd web && node e2e/house-bench.mjs

import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import { launchBrowser, openPage, serveStatic } from "./harness.mjs";

const web = join(dirname(fileURLToPath(import.meta.url)), "..");
const ms = (x) => `${x.toFixed(1)} ms`;
const ratio = (a, b) => `${(a / b).toFixed(2)}×`;

function print(name, f, goals) {
  console.log(`${name}:`);
  console.log(`  first frame: house ${ms(f.first)} (the build ${ms(f.built)}, ${f.programs} programs linked), bare three.js ${ms(f.bare.first)} (${f.bare.programs} programs): ${ratio(f.first, f.bare.first)} (goal ≤ 2×)`);
  console.log(`  frame orbiting: house ${ms(f.frame)}, bare three.js ${ms(f.bare.frame)}: ${ratio(f.frame, f.bare.frame)} (goal ≤ 1.3×)`);
  console.log(`  draw calls a frame: house ${f.calls} for ${f.meshes} meshes (${(f.calls / f.meshes).toFixed(2)} a mesh), bare three.js ${f.bare.calls} for ${f.bare.meshes} (${(f.bare.calls / f.bare.meshes).toFixed(2)} a mesh) (goal ≤ 2 a mesh)`);
  for (const [edit, x] of Object.entries(f.edited))
    console.log(`  ${edit}: ${ms(x.total)} beside the next frame${goals[edit] ? ` (goal < ${goals[edit]} ms)` : ""}: rebuild ${ms(x.build)}, next frame ${x.frame >= 0 ? "+" : ""}${ms(x.frame)} against the one before, ${x.programs} programs linked in 7 edits (medians)`);
}

const { browser, close } = await launchBrowser({ webgl: true });
const out = mkdtempSync(join(tmpdir(), "house-bench-"));
try {
  // The page's configuration adds nothing to the scripts but its checks of which screens may load three.js, which a benchmark page fails.
  await build({
    root: web,
    configFile: false,
    logLevel: "warn",
    build: { outDir: out, emptyOutDir: true, lib: { entry: join(web, "e2e/house-bench-page.ts"), formats: ["es"], fileName: "bench" } },
  });
  writeFileSync(join(out, "index.html"), "<!doctype html><title>house bench</title>");
  const server = await serveStatic(out);
  try {
    const page = await openPage(browser, `${server.url}/`);
    page.on("console", (m) => process.env.BENCH_LOG && console.log(m.text()));
    try {
      const f = await page.evaluate(async () => (await import("/bench.js")).run());
      console.log(`load average ${readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")}`);
      print("two-storey layout", f.two, {});
      print("64 by 64 plan with 300 rooms", f.big, { "a letter typed into a room's name": 20, "a room moved a tile": 50 });
      console.log(`layout preview: first ${f.firstPreview.toFixed(0)} ms, next ${f.secondPreview.toFixed(0)} ms`);
    } finally {
      await page.closeAll();
    }
  } finally {
    await server.close();
  }
} finally {
  await close();
  rmSync(out, { recursive: true, force: true });
}
