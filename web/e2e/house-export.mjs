// End-to-end cases of the house exports in headless Chromium with WebGL
// (SwiftShader): pictures of each shape with room names, a clip where the
// browser can encode H.264 (else Clip is disabled), the house page exported
// from Artifacts, shown through a recording xdg-open, and opened from disk
// with every request blocked. Against the real backend (a temporary HOME)
// and in the browser preview. Screenshots go to e2e/out/house-export/.

import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { assert, assertEqual, assertSoon, openPage, record, test } from "./harness.mjs";
import { testFolder } from "./folders.mjs";
import { ONE_AT_A_TIME, canvasSample } from "./house.mjs";

const SHOTS = join(dirname(fileURLToPath(import.meta.url)), "out", "house-export");
// An export draws on the processor: minutes on two cores busy with other cases.
const LONG = { timeout: 600000 };
// A clip draws and encodes every frame, so the cases make a small one (set
// before the page starts), a few frames past its second key frame (every
// 30th); the full 8-second clip is the benchmark's (house-export-bench.mjs).
const SMALL_CLIP = { frames: 36, sizes: { square: { w: 160, h: 160, bitrate: 400000 }, wide: { w: 256, h: 144, bitrate: 400000 } } };

const PLAN = {
  version: 1,
  name: "The Smiths' house",
  style: "single",
  palette: { wall: "#efe4d0", floor: "#b9834e", roof: "#b5503a", accent: "#8fa77a" },
  grid: { cols: 16, rows: 14 },
  floors: 1,
  rooms: [
    { id: "living", name: "Living room", kind: "living", x: 2, y: 2, w: 6, h: 5, floor: 0, floorColor: "#b9834e", wallColor: "#efe4d0" },
    { id: "kitchen", name: "Kitchen", kind: "kitchen", x: 8, y: 2, w: 4, h: 5, floor: 0, floorColor: "#d8d2c4", wallColor: "#f2efe6" },
    { id: "garage", name: "Garage", kind: "garage", x: 2, y: 7, w: 5, h: 4, floor: 0, floorColor: "#9a9a9a", wallColor: "#e0e0e0" },
  ],
  devices: [{ id: "tv", name: "Sam's TV </script><b>x</b>", kind: "tv", room: "living", ip: "192.0.2.7", mac: "aa:bb:cc:dd:ee:ff", vendor: "Maker" }],
  staff: [{ id: "chef", room: "kitchen" }],
  vehicles: [{ id: "car", name: "Grandma's car", kind: "car", room: "garage" }],
  features: [],
  yardRing: 0,
};

function shot(name) {
  mkdirSync(SHOTS, { recursive: true });
  return join(SHOTS, `${name}.png`);
}

