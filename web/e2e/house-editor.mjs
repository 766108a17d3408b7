// End-to-end cases of the House editor with real WebGL: rooms added, moved
// with the Move pad and the arrow keys and resized; walls drawn by the
// keyboard line and by clicks on the stage, opened with a Control-drag
// (Control pressed mid-drag shows what opens), closed by clicking the gap and
// joined; landscaping placed by a click and by Enter, the front steps and a
// fence moved and the fence turned; a vehicle and staff placed while the
// design is locked; and a device's tip and panel. Every change is read back
// from the saved plan. The same flows run against the real backend (a
// temporary HOME) and in the browser preview.

import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { assert, assertEqual, assertSoon, drawn, openPage, test } from "./harness.mjs";
import { ONE_AT_A_TIME, canvasSample, pickLayout, toSection } from "./house.mjs";

const SHOTS = process.env.HOUSE_SHOTS;

async function shot(page, name, selector = ".house-rooms") {
  if (!SHOTS) return;
  mkdirSync(SHOTS, { recursive: true });
  await page.locator(selector).first().screenshot({ path: join(SHOTS, `${name}.png`) });
}

// Where a plan point (tiles, `up` above the floor's plane) is in the window; a point outside the scrolled
// pane is first scrolled into it.
const toScreen = (page, x, y, up = 0) =>
  page.evaluate(([x, y, up]) => {
    const stage = document.querySelector(".house-stage");
    const p = stage.tileToScreen?.(x, y, up);
    if (!p) return null;
    let pane = stage.parentElement;
    while (pane && !(pane.scrollHeight > pane.clientHeight && getComputedStyle(pane).overflowY !== "visible")) pane = pane.parentElement;
    const box = pane?.getBoundingClientRect();
    if (!box || (p.y > box.top + 20 && p.y < box.bottom - 20)) return p;
    pane.scrollTop += p.y - (box.top + box.bottom) / 2;
    return stage.tileToScreen(x, y, up);
  }, [x, y, up]);
const LINE_HINT = "Move the wall with the arrow keys, or four tiles with Shift. The arrows the other way turn it. Enter draws it. Esc turns this off.";
const status = (page) => page.evaluate(() => document.querySelector(".house-status")?.textContent ?? "");
const roomOf = async (h, id) => (await h.saved())?.rooms.find((r) => r.id === id) ?? null;

const room = (id, name, kind, x, y, w, h) => ({ id, name, kind, x, y, w, h, floor: 0 });
/**
 * The finished one-storey plan of the editor's screenshots: four rooms with a part-open wall, a lawn and a
 * driveway, a tree and a fence, a scanned television in the living room and a smart plug without a room.
 */
export const MAPLE_STREET = {
  version: 1, name: "Maple Street", style: "single", grid: { cols: 30, rows: 28 }, floors: 1, locked: false,
  rooms: [
    room("living", "Living room", "living", 10, 10, 5, 4), room("kitchen", "Kitchen", "kitchen", 15, 10, 4, 4),
    room("bedroom", "Bedroom", "bedroom", 10, 6, 5, 4), room("bedroom-2", "Bedroom 2", "bedroom", 15, 6, 4, 4),
    room("lawn", "Front lawn", "lawn", 10, 14, 9, 4), room("driveway", "Driveway", "driveway", 19, 10, 3, 8),
  ],
  openWalls: [{ floor: 0, dir: "v", x: 15, y: 11, len: 2 }],
  features: [{ id: "tree-1", kind: "tree", name: "Tree 1", x: 17.5, y: 16.5, seed: 3 }, { id: "fence-1", kind: "fence", name: "Fence 1", x: 10, y: 5.5, w: 6, h: 0 }],
  frontDoor: { roomId: "living", side: "s", at: 2.5 },
  devices: [
    { id: "living-room-tv", name: "Living room TV", kind: "tv", roomId: "living", ip: "192.168.1.40", mac: "a8:23:fe:01:02:03", vendor: "LG", hostname: "Living-Room-TV.local", online: true },
    { id: "smart-plug", name: "Smart plug", kind: "iot", roomId: null, ip: "192.168.1.57", mac: "24:0a:c4:9f:10:20", vendor: "Espressif", online: true },
  ],
  staff: [],
};

async function addFromMenu(page, label) {
  await page.click('.house-toolbar button:text-is("+ Add…")');
  await page.click(`[role="menu"] [data-add="${label}"]`);
}

