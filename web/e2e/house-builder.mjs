// End-to-end cases of the house builder, the described changes and the
// room-scan import: against the real backend with the test engine's scripted
// replies (the AI off, a drawing with its progress, Stop, a reply without a
// house, a change previewed, applied and undone, a scan chosen through the
// file dialog), and the same flows in the browser preview.

import { chmodSync, existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { engineFolder, MODELS } from "./engine-backend.mjs";
import { testFolder } from "./folders.mjs";
import { assert, assertEqual, assertGone, assertSoon, openPage, record, test } from "./harness.mjs";
import { ONE_AT_A_TIME } from "./house.mjs";
import { mkdirSync } from "node:fs";

const SHOTS = process.env.HOUSE_SHOTS;
const MODEL = "tiny-chat-Q4_K_M.gguf";

const DRAWN = {
  name: "My home", style: "single", floors: 1,
  rooms: [
    { id: "living", name: "Living room", kind: "living", x: 2, y: 3, w: 6, h: 4, floor: 0 },
    { id: "kitchen", name: "Kitchen", kind: "kitchen", x: 8, y: 3, w: 4, h: 4, floor: 0 },
    { id: "bedroom", name: "Bedroom", kind: "bedroom", x: 2, y: 7, w: 4, h: 3, floor: 0 },
  ],
  devices: [], staff: [],
};
const DRAWN_TEXT = `Here is the house you described:\n\`\`\`json\n${JSON.stringify(DRAWN, null, 1).replace(/\n\}$/, ",\n}")}\n\`\`\``;
const pieces = (text, n) => Array.from({ length: n }, (_, i) => text.slice(Math.floor((i * text.length) / n), Math.floor(((i + 1) * text.length) / n)));

export const SCRIPT = [
  { match: "DESCRIPTION:\nA slow cottage", chunks: pieces("{\"rooms\": [" + '{"kind": "bedroom"}, '.repeat(80) + "]}", 80), chunk_delay_ms: 100 },
  { match: "DESCRIPTION:\nA cloud castle", content: "I cannot draw a castle in the clouds." },
  { match: "DESCRIPTION:\nA bungalow", chunks: pieces(DRAWN_TEXT, 30), chunk_delay_ms: 40 },
  { match: "THE CHANGE THE HOUSEHOLD ASKED FOR: take the deck away", content: '{"changes": [{"change": "remove", "room": "deck-f1"}, {"change": "rename", "room": "kitchen", "name": "galley"}]}' },
  { match: "THE CHANGE THE HOUSEHOLD ASKED FOR: add a deck", content: 'Sure. {"changes": [{"change": "add", "name": "deck", "kind": "patio", "next_to": "kitchen", "side": "n", "w": 4, "h": 3}]}' },
];

// A one-story scan in the scanning app's own form: a living room and a
// kitchen side by side with a door between them and a window.
export function scanFile() {
  const wall = (id, [x1, z1], [x2, z2], h = 2.5) => {
    const len = Math.hypot(x2 - x1, z2 - z1), ux = (x2 - x1) / len, uz = (z2 - z1) / len;
    return { identifier: id, story: 0, dimensions: [len, h, 0], transform: [ux, 0, uz, 0, 0, 1, 0, 0, -uz, 0, ux, 0, (x1 + x2) / 2, h / 2, (z1 + z2) / 2, 1], category: { wall: {} } };
  };
  const box = (id, x0, z0, x1, z1) => [wall(`${id}a`, [x0, z0], [x1, z0]), wall(`${id}b`, [x1, z0], [x1, z1]), wall(`${id}c`, [x1, z1], [x0, z1]), wall(`${id}d`, [x0, z1], [x0, z0])];
  const door = { ...wall("D1", [5, 1.5], [5, 2.5], 2), category: { door: { isOpen: false } } };
  const window = { ...wall("N1", [1, 0], [2.5, 0], 1.2), category: { window: {} } };
  return {
    version: 2,
    walls: [...box("A", 0, 0, 5, 4), ...box("B", 5, 0, 9, 4)],
    doors: [door], windows: [window], openings: [], objects: [],
    floors: [{ story: 0, transform: [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1], polygonCorners: [[0, 0, 0], [9, 0, 0], [9, 0, 4], [0, 0, 4]] }],
    sections: [{ story: 0, label: "livingRoom", center: [2.5, 0, 2] }, { story: 0, label: "kitchen", center: [7, 0, 2] }],
  };
}
// The scanning app's store page, as the backend hands it to xdg-open.
const STORE_PAGE = "https://apps.apple.com/us/search?term=Room%20Scanner%20-%20Measure%20%26%20Plan";

/** A folder holding a recording xdg-open: each start adds its argument to opened.txt. */
function recordingOpener() {
  const bin = testFolder("bin-");
  const file = join(bin, "opened.txt");
  writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${file}'\n`);
  chmodSync(join(bin, "xdg-open"), 0o755);
  return { bin, opened: () => (existsSync(file) ? readFileSync(file, "utf8").trim().split("\n") : []) };
}

const SCAN_REPORT = "Found 2 rooms on 1 floor, 36 m² in all, with 1 door and 1 window.";

async function toHouse(page) {
  await page.click('[data-page-tab="household"]');
  await page.click('.sidebar [data-section="house"]');
  await page.waitForSelector(".house-page");
}

const noteText = (page) => page.evaluate(() => document.querySelector(".builder-note span")?.textContent ?? null);

async function shot(page, selector, name) {
  if (!SHOTS) return;
  mkdirSync(SHOTS, { recursive: true });
  await page.locator(selector).first().screenshot({ path: join(SHOTS, `${name}.png`) });
}

/**
 * Notes the progress caption at every frame the page draws from now on (a
 * repeat of the last one once): a caption shown and replaced between two
 * frames is never seen. Answers a function that reads them, in order.
 */
async function captionFrames(page) {
  const key = await page.evaluate(() => {
    const name = `__captions${Math.random().toString(36).slice(2)}`;
    const seen = (window[name] = []);
    const note = () => {
      const caption = document.querySelector(".builder-progress span")?.textContent ?? null;
      if (seen.length === 0 || seen[seen.length - 1] !== caption) seen.push(caption);
      requestAnimationFrame(note);
    };
    requestAnimationFrame(note);
    return name;
  });
  return () => page.evaluate((name) => window[name], key);
}

/** Describes a home and waits for the box to finish; answers the progress captions drawn. */
async function describe(page, text) {
  await page.fill("#builder-text", text);
  const seen = await captionFrames(page);
  await page.click('button:text-is("Draw My House")');
  await page.waitForFunction(() => !document.querySelector(".builder-box[aria-busy]"), null, { timeout: 30000 });
  return (await seen()).filter(Boolean);
}

/** The flows, given an opened page at House and a way to read the saved plan. */
async function drawChangeUndo(page, saved, { backend }) {
  await page.click('[data-way="words"]');
  await page.waitForSelector('[data-builder="draw"]');
  if (backend) {
    const stopped = await record(page, () => document.querySelector(".builder-progress span")?.textContent ?? null);
    await page.fill("#builder-text", "A slow cottage");
    await page.click('button:text-is("Draw My House")');
    await page.waitForFunction(() => document.querySelector(".builder-progress span")?.textContent === "Sketching the floor plan…", null, { timeout: 30000 });
    await shot(page, ".house-way", "builder-drawing-backend");
    await page.click('.builder-box button:text-is("Stop")');
    await assertSoon(() => noteText(page), "Stopped before anything was drawn.", "Stop mid-reply", 20000);
    assert((await stopped()).includes("Sketching the floor plan…"), "the reply was streaming when stopped");
    assertEqual(await saved(), null, "Stop leaves the plan as it was");
    assertEqual(await page.inputValue("#builder-text"), "A slow cottage", "a stopped description stays");

    await describe(page, "A cloud castle");
    assertEqual(await noteText(page), "The AI did not give back a house. I cannot draw a castle in the clouds.");
  }
  const bungalow = backend ? "A bungalow with a living room, a kitchen and a bedroom" : "A bungalow with two bedrooms";
  await page.fill("#builder-text", bungalow);
  const captions = await describe(page, bungalow);
  assertEqual(
    captions,
    ["Getting the AI ready…", "Reading your description…", "Sketching the floor plan…", "Checking that every room fits…", "Raising the walls…"],
    "every stage is drawn",
  );
  await page.waitForSelector('[data-house="rooms"]', { timeout: 30000 });
  const rooms = backend ? 3 : 5;
  await assertSoon(() => noteText(page), `Drew ${rooms} rooms.`, "the outcome note goes along to the house", 10000);
  await assertSoon(async () => (await saved())?.rooms.filter((r) => r.kind !== "lawn" && r.kind !== "garden").length ?? 0, rooms, "the plan is saved", 5000);

  // A described change: previewed, applied, undone.
  await page.fill("#builder-text", "add a deck behind the kitchen");
  await page.click('button:text-is("Preview Changes")');
  await page.waitForSelector(".builder-preview", { timeout: 30000 });
  const lines = await page.$$eval(".builder-preview li", (els) => els.map((e) => e.textContent));
  assert(/^Adds Deck \(4 by 3 tiles\) behind Kitchen/.test(lines[0]), lines.join(" | "));
  await shot(page, ".builder-box", `builder-preview-${backend ? "backend" : "preview"}`);
  const before = await saved();
  assert(!before.rooms.some((r) => r.kind === "deck"), "nothing applies before Apply");
  await page.click('.builder-preview button:text-is("Apply")');
  await assertSoon(() => noteText(page), "1 change applied.");
  await assertSoon(async () => (await saved()).rooms.some((r) => r.name === "Deck" && r.kind === "deck"), true, "the deck is saved", 5000);

  // A second change previewed, then the plan changed under it (the toolbar's
  // Undo takes the deck back out): Apply re-checks and shows the new preview.
  await page.fill("#builder-text", "take the deck away and call the kitchen the galley");
  await page.click('button:text-is("Preview Changes")');
  await page.waitForSelector(".builder-preview", { timeout: 30000 });
  assertEqual(await page.$$eval(".builder-preview li", (els) => els.map((e) => e.textContent)), ["Removes Deck.", "Kitchen is renamed Galley."]);
  const deck = async () => (await saved()).rooms.some((r) => r.kind === "deck");
  await assertGone(deck, false, () => page.click('.house-toolbar button:text-is("Undo")'), "the toolbar's Undo takes the deck away");
  await page.click('.builder-preview button:text-is("Apply")');
  await assertSoon(
    () => noteText(page),
    "The house changed after that preview, so nothing was applied. Here are the same changes for the house as it is now. Check them, then choose Apply.",
  );
  assertEqual(await page.$$eval(".builder-preview li", (els) => els.map((e) => e.textContent)), ["Kitchen is renamed Galley.", "Not done: No room called deck-f1."]);
  const unchanged = await saved();
  await page.click('.builder-preview button:text-is("Apply")');
  await assertSoon(() => noteText(page), "1 change applied.");
  await assertSoon(async () => (await saved()).rooms.some((r) => r.name === "Galley"), true, "the galley is saved", 5000);
  await page.click('.builder-note button:text-is("Undo")');
  await assertSoon(async () => JSON.stringify((await saved()).rooms), JSON.stringify(unchanged.rooms), "Undo puts the plan back as it was", 5000);
}

async function scanImport(page, saved, answerDialog, onSteps = async () => undefined) {
  await page.click('[data-way="scan"]');
  await page.waitForSelector('[data-scan="steps"]');
  await page.waitForSelector('li:has-text("bring it to this computer: email it to yourself")');
  await onSteps();
  await page.click('button:text-is("Choose a Scan File…")');
  await answerDialog();
  await page.waitForSelector('[data-scan="report"]', { timeout: 20000 });
  await shot(page, ".house-way", `scan-report-${answerDialog.name}`);
  return page.textContent('[data-scan="report"] p');
}

export function houseBuilderCases({ exe, startApp, ready, setupPage, setupEnds }) {
  const open = async (env, options = {}) => {
    const folder = engineFolder(exe);
    const script = join(folder.root, "script.json");
    writeFileSync(script, JSON.stringify(SCRIPT));
    const app = await startApp(
      (home) => {
        mkdirSync(join(home, ...MODELS), { recursive: true });
        writeFileSync(join(home, ...MODELS, MODEL), "GGUF test model");
      },
      { exe: folder.app, env: { TOVRIN_FAKE_SCRIPT: script, TOVRIN_FAKE_LOAD_MS: "100", ...(options.env ?? {}) } },
    );
    const page = await ready({ browser: env.webgl }, app);
    const file = join(app.home, "Tovrin", "Household", "house.json");
    return {
      app, page,
      saved: async () => (existsSync(file) ? JSON.parse(readFileSync(file, "utf8")) : null),
      close: async () => {
        assertEqual(page.problems.filter((p) => p.startsWith("page error")), [], "page errors");
        await page.closeAll();
        await app.stop();
        folder.remove();
      },
    };
  };

  test("house builder (backend): the AI off refuses; a drawing streams its progress; Stop and a reply without a house change nothing; a change previews, applies and undoes", async (env) => {
    const h = await open(env);
    try {
      await toHouse(h.page);
      await h.page.click('[data-way="words"]');
      await h.page.fill("#builder-text", "A bungalow");
      await h.page.click('button:text-is("Draw My House")');
      await assertSoon(() => noteText(h.page), "The AI is off. Turn it on at the bottom left, then try again.", "the AI off", 10000);
      // Turned on at the bottom left, as the sentence says.
      await h.page.click("[data-engine-button]");
      await h.page.click(`[data-model-item="${MODEL}"]`);
      await h.page.waitForFunction(() => document.querySelector("[data-engine-button] .engine-text")?.textContent?.startsWith("On"), null, { timeout: 20000 });
      await drawChangeUndo(h.page, h.saved, { backend: true });
    } finally {
      await h.close();
    }
  }, ONE_AT_A_TIME);

  test("house builder (backend): the store page link reaches xdg-open; a scan chosen through the file dialog shows its report, and Use This House saves it", async (env) => {
    const opener = recordingOpener();
    const h = await open(env, { env: { PATH: `${opener.bin}:${process.env.PATH}` } });
    try {
      const path = join(h.app.home, "Living scan.json");
      writeFileSync(path, JSON.stringify(scanFile()));
      await toHouse(h.page);
      const backend = async () => {
        const pending = await fetch(`${h.app.base}/__shell/control/pending?wait=10000`, { headers: { Authorization: `Bearer ${h.app.control}` } }).then((r) => r.json());
        assertEqual(pending.map((p) => [p.kind, p.multiple, p.filters.map((f) => `${f.name}:${f.extensions.join(",")}`).join(" ")]), [["file", false, "Room scan:json"]]);
        await h.app.ctl("answer", { id: pending[0].id, answer: [path] });
      };
      const storePage = async () => {
        await h.page.click('[data-scan="steps"] button:text-is("Open its App Store page")');
        await assertSoon(() => opener.opened(), [STORE_PAGE], "the store page is handed to xdg-open", 10000);
        assertEqual(await h.page.$$eval('[aria-label="Messages"] .notice-text', (els) => els.map((e) => e.textContent)), [], "no notice of a failure");
      };
      assertEqual(await scanImport(h.page, h.saved, backend, storePage), SCAN_REPORT);
      assertEqual(await h.page.$$eval('[data-scan="report"] li', (els) => els.map((e) => e.textContent)), ["Floor 1: Living room, Kitchen"]);
      await h.page.click('button:text-is("Use This House")');
      await h.page.waitForSelector('[data-house="rooms"]', { timeout: 30000 });
      await shot(h.page, ".house-page", "scan-used-backend");
      await assertSoon(async () => (await h.saved())?.rooms.filter((r) => r.floor === 0 && !["lawn", "garden"].includes(r.kind)).map((r) => r.name), ["Living room", "Kitchen"], "house.json holds the scan", 5000);
      const plan = await h.saved();
      assertEqual(plan.exactOpenings, true);
      assertEqual(plan.openings.map((o) => o.kind).sort(), ["door", "window"]);
    } finally {
      await h.close();
    }
  }, ONE_AT_A_TIME);

  test("house builder (backend): setup's room-scan way finishes with the scanned house", async (env) => {
    const app = await startApp();
    try {
      const path = join(app.home, "Living scan.json");
      writeFileSync(path, JSON.stringify(scanFile()));
      const page = await setupPage(env, app);
      await page.click('button:text-is("Set Up")');
      await page.click('[data-choice="house"]');
      await page.waitForSelector('[data-setup="draw"]');
      await page.click('.setup-way:has-text("From a room scan")');
      await page.click('button:text-is("Choose a Scan File…")');
      const pending = await fetch(`${app.base}/__shell/control/pending?wait=10000`, { headers: { Authorization: `Bearer ${app.control}` } }).then((r) => r.json());
      await app.ctl("answer", { id: pending[0].id, answer: [path] });
      await page.waitForSelector('[data-scan="report"]', { timeout: 20000 });
      assertEqual(await page.textContent('[data-scan="report"] p'), SCAN_REPORT);
      await page.click('button:text-is("Use This House")');
      await setupEnds(page);
      const onDisk = JSON.parse(readFileSync(join(app.home, "Tovrin", "Household", "house.json"), "utf8"));
      assertEqual(onDisk.rooms.filter((r) => !["lawn", "garden"].includes(r.kind)).map((r) => r.name), ["Living room", "Kitchen"]);
      assertEqual(onDisk.exactOpenings, true);
      await page.closeAll();
    } finally {
      await app.stop();
    }
  });
}

export function houseBuilderPreviewCases() {
  const open = async (env) => {
    const page = await openPage(env.webgl, env.url + "/");
    await page.waitForSelector("[data-main]");
    await page.waitForFunction(() => !document.querySelector("[data-splash]"), null, { timeout: 30000 });
    await page.click('[data-setup="welcome"] button:text-is("Skip setup")');
    await page.waitForFunction(() => !document.querySelector("[data-setup]"));
    await toHouse(page);
    return { page, saved: () => page.evaluate(() => window.__tovrinPreview.call("household_load", {})) };
  };
  test("house builder (preview): a home is drawn from a description; a described change previews, applies and undoes", async (env) => {
    const { page, saved } = await open(env);
    try {
      await drawChangeUndo(page, saved, { backend: false });
    } finally {
      await page.closeAll();
    }
  }, ONE_AT_A_TIME);
  test("house builder (preview): the sample two-storey scan shows its report and Use This House makes it the plan", async (env) => {
    const { page, saved } = await open(env);
    try {
      const preview = async () => undefined;
      assertEqual(await scanImport(page, saved, preview), "Found 10 rooms on 2 floors, 160 m² in all, with 6 doors and 5 windows.");
      await page.click('button:text-is("Use This House")');
      await page.waitForSelector('[data-house="rooms"]', { timeout: 30000 });
      await shot(page, ".house-page", "scan-used-preview");
      await assertSoon(async () => (await saved())?.floors, 2, "the scan's two floors are the plan");
    } finally {
      await page.closeAll();
    }
  }, ONE_AT_A_TIME);
}
