// Screenshots of the Chat page in the real window under Xvfb, into e2e/out/,
// to look at by eye: the hero in its three states (no model yet, the AI
// off, the AI on), a reply with its steps open, a code block, the crisis
// card and the picture gate. The application runs with the test engine
// beside it and a fresh HOME; typing and clicks go to the window through
// xdotool, drops and menu choices through the window's control channel.
// node e2e/chat-screens.mjs (after the native build; TOVRIN_DESKTOP names
// another tovrin-desktop). It starts its own Xvfb.

import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { engineFolder, MODELS } from "./engine-backend.mjs";
import { answerBeta } from "./app.mjs";
import { testFolder } from "./folders.mjs";
import { solidPng } from "./harness.mjs";
import { exe, inXvfb, openWindow, sleep, xdo } from "./window.mjs";

inXvfb(import.meta.url);

const SCRIPT = [
  {
    match: "What is our mortgage rate?",
    content: "Your mortgage is **fixed at 4.1%** until March 2027. After that it moves to the lender's standard rate unless you switch.",
  },
  {
    match: "Show me some python code",
    content:
      "Here is a short example:\n\n```python\ndef bin_day(week: int) -> str:\n    \"\"\"Which bins go out this week.\"\"\"\n    return \"recycling\" if week % 2 == 0 else \"garden waste\"\n\nprint(bin_day(12))\n```\n\nIt prints `recycling` for even weeks.",
  },
  { match: "I feel hopeless and", content: "I'm sorry you're feeling this way. You don't have to carry it alone — would you like to talk about what has been happening?" },
  { content: "Hello! How can I help today?" },
];

/** Starts the window; options: models (a model file installed), settings (written first). */
async function startWindow({ models = true, settings = null } = {}) {
  const folder = engineFolder(exe, { window: true });
  const home = testFolder("screens-home-");
  const household = join(home, "Tovrin", "Household");
  mkdirSync(household, { recursive: true });
  writeFileSync(
    join(household, "profile.json"),
    JSON.stringify({ done: true, skipped: true, focus: [], home: null, created: "2026-01-01T09:00:00Z", start: null }),
  );
  const models_dir = join(home, ...MODELS);
  mkdirSync(models_dir, { recursive: true });
  if (models) writeFileSync(join(models_dir, "tiny-chat-Q4_K_M.gguf"), "GGUF test model");
  if (settings) writeFileSync(join(home, ...MODELS.slice(0, -1), "settings.json"), JSON.stringify(settings));
  const script = join(folder.root, "script.json");
  writeFileSync(script, JSON.stringify(SCRIPT));
  answerBeta(home);
  const w = await openWindow(folder.app, { HOME: home, TOVRIN_FAKE_SCRIPT: script, TOVRIN_FAKE_RECORD: folder.record, TOVRIN_FAKE_LOAD_MS: "100" });
  w.point(550, 300, false);
  return {
    home,
    folder,
    ctl: w.ctl,
    settle: w.settle,
    /** Clicks at a position in the window (the page starts below the menu bar, at MENU_BAR). */
    click: async (x, y) => {
      w.point(x, y);
      await w.settle();
    },
    /** Clicks into the message box and types `text`, then Return. */
    ask: async (text) => {
      w.point(600, 604);
      await w.settle();
      xdo("type", "--delay", "15", text);
      await w.settle();
      xdo("key", "Return");
    },
    shot: async (name) => {
      await w.shot(name, { still: true });
      console.log(`e2e/out/${name}.png`);
    },
    /** Waits until the test engine has answered `n` chat requests. */
    replies: async (n) => {
      for (let i = 0; i < 100; i += 1) {
        let count = 0;
        try {
          count = readFileSync(folder.record, "utf8").split("\n").filter((l) => l.includes('"path":"/v1/chat/completions"')).length;
        } catch {
          count = 0;
        }
        if (count >= n) break;
        await sleep(100);
      }
    },
    stop: async () => {
      await w.quit();
      rmSync(home, { recursive: true, force: true });
      folder.remove();
    },
  };
}

// The GTK menu bar's height above the page, in window pixels.
const MENU_BAR = 25;

async function main() {
  // No model on this computer yet: the download hero.
  let w = await startWindow({ models: false });
  await w.shot("chat-hero-download");
  await w.stop();

  // A model, the AI off; then a reply with its steps open, the hero with
  // the AI on, a code block and the crisis card.
  w = await startWindow();
  await w.shot("chat-hero-off");
  await w.ask("What is our mortgage rate?");
  await w.replies(1);
  await w.shot("chat-reply");
  // The steps caption above the answer.
  await w.click(404, 248);
  await w.shot("chat-steps-open");
  await w.ctl("menu", { id: "new-chat" });
  await w.shot("chat-hero-on");
  await w.ask("Show me some python code");
  await w.replies(2);
  await w.shot("chat-code");
  await w.ctl("menu", { id: "new-chat" });
  await w.ask("I feel hopeless and I'm a burden");
  await w.replies(3);
  await w.shot("chat-crisis");
  await w.stop();

  // A picture while the model cannot see and switching is off: the gate.
  w = await startWindow({ settings: { model_mode: "manual", auto_switch: false } });
  const files = testFolder("screens-files-");
  try {
    writeFileSync(join(files, "photo.png"), solidPng([60, 140, 90]));
    // The composer's Turn On: the model that cannot see runs.
    await w.click(991, 599);
    await w.settle({ still: true, ms: 20000 });
    await w.ctl("drop", { paths: [join(files, "photo.png")], position: { x: 600, y: 604 - MENU_BAR } });
    await w.settle();
    await w.ask("What is in this photo?");
    await w.shot("chat-gate");
  } finally {
    await w.stop();
    rmSync(files, { recursive: true, force: true });
  }
}

await main();
