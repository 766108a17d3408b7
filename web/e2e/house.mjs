// End-to-end cases of Household > House with real WebGL (SwiftShader): the
// layouts raised in 3D and judged by their pixels, the name saved and undone,
// migration, the lock and Start Over, Reduce Motion, and the Staff page's rooms.
// The same flows run against the real backend (a temporary HOME, house.json
// on disk) and in the browser preview (its own backend in the page).

import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { assert, assertEqual, assertSoon, drawn, openPage, record, test } from "./harness.mjs";
import { MAPLE_STREET } from "./house-editor.mjs";

const STYLES = ["single", "two-storey", "townhouse", "apartment"];
const SHOTS = process.env.HOUSE_SHOTS;
// WebGL on the processor: one 3D case at a time (beside the other cases) keeps each page answering.
export const ONE_AT_A_TIME = { serial: "draws WebGL on the processor" };

export async function toSection(page, section) {
  await page.click('[data-page-tab="household"]');
  await page.click(`.sidebar [data-section="${section}"]`);
}

/** The stage's picture once it holds still (the camera glides to a new view): canvasSample on two frames alike. */
export async function stillSample(page, timeout = 15000) {
  const until = Date.now() + timeout;
  let last = await canvasSample(page);
  for (;;) {
    await drawn(page);
    const now = await canvasSample(page);
    if (now.print === last.print) return now;
    if (Date.now() > until) throw new Error(`the 3D view did not hold still within ${timeout} ms`);
    last = now;
  }
}

/** Samples the stage's canvas (or another): how many colours it shows, and a fingerprint of its pixels. */
export function canvasSample(page, selector = ".house-canvas") {
  return page.evaluate((selector) => {
    const c = document.querySelector(selector);
    if (!c || !c.width) return { colours: 0, print: "" };
    const probe = document.createElement("canvas");
    probe.width = 128;
    probe.height = 80;
    const g = probe.getContext("2d");
    g.drawImage(c, 0, 0, 128, 80);
    const data = g.getImageData(0, 0, 128, 80).data;
    const colours = new Set();
    let print = 0;
    for (let i = 0; i < data.length; i += 4) {
      colours.add(`${data[i] >> 4}${data[i + 1] >> 4}${data[i + 2] >> 4}`);
      print = (print * 31 + data[i] + data[i + 1] * 7 + data[i + 2] * 13) % 1_000_000_007;
    }
    return { colours: colours.size, print: String(print) };
  }, selector);
}

async function shot(page, name) {
  if (!SHOTS) return;
  mkdirSync(SHOTS, { recursive: true });
  await page.locator(".house-stage").screenshot({ path: join(SHOTS, `${name}.png`) });
}

/** Picks a layout from the start screen and waits for the 3D view to draw it. */
export async function pickLayout(page, style, { raising = true } = {}) {
  await page.click('[data-way="layout"]', { timeout: 120000 });
  await page.waitForSelector(`[data-layout="${style}"]`, { timeout: 120000 });
  // The previews draw one by one on the software renderer, each holding the page a moment.
  await page.waitForFunction(() => document.querySelectorAll('.house-way [data-preview="waiting"]').length === 0, null, { timeout: 120000 });
  const bar = await record(page, () => document.querySelector(".house-raising")?.textContent ?? null);
  await page.click(`[data-layout="${style}"]`, { timeout: 120000 });
  await page.waitForSelector('[data-house="rooms"]');
  await page.waitForSelector(".house-canvas", { timeout: 30000 });
  await page.waitForFunction(() => !document.querySelector(".house-raising"), null, { timeout: 30000 });
  assertEqual((await bar()).filter(Boolean), raising ? ["Raising the walls…"] : [], `${style}: the raising bar`);
  await assertSoon(async () => (await canvasSample(page)).colours > 24, true, `${style}: the 3D view draws the house`, 30000);
}

/** With `clock`, the page runs on a clock the case can hold and move on. */
const heldClock = (options) => (options.clock ? (context) => context.clock.install() : undefined);

/**
 * The flows, given a way to open the page at House and to read the saved plan.
 * open(env, options) answers { page, saved(), files(), close() }; options:
 * reducedMotion, clock (see heldClock), prepare (the HOME, on the backend).
 */
