// Screenshots of the House editor in the real window under Xvfb, into
// e2e/out/, to look at by eye: the toolbar and overview, the export sheet
// with its preview, the add menu, a room's panel, and the living room's
// television picked on the stage with its tip and its panel. node
// e2e/house-window.mjs (after the native build; TOVRIN_DESKTOP names another
// tovrin-desktop). It starts its own Xvfb.
// HOUSE_WINDOW_CLICKS replaces the clicks after the export sheet: "x,y" or
// "x,y,name" joined by ";", in the window's own coordinates, each followed by
// a shot (by its name or its number).

import { execFileSync, spawn, spawnSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { answerBeta } from "./app.mjs";
import { testFolder } from "./folders.mjs";
import { MAPLE_STREET } from "./house-editor.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const self = fileURLToPath(import.meta.url);
const exe = resolve(process.env.TOVRIN_DESKTOP || join(here, "..", "..", "build", "tovrin-desktop"));

if (!process.env.TOVRIN_IN_XVFB) {
  const run = spawnSync("xvfb-run", ["-a", "-s", "-screen 0 1280x800x24", "dbus-run-session", "--", process.execPath, self], {
    env: { ...process.env, TOVRIN_IN_XVFB: "1" },
    stdio: "inherit",
  });
  process.exit(run.status ?? 1);
}

const out = join(here, "out");
mkdirSync(out, { recursive: true });
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const xdo = (...args) => execFileSync("xdotool", args.map(String), { encoding: "utf8" }).trim();

const home = testFolder("house-window-");
const household = join(home, "Tovrin", "Household");
mkdirSync(household, { recursive: true });
writeFileSync(join(household, "profile.json"), JSON.stringify({ done: true, skipped: true, focus: [], home: null, created: "2026-01-01T09:00:00Z", start: null }));
writeFileSync(join(household, "house.json"), JSON.stringify(MAPLE_STREET));

answerBeta(home);
const key = randomBytes(16).toString("hex");
const env = { ...process.env, HOME: home, TOVRIN_CONTROL_KEY: key, TOVRIN_CONTROL_PORT: "0", NO_AT_BRIDGE: "1" };
delete env.TOVRIN_SHELL;
const child = spawn(exe, [], { env, stdio: ["ignore", "pipe", "pipe"] });
const port = await new Promise((ok, fail) => {
  let text = "";
  child.stdout.on("data", (d) => {
    text += d;
    const m = text.match(/Tovrin control is at http:\/\/127\.0\.0\.1:(\d+)/);
    if (m) ok(Number(m[1]));
  });
  child.on("exit", (code) => fail(new Error(`the window ended (${code})`)));
});
const ctl = (action, body = {}) =>
  fetch(`http://127.0.0.1:${port}/__shell/control/${action}`, {
    method: "POST",
    headers: { Authorization: `Bearer ${key}`, "Content-Type": "application/json" },
    body: JSON.stringify(body),
  }).then((r) => r.json());
try {
  for (let i = 0; ; i += 1) {
    const state = await ctl("state");
    if (!state.loading && state.uri === "tovrin://localhost/index.html") break;
    if (i === 150) throw new Error(`the page did not load: ${JSON.stringify(state)}`);
    await sleep(200);
  }
  const ids = xdo("search", "--sync", "--onlyvisible", "--pid", child.pid).split("\n");
  const wid = ids
    .map((id) => ({ id, w: Number(/Geometry: (\d+)x/.exec(xdo("getwindowgeometry", id))?.[1] ?? 0) }))
    .sort((a, b) => b.w - a.w)[0].id;
  await sleep(5000);
  const click = async (x, y, wait = 1500) => {
    xdo("mousemove", "--window", wid, x, y, "click", "1");
    await sleep(wait);
  };
  const shot = (name) => execFileSync("import", ["-window", wid, join(out, `${name}.png`)]);
  await ctl("menu", { id: "page-household" });
  // The 3D view loads and draws on the processor.
  await sleep(20000);
  shot("house-window-overview");
  // The stage's Export… button opens the sheet, whose preview draws on the
  // processor too; its Cancel closes it again.
  await click(851, 466, 10000);
  shot("house-window-export-sheet");
  await click(655, 595);
  // Clicks to make, one screenshot after each: the television on the stage (while the panel is the overview,
  // which leaves the stage its first size) and back, the add menu, closed, then a room's panel.
  const at = (process.env.HOUSE_WINDOW_CLICKS ?? "438,684,device;790,514,back;807,369,add-menu;810,620,add-menu-closed;810,620,room").split(";").filter(Boolean);
  for (const [i, c] of at.entries()) {
    const [x, y, name] = c.split(",");
    await click(Number(x), Number(y), 3000);
    shot(`house-window-${name ?? i + 1}`);
  }
  console.log(`screenshots in ${out}`);
} finally {
  await ctl("quit").catch(() => undefined);
  await new Promise((done) => (child.exitCode !== null ? done() : child.on("exit", done)));
  rmSync(home, { recursive: true, force: true });
}
