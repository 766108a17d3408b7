// End-to-end cases of the house against the real backend: setup's layout way
// saves a whole plan through household_save, household_load answers it, and
// Getting started counts the house as drawn; the House page finds nothing to convert.

import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { assert, assertEqual, assertSoon, test } from "./harness.mjs";
import { toSection } from "./house.mjs";

// Each starting layout's rooms (floor:id) and its grid once the yard ring is added round
// the rooms and the landscaping (a fence down the back lawn's right side widens two of them).
const LAYOUTS = {
  single: {
    grid: { cols: 37, rows: 34 },
    rooms: "0:garden 0:lawn 0:garage 0:kitchen 0:dining 0:bedroom 0:living 0:bathroom 0:hall 0:bedroom-2 0:driveway 0:lawn-2",
  },
  "two-storey": {
    grid: { cols: 37, rows: 35 },
    rooms: "0:garden 0:patio 0:lawn 0:garage 0:living 0:kitchen 0:dining 0:hall 0:bathroom 0:office 0:driveway 0:lawn-2 " +
      "1:bedroom 1:bathroom-2 1:laundry 1:bathroom-3 1:hall-2 1:bedroom-2 1:bedroom-3 1:bedroom-4",
  },
  townhouse: {
    grid: { cols: 27, rows: 39 },
    rooms: "0:garden 0:deck 0:living 0:garage 0:hall 0:driveway 0:lawn 1:kitchen 1:living-2 1:dining 1:hall-2 1:office 1:bathroom " +
      "1:laundry 2:bedroom 2:bathroom-2 2:hall-3 2:bathroom-3 2:bedroom-2 2:bedroom-3",
  },
  apartment: { grid: { cols: 35, rows: 29 }, rooms: "0:kitchen 0:hall 0:bedroom 0:living 0:bathroom 0:bedroom-2 0:balcony" },
};

export function houseBackendCases({ startApp, setupPage, setupEnds }) {
  test("setup's layout way saves each starting layout through the backend and Getting started counts it drawn", async (env) => {
    for (const [style, expected] of Object.entries(LAYOUTS)) {
      const app = await startApp();
      try {
        const page = await setupPage(env, app);
        await page.click('button:text-is("Set Up")');
        await page.click('[data-choice="house"]');
        await page.waitForSelector('[data-setup="draw"]');
        await page.click(`[data-layout="${style}"]`);
        await setupEnds(page);
        const owner = JSON.parse(readFileSync(join(app.home, "Tovrin", "Household", "members.json"), "utf8")).members[0].name;
        const onDisk = JSON.parse(readFileSync(join(app.home, "Tovrin", "Household", "house.json"), "utf8"));
        const loaded = await page.evaluate(() => window.__TOVRIN_INTERNALS__.invoke("household_load", {}));
        assertEqual(loaded, onDisk, `${style}: household_load answers the file`);
        assertEqual(
          [loaded.version, loaded.name, loaded.style, loaded.grid, loaded.yardRing],
          [1, owner === "Me" ? "My home" : `${owner}'s home`, style, expected.grid, 10],
          style,
        );
        assertEqual(loaded.rooms.map((r) => `${r.floor}:${r.id}`).join(" "), expected.rooms, `${style} rooms`);
        assert(loaded.rooms.every((r) => /^#[0-9a-f]{6}$/.test(r.floorColor) && /^#[0-9a-f]{6}$/.test(r.wallColor)), `${style} room colours`);
        // Saved up to date: the landscaping worked out, so the first House visit has nothing to convert or back up.
        assert(Array.isArray(loaded.features), `${style}: saved with its landscaping`);
        const profile = JSON.parse(readFileSync(join(app.home, "Tovrin", "Household", "profile.json"), "utf8"));
        assertEqual([profile.start, profile.home], ["house", style]);
        // A window under 920 pixels tall shows Getting started folded until it is opened.
        await page.click(".getting-started .gs-toggle");
        await page.waitForSelector('.getting-started [data-step="draw"]');
        await assertSoon(() => page.$eval('[data-step="draw"]', (el) => el.hasAttribute("data-done")), true, `${style}: the draw step is done`);
        await toSection(page, "house");
        await page.waitForSelector('[data-house="rooms"]');
        assertEqual(readdirSync(join(app.home, "Tovrin", "Household")).filter((n) => /^house\.[a-z0-9-]+\.json$/.test(n)), [], `${style}: no earlier version kept`);
        await page.closeAll();
      } finally {
        await app.stop();
      }
    }
  });
}
