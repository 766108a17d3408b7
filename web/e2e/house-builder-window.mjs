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

import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { answerBeta } from "./app.mjs";
import { engineFolder, MODELS } from "./engine-backend.mjs";
import { testFolder } from "./folders.mjs";
import { SCRIPT, scanFile } from "./house-builder.mjs";
import { exe, inXvfb, openWindow, out, sleep, xdo } from "./window.mjs";

const MODEL = "tiny-chat-Q4_K_M.gguf";

inXvfb(import.meta.url);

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
  const folder = engineFolder(exe, { window: true });
  const script = join(folder.root, "script.json");
  writeFileSync(script, JSON.stringify(SCRIPT));

  const w = await openWindow(folder.app, { HOME: home, TOVRIN_CONTROL_DIALOGS: "1", TOVRIN_FAKE_SCRIPT: script, TOVRIN_FAKE_LOAD_MS: "100" });
  try {
    await w.ctl("menu", { id: "page-household" });
    await w.settle();
    // After each step, the window's picture changed by it and held still.
    for (const step of steps) {
      const [verb, ...rest] = step.split(":");
      const arg = rest.join(":");
      if (verb === "click") {
        const [x, y] = arg.split(",").map(Number);
        w.point(x, y);
        await w.settle();
      } else if (verb === "type") {
        xdo("type", "--delay", 20, arg);
        await w.settle();
      } else if (verb === "key") {
        xdo("key", arg);
        await w.settle();
      } else if (verb === "wait") {
        await sleep(Number(arg));
      } else if (verb === "answer") {
        const pending = await w.pending(10000);
        if (pending.length !== 1 || pending[0].kind !== "file") throw new Error(`no file dialog is waiting: ${JSON.stringify(pending)}`);
        await w.ctl("answer", { id: pending[0].id, answer: [scan] });
        await w.settle();
      } else if (verb === "shot") {
        // Shot at once: the script's waits time it (a reply shot while it draws).
        await w.shot(arg, { ms: 0 });
      } else {
        throw new Error(`unknown step ${step}`);
      }
    }
  } finally {
    await w.quit();
    folder.remove();
  }
}

for (const name of (process.env.HOUSE_BUILDER_WINDOW_PHASES ?? "builder,scan").split(",")) await phase(name);
console.log(`screenshots in ${out}`);