function flows(label, open, { backend }) {
  test(`${label}: each layout is raised in 3D, drawn in every cutaway, and starts over to the start screen`, async (env) => {
    const h = await open(env);
    try {
      for (const [i, style] of STYLES.entries()) {
        if (i > 0) {
          await h.page.click('button:text-is("Start Over")');
          await h.page.waitForSelector('[role="alertdialog"] .dialog-title:text-is("Start over with a new house?")');
          await h.page.click('[role="alertdialog"] button:text-is("Start over")');
          await h.page.waitForSelector('[data-house="start"]');
        }
        await pickLayout(h.page, style);
        await assertSoon(async () => (await h.saved())?.style, style, `${style} saved`, 5000);
        const prints = new Set();
        for (const cut of ["dollhouse", "slice", "whole"]) {
          await h.page.click(`[data-cutaway="${cut}"]`);
          prints.add((await stillSample(h.page)).print);
          await shot(h.page, `${label}-${style}-${cut}`);
        }
        assertEqual(prints.size, 3, `${style}: each cutaway draws differently`);
        await h.page.click('[data-cutaway="dollhouse"]');
      }
      const desc = await h.page.textContent("#house-stage-description");
      assert(/^\d+ rooms? on 1 floor, \d+ devices?, 0 of \d+ staff placed$/.test(desc), desc);
      // Commands of parts not built yet answer 422 on the backend; the house's own must not.
      assertEqual(h.page.problems.filter((p) => !/^422 \/__shell\/invoke\/(?!household_)/.test(p)), [], "no page problems");
    } finally {
      await h.close();
    }
  }, ONE_AT_A_TIME);

  test(`${label}: the name saves after the delay, Undo brings it back, and a reload migrates nothing`, async (env) => {
    const h = await open(env);
    try {
      await pickLayout(h.page, "two-storey");
      await h.page.fill('input[aria-label="House name"]', "Maple Street");
      await assertSoon(async () => (await h.saved())?.name, "Maple Street", "the name in the saved plan", 3000);
      await h.page.locator(".house-stage").click({ position: { x: 5, y: 5 } });
      if (backend) {
        const item = async (id) => (await h.app.ctl("menus")).flatMap((m) => m.items).find((i) => i.id === id);
        // The page tells the menu bar after it has drawn the change, late on a loaded machine; the
        // field's own Undo may still stand there a moment after the click took the focus from it,
        // and a choice of an item turned off does nothing (the host answers false): choose until chosen.
        await assertSoon(() => h.app.ctl("menu", { id: "undo" }), true, "the Edit menu's Undo chosen", 15000);
        await assertSoon(async () => (await item("redo")).enabled, true, "the Edit menu offers Redo", 15000);
      } else {
        await h.page.click('.house-toolbar button:text-is("Undo")');
      }
      await assertSoon(() => h.page.inputValue('input[aria-label="House name"]'), "My home", "the name is back");
      await assertSoon(async () => (await h.saved())?.name, "My home", "the name saved back", 3000);
      if (backend) {
        const before = h.files();
        assertEqual(await reloadWrites(h.page), [], "the reload asks for no write");
        assertEqual(h.files(), before, "the reload kept no copy and wrote nothing new");
      }
    } finally {
      await h.close();
    }
  }, ONE_AT_A_TIME);

  test(`${label}: Lock and Unlock show their notices; the Staff page places a member once locked`, async (env) => {
    const h = await open(env);
    try {
      await pickLayout(h.page, "single");
      await toSection(h.page, "staff");
      await h.page.waitForSelector('.staff-house-notice:has-text("Lock the design first to place staff.")');
      const card = '.staff-card[data-staff="home-chef"]';
      assert(await h.page.isDisabled(`${card} .staff-room-picker select`), "the picker waits for the lock");
      await h.page.click('.staff-house-notice button:text-is("Open the House")');
      await h.page.waitForSelector('[data-house="rooms"]');
      await h.page.click('.house-toolbar button:text-is("Lock Design")');
      await assertSoon(async () => (await h.saved())?.locked, true, "locked in the saved plan", 3000);
      await h.page.click('.house-toolbar button:text-is("Unlock Design")');
      await h.page.waitForSelector('.house-notice:has-text("Unlocked, so you can change rooms. What you placed stays where it is, unless its room is removed.")');
      await h.page.click('.house-toolbar button:text-is("Lock Design")');
      await toSection(h.page, "staff");
      await h.page.waitForSelector(".staff-card");
      assertEqual(await h.page.$(".staff-house-notice"), null, "no lock notice once locked");
      await h.page.selectOption(`${card} .staff-room-picker select`, "kitchen");
      await h.page.waitForSelector(`${card} .staff-room:text-is("Kitchen")`);
      await assertSoon(async () => (await h.saved())?.staff, [{ agentId: "home-chef", roomId: "kitchen" }], "the placement saved", 3000);
      // The figure stands in the kitchen: the House's stage says so.
      await toSection(h.page, "house");
      await h.page.waitForSelector("#house-stage-description");
      await assertSoon(async () => (await h.page.textContent("#house-stage-description")).includes(", 1 of "), true, "the stage counts one member placed");
    } finally {
      await h.close();
    }
  }, ONE_AT_A_TIME);

  test(`${label}: under Reduce Motion the walls rise without the bar and Spin holds still`, async (env) => {
    for (const motion of ["reduce", "no-preference"]) {
      // The page's clock, held once Spin is ticked, moves a second of frames on at once.
      const h = await open(env, { reducedMotion: motion, clock: true });
      try {
        await pickLayout(h.page, "single", { raising: motion !== "reduce" });
        await h.page.check('label:has-text("Spin") input');
        await drawn(h.page);
        await h.page.clock.pauseAt((await h.page.evaluate(() => Date.now())) + 1000);
        const a = (await canvasSample(h.page)).print;
        await h.page.clock.runFor(1000);
        const b = (await canvasSample(h.page)).print;
        assertEqual(b !== a, motion !== "reduce", motion === "reduce" ? "no spin under reduce" : "the view spins");
      } finally {
        await h.close();
      }
    }
  }, ONE_AT_A_TIME);
}

