// Screenshots of the house builder and the room-scan import in the real
// window under Xvfb, into e2e/out/, to look at by eye: the builder while it
// draws, a described change's preview, and a scan's report before and after
// "Use This House". The window's file dialog is answered on its control
// channel (TOVRIN_CONTROL_DIALOGS=1), and the AI is the test engine with
// scripted replies. node e2e/house-builder-window.mjs (after the native
// build; TOVRIN_DESKTOP names another tovrin-desktop). It starts its own Xvfb.
//
// Each phase's steps are "click:x,y", "type:text", "key:chord", "wait:ms",
// "answer" (the pending file dialog gets the scan) and "shot:name";
// HOUSE_BUILDER_WINDOW_<PHASE> replaces a phase's steps, joined by ";".

import { execFileSync, spawn, spawnSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { linkSync, mkdirSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { answerBeta } from "./app.mjs";
import { engineFolder, MODELS } from "./engine-backend.mjs";
import { testFolder } from "./folders.mjs";
import { SCRIPT, scanFile } from "./house-builder.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const self = fileURLToPath(import.meta.url);
const exe = resolve(process.env.TOVRIN_DESKTOP || join(here, "..", "..", "build", "tovrin-desktop"));
const MODEL = "tiny-chat-Q4_K_M.gguf";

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

// Coordinates are the window's own, for its first size (1100 wide).
const PHASES = {
  builder: [
    // The AI on at the bottom left with the test model, then "In your own words".
    "click:45,624", "click:130,568", "wait:3000", "click:425,600", "wait:1000",
    // A slow reply, shot while it draws, then stopped.
    "click:665,420", "type:A slow cottage", "click:373,571", "wait:2500", "shot:house-builder-window-drawing",
    "click:447,571", "wait:2000",
    "click:665,420", "key:ctrl+a", "type:A bungalow with a living room, a kitchen and a bedroom", "click:373,571", "wait:8000",
    "shot:house-builder-window-drawn",
    // A described change, previewed.
    "click:665,117", "type:add a deck behind the kitchen", "click:379,201", "wait:5000", "shot:house-builder-window-preview",
  ],
  scan: [
    "click:930,430", "wait:1000", "shot:house-builder-window-scan-steps",
    "click:390,571", "answer", "shot:house-builder-window-scan-report",
    // Use This House; the 3D view loads and draws on the processor.
    "click:521,571", "wait:20000", "shot:house-builder-window-scan-used",
  ],
};

async function phase(name) {
  const steps = (process.env[`HOUSE_BUILDER_WINDOW_${name.toUpperCase()}`]?.split(";") ?? PHASES[name]).filter(Boolean);
  const home = testFolder(`house-builder-window-${name}-`);
  const household = join(home, "Tovrin", "Household");
  mkdirSync(household, { recursive: true });
  writeFileSync(join(household, "profile.json"), JSON.stringify({ done: true, skipped: true, focus: [], home: null, created: "2026-01-01T09:00:00Z", start: null }));
  mkdirSync(join(home, ...MODELS), { recursive: true });
  writeFileSync(join(home, ...MODELS, MODEL), "GGUF test model");
  const scan = join(home, "Living scan.json");
  writeFileSync(scan, JSON.stringify(scanFile()));
  answerBeta(home);
  // The test engine's folder holds the program and its application module;
  // the window comes beside them too.
  const folder = engineFolder(exe);
  linkSync(join(dirname(exe), "tovrin-window.so"), join(dirname(folder.app), "tovrin-window.so"));
  const script = join(folder.root, "script.json");
  writeFileSync(script, JSON.stringify(SCRIPT));

  const key = randomBytes(16).toString("hex");
  const env = {
    ...process.env, HOME: home, TOVRIN_CONTROL_KEY: key, TOVRIN_CONTROL_PORT: "0", TOVRIN_CONTROL_DIALOGS: "1", NO_AT_BRIDGE: "1",
    TOVRIN_FAKE_SCRIPT: script, TOVRIN_FAKE_LOAD_MS: "100",
  };
  delete env.TOVRIN_SHELL;
  const child = spawn(folder.app, [], { env, stdio: ["ignore", "pipe", "pipe"] });
  const port = await new Promise((ok, fail) => {
    let text = "";
    let errors = "";
    child.stderr.on("data", (d) => (errors += d));
    child.stdout.on("data", (d) => {
      text += d;
      const m = text.match(/Tovrin control is at http:\/\/127\.0\.0\.1:(\d+)/);
      if (m) ok(Number(m[1]));
    });
    child.on("exit", (code) => fail(new Error(`the window ended (${code}): ${errors}`)));
  });
  const base = `http://127.0.0.1:${port}/__shell/control`;
  const auth = { Authorization: `Bearer ${key}` };
  const ctl = (action, body = {}) =>
    fetch(`${base}/${action}`, { method: "POST", headers: { ...auth, "Content-Type": "application/json" }, body: JSON.stringify(body) }).then((r) => r.json());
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
    await ctl("menu", { id: "page-household" });
    await sleep(3000);
    for (const step of steps) {
      const [verb, ...rest] = step.split(":");
      const arg = rest.join(":");
      if (verb === "click") {
        const [x, y] = arg.split(",").map(Number);
        xdo("mousemove", "--window", wid, x, y, "click", "1");
        await sleep(1500);
      } else if (verb === "type") {
        xdo("type", "--delay", 20, arg);
        await sleep(500);
      } else if (verb === "key") {
        xdo("key", arg);
        await sleep(500);
      } else if (verb === "wait") {
        await sleep(Number(arg));
      } else if (verb === "answer") {
        const pending = await fetch(`${base}/pending?wait=10000`, { headers: auth }).then((r) => r.json());
        if (pending.length !== 1 || pending[0].kind !== "file") throw new Error(`no file dialog is waiting: ${JSON.stringify(pending)}`);
        await ctl("answer", { id: pending[0].id, answer: [scan] });
        await sleep(3000);
      } else if (verb === "shot") {
        execFileSync("import", ["-window", wid, join(out, `${arg}.png`)]);
      } else {
        throw new Error(`unknown step ${step}`);
      }
    }
  } finally {
    await ctl("quit").catch(() => undefined);
    await new Promise((done) => (child.exitCode !== null ? done() : child.on("exit", done)));
    folder.remove();
  }
}

for (const name of (process.env.HOUSE_BUILDER_WINDOW_PHASES ?? "builder,scan").split(",")) await phase(name);
console.log(`screenshots in ${out}`);