async function freeze(page) {
  // The switch keeps what is picked (a click on the stage would pick again).
  await page.click('.house-stage-row label:has-text("Freeze view") input');
  await page.waitForSelector('.house-stage-row input[role="switch"]:checked');
}

/**
 * Clicks the Move pad each way of `ways` in turn until what `read` reads from the saved plan changes: a
 * refused way says why at once in the panel's note, a taken one is saved a moment later (later on a
 * loaded machine). A move past the plan's edge grows the plan on that side and leaves the thing's own
 * place as it was. Answers the way and what `read` reads after it, or null.
 */
async function moveSomeWay(h, ways, read) {
  const start = JSON.stringify(await read());
  for (const way of ways) {
    const plan = JSON.stringify(await h.saved());
    await h.page.click(`.house-panel [data-move="${way}"]`);
    await drawn(h.page);
    if (await h.page.$(".house-panel .house-move-note")) continue;
    await assertSoon(async () => JSON.stringify(await h.saved()) !== plan, true, `the move ${way} is saved`, 10000);
    if (JSON.stringify(await read()) !== start) return { way, now: await read() };
  }
  return null;
}

function flows(label, open) {
  test(`${label}: a room is added, moved by the Move pad and held arrow keys (one undo), and resized with + and −`, async (env) => {
    const h = await open(env);
    try {
      await pickLayout(h.page, "single");
      await h.page.click('.house-toolbar button:text-is("+ Add…")');
      await h.page.waitForSelector('[role="menu"] [data-add="Room"]');
      await shot(h.page, `${label}-toolbar-add-menu`);
      await h.page.click('[role="menu"] [data-add="Room"]');
      await h.page.waitForSelector('.house-panel input[aria-label="Room name"]');
      assertEqual(await h.page.inputValue('.house-panel input[aria-label="Room name"]'), "New room", "the new room is picked");
      await assertSoon(async () => (await roomOf(h, "room"))?.w, 3, "the new room is saved", 5000);
      const moved = await moveSomeWay(h, ["left", "up", "right", "down"], () => roomOf(h, "room"));
      assert(moved, "the Move pad moves the room one way or another");
      await shot(h.page, `${label}-panel-room`, ".house-panel");
      const before = moved.now;
      const key = { left: "ArrowLeft", up: "ArrowUp", right: "ArrowRight", down: "ArrowDown" }[moved.way];
      const back = { ArrowLeft: "ArrowRight", ArrowRight: "ArrowLeft", ArrowUp: "ArrowDown", ArrowDown: "ArrowUp" }[key];
      await freeze(h.page);
      // A held key: the first press and its repeats are one undo step.
      for (let i = 0; i < 3; i++) await h.page.keyboard.down(back);
      await h.page.keyboard.up(back);
      await assertSoon(async () => { const r = await roomOf(h, "room"); return r.x !== before.x || r.y !== before.y; }, true, "the held key moved the room", 5000);
      await h.page.click('.house-toolbar button:text-is("Undo")');
      await assertSoon(async () => { const r = await roomOf(h, "room"); return [r.x, r.y]; }, [before.x, before.y], "one Undo takes the held key back", 5000);
      await h.page.keyboard.press("-");
      await assertSoon(async () => (await roomOf(h, "room")).w, 2, "− makes it narrower", 5000);
      await h.page.keyboard.press("=");
      await assertSoon(async () => (await roomOf(h, "room")).w, 3, "+ makes it wider", 5000);
      await h.page.keyboard.press("Alt+-");
      await assertSoon(async () => (await roomOf(h, "room")).h, 2, "Alt with − makes it shallower", 5000);
    } finally {
      await h.close();
    }
  }, ONE_AT_A_TIME);

  test(`${label}: walls are drawn by the keyboard line and by two clicks, opened by a Control-drag, closed at the gap and joined`, async (env) => {
    const h = await open(env);
    try {
      await pickLayout(h.page, "single");
      await addFromMenu(h.page, "Room");
      await assertSoon(async () => (await roomOf(h, "room"))?.w, 3, "the new room is saved", 5000);
      await h.page.click('.house-panel button:text-is("Draw a Wall")');
      await assertSoon(() => status(h.page), LINE_HINT, "the keyboard line's hint");
      await h.page.keyboard.press("Enter");
      await assertSoon(() => status(h.page), "Wall drawn. Undo takes it back.", "the wall is announced");
      await assertSoon(async () => (await h.saved()).rooms.filter((r) => r.name.startsWith("New room")).map((r) => r.w).sort(), [1, 2], "the keyboard line split the room", 5000);
      await shot(h.page, `${label}-panel-room-walls`, ".house-panel");
      // Open the whole wall from the room's wall row, then make them one room.
      await h.page.click('.house-panel .house-wall-rows button:has-text("New room and New room 2")');
      await h.page.click('.house-panel button:text-is("Open This Wall")');
      await assertSoon(async () => ((await h.saved()).openWalls ?? []).length > 0, true, "the wall opened", 5000);
      await h.page.click('.house-panel button:text-is("Make These One Room")');
      await assertSoon(async () => (await h.saved()).rooms.filter((r) => r.name.startsWith("New room")).map((r) => [r.name, r.w]), [["New room", 3]], "joined into one room", 5000);

      // Two clicks on the stage: from the top edge's point at x + 1 down to the bottom.
      // The larger part kept its id; pick the joined room again from the overview.
      const r = (await h.saved()).rooms.find((x) => x.name === "New room");
      await h.page.click(".house-panel .house-back");
      await h.page.click(`.house-panel [data-pick="room:${r.id}"]`);
      await h.page.click('.house-panel button:text-is("Draw a Wall")');
      await assertSoon(() => status(h.page), LINE_HINT, "the wall tool is on again");
      const a = await toScreen(h.page, r.x + 1, r.y);
      const b = await toScreen(h.page, r.x + 1, r.y + r.h);
      await h.page.mouse.click(a.x, a.y);
      await h.page.mouse.move(b.x, b.y);
      await assertSoon(() => status(h.page), "Click where the wall ends. Esc cancels this wall.", "after the first point");
      await shot(h.page, `${label}-stage-wall-guides`, ".house-stage");
      await h.page.mouse.click(b.x, b.y);
      await assertSoon(async () => (await h.saved()).rooms.filter((x) => x.name.startsWith("New room")).map((x) => x.w).sort(), [1, 2], "two clicks drew the wall", 5000);
      // A plain drag along it says to hold Control; Control pressed mid-drag, the pointer still, drops that and
      // draws the part it opens, released brings it back, and the release with Control opens it. A click on the
      // gap closes it again.
      const p = await toScreen(h.page, r.x + 1, r.y + 0.5);
      const q = await toScreen(h.page, r.x + 1, r.y + 2.5);
      const refused = "That wall is between two rooms already. Hold Ctrl and drag along it to open it.";
      await h.page.mouse.move(p.x, p.y);
      await h.page.mouse.down();
      await h.page.mouse.move((p.x + q.x) / 2, (p.y + q.y) / 2, { steps: 4 });
      await h.page.mouse.move(q.x, q.y, { steps: 4 });
      await assertSoon(() => status(h.page), refused, "a plain drag along the wall");
      const plain = (await canvasSample(h.page)).print;
      await h.page.keyboard.down("Control");
      await assertSoon(async () => [(await status(h.page)) === refused, (await canvasSample(h.page)).print === plain], [false, false], "Control held mid-drag", 5000);
      await shot(h.page, `${label}-stage-control-drag`, ".house-stage");
      await h.page.keyboard.up("Control");
      await assertSoon(() => status(h.page), refused, "Control released mid-drag");
      await h.page.keyboard.down("Control");
      await h.page.mouse.up();
      await h.page.keyboard.up("Control");
      const opened = async () => ((await h.saved()).openWalls ?? []).reduce((n, w) => n + w.len, 0);
      await assertSoon(opened, 3, "the Control-drag opened the wall", 5000);
      const gap = await toScreen(h.page, r.x + 1, r.y + 1.5);
      await h.page.mouse.click(gap.x, gap.y);
      await assertSoon(opened, 2, "clicking the gap closed that piece", 5000);
    } finally {
      await h.close();
    }
  }, ONE_AT_A_TIME);

  test(`${label}: trees placed by a click and by Enter, the front steps and a fence moved, the fence turned`, async (env) => {
    const h = await open(env);
    try {
      await pickLayout(h.page, "single");
      const count = async (kind) => ((await h.saved()).features ?? []).filter((f) => f.kind === kind).length;
      const trees = await count("tree");
      await addFromMenu(h.page, "Tree");
      await h.page.keyboard.press("Enter");
      await assertSoon(() => count("tree"), trees + 1, "Enter placed a tree", 5000);
      await shot(h.page, `${label}-panel-landscaping`, ".house-panel");
      const plan = await h.saved();
      const lawn = plan.rooms.filter((r) => r.kind === "lawn").sort((a, b) => b.w * b.h - a.w * a.h)[0];
      await addFromMenu(h.page, "Tree");
      // A refused spot (other landscaping in the way) keeps the placing on, with its reason.
      await h.page.waitForSelector('.house-stage-row button:text-is("Cancel")');
      const asking = await status(h.page);
      for (const [dx, dy] of [[1.5, 1.5], [2.5, 1.5], [1.5, 2.5], [3.5, 1.5], [1.5, 3.5], [3.5, 3.5]]) {
        const spot = await toScreen(h.page, lawn.x + lawn.w - dx, lawn.y + lawn.h - dy);
        await h.page.mouse.click(spot.x, spot.y);
        // The click either places the tree (placing ends) or says why not in place of the ask.
        await h.page.waitForFunction(
          (ask) =>
            ![...document.querySelectorAll(".house-stage-row button")].some((b) => b.textContent === "Cancel") ||
            (document.querySelector(".house-status")?.textContent ?? "") !== ask,
          asking,
        );
        const said = await status(h.page);
        if (!(await h.page.isVisible(".house-stage-row button:text-is(\"Cancel\")"))) break;
        assert(/in the way|Click another spot|past the edge/.test(said), `a refused click says why: ${said}`);
      }
      await assertSoon(() => count("tree"), trees + 2, "a click placed a tree", 5000);

      await h.page.click(".house-panel .house-back");
      if (!(await h.page.isVisible('.house-panel [data-pick="feature:front-steps"]'))) await h.page.click('.house-panel [data-group="Landscaping"] summary');
      await h.page.click('.house-panel [data-pick="feature:front-steps"]');
      await shot(h.page, `${label}-panel-front-steps`, ".house-panel");
      assert(await moveSomeWay(h, ["right", "left"], async () => (await h.saved()).frontDoor), "the front steps moved with the door");

      const fences = await count("fence");
      await addFromMenu(h.page, "Fence");
      await h.page.keyboard.press("Enter");
      await assertSoon(() => count("fence"), fences + 1, "a fence was placed", 5000);
      await h.page.waitForSelector('.house-panel button:text-is("Turn a Quarter")');
      const fence = () => h.saved().then((p) => p.features.filter((f) => f.kind === "fence").at(-1));
      assert(await moveSomeWay(h, ["down", "up", "left", "right"], async () => { const f = await fence(); return [f.x, f.y]; }), "the fence moved");
      await h.page.click('.house-panel button:text-is("Turn a Quarter")');
      await assertSoon(async () => { const f = await fence(); return [f.w, f.h]; }, [0, 3], "the fence turned a quarter", 5000);
    } finally {
      await h.close();
    }
  }, ONE_AT_A_TIME);

  test(`${label}: while locked a vehicle is parked and staff placed, and the design controls are disabled with their tooltips`, async (env) => {
    const h = await open(env);
    try {
      await pickLayout(h.page, "single");
      await addFromMenu(h.page, "Stairs");
      await assertSoon(async () => ((await h.saved()).stairs ?? []).map((s) => s.kind), ["straight"], "stairs were added", 5000);
      await h.page.waitForSelector('.house-panel select[aria-label="Shape"]');
      await shot(h.page, `${label}-panel-stairs`, ".house-panel");
      await h.page.click('.house-toolbar button:text-is("Lock Design")');
      const typeTip = await h.page.getAttribute('.house-toolbar select[aria-label="Home type"]', "title");
      assertEqual([await h.page.isDisabled('.house-toolbar select[aria-label="Home type"]'), typeTip], [true, "The design is locked. Unlock it first."], "the home type is locked");
      await h.page.click('.house-toolbar button:text-is("+ Add…")');
      assertEqual([await h.page.isDisabled('[data-add="Room"]'), await h.page.getAttribute('[data-add="Room"]', "title")], [true, "The design is locked. Unlock it first."], "Room is disabled");
      assertEqual(await h.page.isDisabled('[data-add="Vehicle"]'), false, "Vehicle stays enabled");
      const vehicles = ((await h.saved()).vehicles ?? []).length;
      await h.page.click('[data-add="Vehicle"]');
      await assertSoon(async () => ((await h.saved()).vehicles ?? []).length, vehicles + 1, "a vehicle was added", 5000);
      await assertSoon(async () => (await h.saved()).vehicles.at(-1).roomId, "garage", "parked in the garage", 5000);
      await shot(h.page, `${label}-panel-vehicle`, ".house-panel");
      await h.page.click(".house-panel .house-back");
      await h.page.click('.house-panel [data-group="Staff"] summary');
      const select = h.page.locator('.house-panel [data-group="Staff"] select').first();
      if (await select.count()) {
        await select.selectOption({ label: "Kitchen" });
        await assertSoon(async () => (await h.saved()).staff.some((s) => s.roomId === "kitchen"), true, "a staff member placed", 5000);
        await h.page.click('.house-panel [data-group="Staff"] .house-row');
        await shot(h.page, `${label}-panel-staff`, ".house-panel");
        await h.page.click(".house-panel .house-back");
      }
      await h.page.click('.house-panel [data-group="Stairs"] summary').catch(() => undefined);
      await shot(h.page, `${label}-panel-overview`, ".house-panel");
    } finally {
      await h.close();
    }
  }, ONE_AT_A_TIME);

  test(`${label}: a device in a room shows its tip on the stage, and a click on it opens its panel`, async (env) => {
    const h = await open(env, { plan: MAPLE_STREET });
    try {
      await h.page.waitForSelector(".house-canvas", { timeout: 30000 });
      await h.page.waitForFunction(() => !document.querySelector(".house-raising"), null, { timeout: 30000 });
      await assertSoon(async () => (await canvasSample(h.page)).colours > 24, true, "the 3D view draws the house", 30000);
      // The living room's only device stands at its first spot, 0.7 tiles in from its left and bottom edges (of
      // the plan as loaded, which may have grown its yard), its body from the room's floor at 0.67 up to 1.07.
      const living = (await h.saved()).rooms.find((r) => r.id === "living");
      const tv = await toScreen(h.page, living.x + 0.7, living.y + living.h - 0.7, 0.87);
      await h.page.mouse.move(tv.x, tv.y);
      await assertSoon(() => h.page.locator(".house-tip").textContent({ timeout: 1000 }).catch(() => null), "Living room TV · 192.168.1.40 · replied", "the device's tip");
      await h.page.mouse.click(tv.x, tv.y);
      await h.page.waitForSelector('.house-panel input[aria-label="Device name"]');
      assertEqual(
        [await h.page.inputValue('.house-panel input[aria-label="Device name"]'), await h.page.textContent(".house-panel .section-note")],
        ["Living room TV", "192.168.1.40 · LG"],
        "the device's panel",
      );
      await shot(h.page, `${label}-panel-device`, ".house-panel");
    } finally {
      await h.close();
    }
  }, ONE_AT_A_TIME);
}