// ---- against the real backend ----

/**
 * Reloads the page at House on the page's own clock and answers the house's
 * writes it asked for (a kept copy, a save) by the time its save delay has
 * passed on that clock: the command sent after that delay follows any save.
 */
async function reloadWrites(page) {
  const writes = [];
  // Only the reloaded page's own requests count: a save the page before it
  // still had on its way (a later change's) is not the reload's.
  let reloaded = false;
  const committed = (frame) => {
    if (frame === page.mainFrame()) reloaded = true;
  };
  const note = (req) => {
    const cmd = new URL(req.url()).pathname.match(/^\/__shell\/invoke\/(household_(?:save|keep_copy))$/)?.[1];
    if (cmd && reloaded) writes.push(cmd);
  };
  page.on("framenavigated", committed);
  page.on("request", note);
  await page.clock.install();
  await page.reload();
  await page.waitForSelector("[data-main]");
  await toSection(page, "house");
  await page.waitForSelector('[data-house="rooms"]');
  await page.clock.fastForward(5000);
  await page.evaluate(() => window.__TOVRIN_INTERNALS__.invoke("household_load", {}));
  page.off("request", note);
  page.off("framenavigated", committed);
  return writes;
}

export function houseStageCases({ startApp, ready }) {
  const household = (home) => join(home, "Tovrin", "Household");
  const open = async (env, options = {}) => {
    const app = await startApp(options.prepare);
    const page = await ready({ browser: env.webgl }, app, { reducedMotion: options.reducedMotion, prepare: heldClock(options) });
    await toSection(page, "house");
    await page.waitForSelector(".house-page");
    const file = join(household(app.home), "house.json");
    return {
      app,
      page,
      saved: async () => (existsSync(file) ? JSON.parse(readFileSync(file, "utf8")) : null),
      files: () => readdirSync(household(app.home)).filter((n) => n.startsWith("house")).sort().map((n) => `${n}:${readFileSync(join(household(app.home), n), "utf8").length}`),
      close: async () => {
        await page.closeAll();
        await app.stop();
      },
    };
  };
  flows("house", open, { backend: true });

  test("house: an old plan without landscaping is copied once as house.pre-rc9.json and saved up to date", async (env) => {
    const old = JSON.parse(JSON.stringify(OLD_PLAN));
    const h = await open(env, {
      prepare: (home) => {
        mkdirSync(household(home), { recursive: true });
        writeFileSync(join(household(home), "house.json"), JSON.stringify(old));
      },
    });
    try {
      await h.page.waitForSelector('[data-house="rooms"]');
      const copy = join(household(h.app.home), "house.pre-rc9.json");
      await assertSoon(() => existsSync(copy), true, "the copy is kept");
      assertEqual(JSON.parse(readFileSync(copy, "utf8")).rooms.length, old.rooms.length, "the copy is the old plan");
      await assertSoon(async () => Array.isArray((await h.saved()).features), true, "the plan is saved with its landscaping", 3000);
      const after = h.files();
      assertEqual(await reloadWrites(h.page), [], "the reload asks for no write");
      assertEqual(h.files(), after, "nothing is copied or migrated twice");
    } finally {
      await h.close();
    }
  }, ONE_AT_A_TIME);

  test("house: setup's layout way shows a drawn preview on every card", async (env) => {
    const app = await startApp();
    try {
      const page = await openPage(env.webgl, `${app.base}/#key=${app.key}`);
      await page.waitForSelector("[data-main]");
      await page.waitForFunction(() => !document.querySelector("[data-splash]"), null, { timeout: 30000 });
      await page.click('button:text-is("Set Up")');
      await page.click('[data-choice="house"]');
      await page.waitForSelector('[data-setup="draw"]');
      await page.waitForFunction(() => document.querySelectorAll('[data-setup="draw"] [data-layout] img[data-preview="drawn"]').length === 4, null, { timeout: 60000 });
      const sizes = await page.$$eval('[data-setup="draw"] [data-layout] img', (imgs) => imgs.map((i) => [i.naturalWidth, i.naturalHeight]));
      assertEqual(sizes, [[460, 260], [460, 260], [460, 260], [460, 260]]);
      await page.closeAll();
    } finally {
      await app.stop();
    }
  }, ONE_AT_A_TIME);
}