/** A PNG's width and height from its IHDR. */
function pngSize(bytes) {
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

const localDate = () => {
  const d = new Date();
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
};

async function toSection(page, tab, section) {
  await page.click(`[data-page-tab="${tab}"]`);
  await page.click(`.sidebar [data-section="${section}"]`);
}

async function openSheet(page) {
  await page.waitForSelector('[data-house="rooms"]');
  await page.waitForSelector(".house-canvas", { timeout: 60000 });
  await page.click('button:text-is("Export…")');
  await page.waitForSelector(".house-export-sheet canvas");
}

/** What the browser's encoder can do: none, no H.264, or H.264. */
const encoderState = (page) =>
  page.evaluate(async () => {
    if (typeof VideoEncoder === "undefined") return "none";
    const s = await VideoEncoder.isConfigSupported({ codec: "avc1.42e028", width: 1080, height: 1080, bitrate: 4500000, framerate: 30, avc: { format: "avc" } }).catch(() => ({ supported: false }));
    return s.supported ? "h264" : "no-h264";
  });

/** Exports a picture (or clip) of the shape, with names; answers the sheet's saved file name. */
async function exportOne(page, { kind, shape }) {
  await page.click(`.house-export-sheet [role="radio"]:text-is("${kind === "clip" ? "Clip" : "Picture"}")`);
  await page.click(`.house-export-sheet [role="radio"]:text-is("${shape === "wide" ? "Wide" : "Square"}")`);
  const names = page.locator('.house-export-sheet input[type="checkbox"]');
  if (!(await names.isChecked())) await names.check();
  // The export holds the page while it draws on the processor: the click does not wait for it.
  await page.click(".house-export-sheet [data-export-go]", { noWaitAfter: true });
  await page.waitForSelector('.house-export-sheet [role="status"]:text-is("Saved to ~/Tovrin/Exports.")', LONG);
  return page.$eval(".house-export-sheet [data-export-file]", (el) => el.textContent);
}

function pictureCase(name, open, check) {
  test(name, async (env) => {
    const h = await open(env);
    try {
      await openSheet(h.page);
      await assertSoon(() => h.page.$eval(".house-export-sheet [data-export-caption]", (el) => el.textContent), "A picture, 2048 by 2048 pixels.");
      await assertSoon(async () => (await canvasSample(h.page, ".house-export-sheet canvas")).colours > 24, true, "the sheet's preview draws the house", 30000);
      await h.page.screenshot({ path: shot(`${h.label}-sheet`) });
      for (const shape of ["square", "wide"]) {
        const file = await exportOne(h.page, { kind: "picture", shape });
        assertEqual(file, `house-${localDate()}-picture-${shape}-names.png`);
        await check.picture(h, file, shape);
        await h.page.click('.house-export-sheet button:text-is("Done")');
        await h.page.waitForSelector(".house-export-sheet", { state: "detached" });
        await h.page.click('button:text-is("Export…")');
        await h.page.waitForSelector(".house-export-sheet canvas");
      }
      const state = await encoderState(h.page);
      console.log(`     ${h.label}: the browser's video encoder: ${state}`);
      const clip = h.page.locator('.house-export-sheet [role="radio"]:text-is("Clip")');
      if (state !== "h264") {
        // Asked when the sheet opens: without an H.264 encoder Clip is off before any press.
        await assertSoon(async () => [await clip.isDisabled(), await clip.getAttribute("title")], [true, "This computer cannot make a clip."], `${state}: Clip is disabled`);
      } else if (!check.clip) {
        // The clip itself is recorded against the backend; here the sheet offers it.
        await clip.click();
        await assertSoon(() => h.page.$eval(".house-export-sheet [data-export-caption]", (el) => el.textContent), "An 8-second clip turning once round the house, 1920 by 1080 pixels, no sound.");
      } else {
        const file = await exportOne(h.page, { kind: "clip", shape: "square" });
        assertEqual(file, `house-${localDate()}-clip-square-names.mp4`);
        await check.clip(h, file);
      }
      assertEqual(h.page.problems.filter((p) => p.startsWith("page error")), [], "page errors");
    } finally {
      await h.close();
    }
  }, ONE_AT_A_TIME);
}

/** A folder holding a recording xdg-open: each start adds its argument to opened.txt. */
function recordingOpener() {
  const bin = testFolder("bin-");
  const record = join(bin, "opened.txt");
  writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record}'\n`);
  chmodSync(join(bin, "xdg-open"), 0o755);
  return { bin, opened: () => (existsSync(record) ? readFileSync(record, "utf8").trim().split("\n") : []) };
}

