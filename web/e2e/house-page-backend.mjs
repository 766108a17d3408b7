// End-to-end cases of the House page against the real backend: what a
// two-floor plan shows (one floor picker, one room count, Export's tooltip),
// Start Over undone from the start screen, and a failed scan's notice
// leaving once the next file reads.

import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { assert, assertEqual, assertGone, assertSoon, test } from "./harness.mjs";
import { ONE_AT_A_TIME, pickLayout, toSection } from "./house.mjs";
import { scanFile } from "./house-builder.mjs";

const notices = (page) => page.$$eval('[aria-label="Messages"] .notice-text', (els) => els.map((e) => e.textContent));

export function housePageBackendCases({ startApp, ready }) {
  const open = async (env) => {
    const app = await startApp();
    const page = await ready({ browser: env.webgl }, app);
    await toSection(page, "house");
    await page.waitForSelector('[data-house="start"]');
    const file = join(app.home, "Tovrin", "Household", "house.json");
    return {
      app,
      page,
      saved: () => (existsSync(file) ? JSON.parse(readFileSync(file, "utf8")) : null),
      close: async () => {
        assertEqual(page.problems.filter((p) => p.startsWith("page error")), [], "page errors");
        await page.closeAll();
        await app.stop();
      },
    };
  };

  test("house page (backend): a two-floor plan has one floor picker, one room count everywhere, and Export says where it saves", async (env) => {
    const h = await open(env);
    try {
      await pickLayout(h.page, "two-storey");
      const rooms = (await h.saved()).rooms.length;
      assertEqual(rooms, 20, "the layout's rooms, yard areas among them");
      const counts = await h.page.evaluate(() => [
        document.querySelector('[data-step="build"] .house-step-status').textContent,
        document.querySelector(".house-panel .section-note").textContent,
        document.querySelector("#house-stage-description").textContent,
      ]);
      assertEqual(counts.map((t) => t.match(/^\d+ rooms?/)?.[0]), ["20 rooms", "20 rooms", "20 rooms"], counts.join(" | "));
      // The toolbar's switch is the only control that names the floors.
      const pickers = await h.page.evaluate(() => [
        ...[...document.querySelectorAll(".house-rooms [role=radiogroup]")].map((g) => g.getAttribute("aria-label")),
        ...[...document.querySelectorAll(".house-rooms select option")].map((o) => o.textContent).filter((t) => /floor/i.test(t)),
      ]);
      assertEqual(pickers, ["Which floor to show and edit", "How the house is cut open"]);
      assertEqual(await h.page.$$eval('.house-toolbar [data-floor]', (els) => els.map((e) => e.textContent)), ["All", "Ground", "Floor 2"]);
      assertEqual(await h.page.getAttribute('button:text-is("Export…")', "title"), "Save a picture or a clip of the house to Tovrin > Exports");
    } finally {
      await h.close();
    }
  }, ONE_AT_A_TIME);

  test("house page (backend): Start Over is undone from the start screen and the Edit menu, past a layout picked after it", async (env) => {
    const h = await open(env);
    const menuItem = async (id) => (await h.app.ctl("menus")).flatMap((m) => m.items).find((i) => i.id === id);
    try {
      await pickLayout(h.page, "two-storey");
      await h.page.fill('input[aria-label="House name"]', "Maple Street");
      await assertSoon(() => h.saved()?.name, "Maple Street", "the name saved", 3000);
      await h.page.locator(".house-stage").click({ position: { x: 5, y: 5 } });
      await assertGone(() => h.saved()?.rooms.length, 0, async () => {
        await h.page.click('button:text-is("Start Over")');
        await h.page.click('[role="alertdialog"] button:text-is("Start over")');
        await h.page.waitForSelector('[data-house="start"]');
      }, "the empty house saved");
      await assertSoon(async () => (await menuItem("undo")).enabled, true, "the Edit menu offers Undo on the start screen", 15000);

      // A layout picked, then undone: the start screen again, and its Undo brings back the old plan.
      await pickLayout(h.page, "single");
      await h.page.click('.house-toolbar button:text-is("Undo")');
      await h.page.waitForSelector('[data-house="start"]');
      await h.page.click('.house-page button:text-is("Undo")');
      await h.page.waitForSelector('[data-house="rooms"]');
      assertEqual(await h.page.inputValue('input[aria-label="House name"]'), "Maple Street");
      await assertSoon(() => {
        const plan = h.saved();
        return [plan?.name, plan?.style, plan?.rooms.length];
      }, ["Maple Street", "two-storey", 20], "the old plan saved back", 3000);
      // And the Edit menu redoes what was undone. The page tells the menu bar after it has drawn the
      // change, late on a loaded machine, and a choice of an item turned off does nothing (the host
      // answers false): choose until chosen.
      await assertSoon(() => h.app.ctl("menu", { id: "redo" }), true, "the Edit menu's Redo chosen", 15000);
      await h.page.waitForSelector('[data-house="start"]');
    } finally {
      await h.close();
    }
  }, ONE_AT_A_TIME);

  test("house page (backend): a scan that could not be read leaves its notice once the next file reads", async (env) => {
    const h = await open(env);
    try {
      const bad = join(h.app.home, "Broken scan.json");
      const good = join(h.app.home, "Living scan.json");
      writeFileSync(bad, "{ not a scan");
      writeFileSync(good, JSON.stringify(scanFile()));
      const choose = async (path) => {
        await h.page.click('button:text-is("Choose a Scan File…"), button:text-is("Choose Another")');
        const pending = await fetch(`${h.app.base}/__shell/control/pending?wait=10000`, { headers: { Authorization: `Bearer ${h.app.control}` } }).then((r) => r.json());
        await h.app.ctl("answer", { id: pending[0].id, answer: [path] });
      };
      await h.page.click('[data-way="scan"]');
      await choose(bad);
      await assertSoon(async () => (await notices(h.page)).some((t) => t.startsWith("Could not read that scan.")), true, "the failure's notice", 10000);
      await choose(good);
      await h.page.waitForSelector('[data-scan="report"]', { timeout: 20000 });
      assertEqual(await notices(h.page), [], "no notice once a file reads");
      await h.page.click('button:text-is("Use This House")');
      await h.page.waitForSelector(".house-canvas", { timeout: 30000 });
      assertEqual(await notices(h.page), [], "none over the 3D view");
      // The plan is saved a moment after the page has taken it.
      await assertSoon(() => h.saved()?.rooms.some((r) => r.name === "Kitchen") ?? false, true, "the scan is the plan", 10000);
    } finally {
      await h.close();
    }
  }, ONE_AT_A_TIME);
}