export function houseEditorStageCases({ startApp, ready }) {
  const open = async (env, { plan } = {}) => {
    const app = await startApp(plan ? (home) => {
      mkdirSync(join(home, "Tovrin", "Household"), { recursive: true });
      writeFileSync(join(home, "Tovrin", "Household", "house.json"), JSON.stringify(plan));
    } : undefined);
    const page = await ready({ browser: env.webgl }, app);
    await toSection(page, "house");
    await page.waitForSelector(".house-page");
    const { existsSync, readFileSync } = await import("node:fs");
    const file = join(app.home, "Tovrin", "Household", "house.json");
    return {
      page,
      saved: async () => (existsSync(file) ? JSON.parse(readFileSync(file, "utf8")) : null),
      close: async () => {
        await page.closeAll();
        await app.stop();
      },
    };
  };
  flows("house editor", open);
}

export function houseEditorPreviewCases() {
  const open = async (env, { plan } = {}) => {
    const page = await openPage(env.webgl, env.url + "/");
    await page.waitForSelector("[data-main]");
    await page.waitForFunction(() => !document.querySelector("[data-splash]"), null, { timeout: 30000 });
    await page.click('[data-setup="welcome"] button:text-is("Skip setup")');
    await page.waitForFunction(() => !document.querySelector("[data-setup]"));
    // The plan is read when the House screen first shows.
    if (plan) await page.evaluate((house) => window.__tovrinPreview.call("household_save", { house }), plan);
    await toSection(page, "house");
    await page.waitForSelector(".house-page");
    return {
      page,
      saved: () => page.evaluate(() => window.__tovrinPreview.call("household_load", {})),
      close: () => page.closeAll(),
    };
  };
  flows("house editor preview", open);
}