export function houseExportBackendCases({ startApp, ready }) {
  const open = async (env) => {
    const opener = recordingOpener();
    const app = await startApp(
      (home) => {
        mkdirSync(join(home, "Tovrin", "Household"), { recursive: true });
        writeFileSync(join(home, "Tovrin", "Household", "house.json"), JSON.stringify(PLAN));
      },
      { env: { PATH: `${opener.bin}:${process.env.PATH}` } },
    );
    const page = await ready({ browser: env.webgl }, app, { init: `window.__tovrinTestClip = ${JSON.stringify(SMALL_CLIP)};` });
    await toSection(page, "household", "house");
    return { app, page, opener, label: "backend", close: async () => (await page.closeAll(), await app.stop()) };
  };

  pictureCase("house export: square and wide pictures with room names land in ~/Tovrin/Exports, and a clip where the browser encodes", open, {
    picture: async (h, file, shape) => {
      const path = join(h.app.home, "Tovrin", "Exports", file);
      const bytes = readFileSync(path);
      assertEqual(pngSize(bytes), shape === "square" ? [2048, 2048] : [2048, 1280], file);
      execFileSync("pngcheck", ["-q", path]);
      for (const secret of ["Smiths", "Grandma", "Sam's TV"]) assert(!bytes.includes(secret), `${file} holds no ${secret}`);
      execFileSync("convert", [path, "-resize", "800x800", shot(`backend-${shape}`)]);
      await h.page.click('.house-export-sheet button:text-is("Show in the file manager")');
      await assertSoon(() => h.opener.opened().at(-1), join(h.app.home, "Tovrin", "Exports"), "the folder is shown");
    },
    clip: async (h, file) => {
      const path = join(h.app.home, "Tovrin", "Exports", file);
      const probe = execFileSync("ffprobe", ["-v", "error", "-count_frames", "-show_entries", "stream=codec_name,nb_read_frames,width", "-of", "csv=p=0", path]).toString().trim();
      assertEqual(probe, `h264,${SMALL_CLIP.sizes.square.w},${SMALL_CLIP.frames}`);
    },
  });

  test("house export: the house page is written from Artifacts, shown, and draws from disk with every request blocked", async (env) => {
    const h = await open(env);
    try {
      await toSection(h.page, "workshop", "artifacts");
      await h.page.waitForSelector('[data-house-export] :text("The Smiths\' house: 3 rooms, 1 devices.")');
      await h.page.click('[data-house-export] button:text-is("Export")');
      const rel = `Exports/the-smiths-house-${new Date().toISOString().slice(0, 10)}.html`;
      const path = join(h.app.home, "Tovrin", rel);
      await h.page.waitForSelector(`[data-house-export] [role="status"]:text-is("Written to ${path}")`, { timeout: 20000 });
      const text = readFileSync(path, "utf8");
      assert(text.includes("Sam's TV \\u003c/script>\\u003cb>x\\u003c/b>"), "the closer in a device name is escaped");
      assert(!text.includes("Sample house"), "the sample is replaced");
      await h.page.click('[data-house-export] button:text-is("Show the File")');
      await assertSoon(() => h.opener.opened().at(-1), join(h.app.home, "Tovrin", "Exports"), "the file's folder is shown");

      const url = pathToFileURL(path).href;
      const requests = [];
      const viewer = await openPage(env.webgl, "about:blank", {
        prepare: (context) => context.route("**/*", (route) => (route.request().url() === url ? route.continue() : (requests.push(route.request().url()), route.abort()))),
      });
      try {
        viewer.on("request", (r) => r.url() !== url && !r.url().startsWith("data:") && !r.url().startsWith("blob:") && requests.push(r.url()));
        await viewer.goto(url);
        await viewer.waitForSelector(".house-canvas", { timeout: 60000 });
        await assertSoon(async () => (await canvasSample(viewer)).colours > 24, true, "the page draws the house", 60000);
        assertEqual(await viewer.$eval("header strong", (el) => el.textContent), "The Smiths' house");
        await viewer.screenshot({ path: shot("house-page-from-disk") });
        assertEqual(requests, [], "no request of any kind");
        assertEqual(viewer.problems.filter((p) => p.startsWith("page error")), [], "page errors");
      } finally {
        await viewer.closeAll();
      }
    } finally {
      await h.close();
    }
  }, ONE_AT_A_TIME);
}

export function houseExportPreviewCases() {
  const open = async (env) => {
    const page = await openPage(env.webgl, env.url + "/");
    await page.waitForSelector("[data-main]");
    await page.waitForFunction(() => !document.querySelector("[data-splash]"), null, { timeout: 30000 });
    await page.click('[data-setup="welcome"] button:text-is("Skip setup")');
    await page.waitForFunction(() => !document.querySelector("[data-setup]"));
    await page.evaluate((plan) => window.__tovrinPreview.call("household_save", { house: plan }), PLAN);
    await toSection(page, "household", "house");
    return { page, label: "preview", close: () => page.closeAll() };
  };
  pictureCase("house export preview: the sheet saves square and wide pictures and offers a clip where the browser encodes", open, {
    picture: async (h, file) => assertEqual(await h.page.$eval(".house-export-sheet [data-export-file]", (el) => el.textContent), file),
    clip: null,
  });
  test("house export preview: the house page card writes after a moment", async (env) => {
    const h = await open(env);
    try {
      await toSection(h.page, "workshop", "artifacts");
      await h.page.waitForSelector('[data-house-export] :text("The Smiths\' house: 3 rooms, 1 devices.")');
      // Writing… shows for a moment only: the button's words seen on every change of the page.
      const button = await record(h.page, () =>
        [...document.querySelectorAll("[data-house-export] button")].map((b) => b.textContent).find((t) => t === "Export" || t === "Writing…") ?? null,
      );
      await h.page.click('[data-house-export] button:text-is("Export")');
      await h.page.waitForSelector(`[data-house-export] [role="status"]:text-is("Written to /Users/you/Tovrin/Exports/the-smiths-house-${new Date().toISOString().slice(0, 10)}.html")`);
      await assertSoon(button, ["Export", "Writing…", "Export"], "Writing… shows while the page is written");
    } finally {
      await h.close();
    }
  });
}