// A plan written before landscaping was stored: no features, no yard ring.
const OLD_PLAN = {
  version: 1,
  name: "Old house",
  style: "single",
  palette: { wall: "#efe4d0", floor: "#b9834e", roof: "#b5503a", accent: "#8fa77a" },
  grid: { cols: 16, rows: 14 },
  floors: 1,
  rooms: [
    { id: "living", name: "Living room", kind: "living", x: 2, y: 2, w: 6, h: 5, floor: 0, floorColor: "#b9834e", wallColor: "#efe4d0" },
    { id: "kitchen", name: "Kitchen", kind: "kitchen", x: 8, y: 2, w: 4, h: 5, floor: 0, floorColor: "#d8d2c4", wallColor: "#f2efe6" },
    { id: "lawn", name: "Front lawn", kind: "lawn", x: 2, y: 7, w: 10, h: 4, floor: 0, floorColor: "#6f9a4a", wallColor: "#6f9a4a" },
  ],
  devices: [],
  staff: [],
};

// ---- in the browser preview ----

export function housePreviewCases() {
  const open = async (env, options = {}) => {
    const page = await openPage(env.webgl, env.url + "/", { reducedMotion: options.reducedMotion, prepare: heldClock(options) });
    await page.waitForSelector("[data-main]");
    await page.waitForFunction(() => !document.querySelector("[data-splash]"), null, { timeout: 30000 });
    await page.click('[data-setup="welcome"] button:text-is("Skip setup")');
    await page.waitForFunction(() => !document.querySelector("[data-setup]"));
    await toSection(page, "house");
    await page.waitForSelector(".house-page");
    return {
      page,
      saved: () => page.evaluate(() => window.__tovrinPreview.call("household_load", {})),
      files: () => [],
      close: () => page.closeAll(),
    };
  };
  flows("house preview", open, { backend: false });

  test("house preview: a two-storey house links one program for all its surfaces, and a selection links none", async (env) => {
    const h = await open(env);
    try {
      await pickLayout(h.page, "two-storey");
      const drawing = () => h.page.$eval(".house-stage", (el) => el.houseDrawing());
      const first = await drawing();
      // The shadow's depth, the sky behind and the house's surfaces.
      assertEqual(first.programs, 3, `programs linked: ${JSON.stringify(first)}`);
      assert(first.calls <= 270, `draw calls a frame: ${JSON.stringify(first)}`);
      for (const cut of ["slice", "whole", "dollhouse"]) {
        await h.page.click(`[data-cutaway="${cut}"]`);
        await stillSample(h.page);
      }
      // The front lawn, selected: it glows gold.
      const at = await h.page.$eval(".house-stage", (el) => el.tileToScreen(11, 13, 0.14));
      const before = await stillSample(h.page);
      await h.page.mouse.click(at.x, at.y);
      await assertSoon(async () => (await stillSample(h.page)).print !== before.print, true, "the selection is drawn");
      assertEqual((await drawing()).programs, 3, "programs linked after every cutaway and a selection");
    } finally {
      await h.close();
    }
  }, ONE_AT_A_TIME);

  test("house preview: at the window's first size the first screen shows the 3D view", async (env) => {
    const page = await openPage(env.webgl, env.url + "/");
    const h = { page, close: () => page.closeAll() };
    try {
      await page.waitForSelector("[data-main]");
      await page.waitForFunction(() => !document.querySelector("[data-splash]"), null, { timeout: 30000 });
      await page.click('[data-setup="welcome"] button:text-is("Skip setup")');
      await page.waitForFunction(() => !document.querySelector("[data-setup]"));
      // A household's saved plan, read when the House screen first shows.
      await page.evaluate((house) => window.__tovrinPreview.call("household_save", { house }), MAPLE_STREET);
      await toSection(page, "house");
      await h.page.waitForSelector(".house-canvas");
      const seen = await h.page.$eval(".house-canvas", (c) => {
        const r = c.getBoundingClientRect();
        const shown = Math.max(0, Math.min(r.bottom, window.innerHeight) - Math.max(r.top, 0));
        return { share: shown / r.height, top: r.top, height: r.height, view: window.innerHeight };
      });
      assert(seen.share >= 0.8 && seen.height >= 320, `the view on the first screen: ${JSON.stringify(seen)}`);
    } finally {
      await h.close();
    }
  });
}
