// Calendar access against the real backend: the application with the real
// calendar reader beside it, over a copy of the fixture store. The Calendars
// section of the Tools page with every access card, the accounts, ticks,
// names and the status line; the fine print under the chat, running the
// catalog's 1B model (the one with a tools note).

import { copyFileSync, cpSync, mkdirSync, openSync, closeSync, ftruncateSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { turnOnChosenModel } from "./chat-backend.mjs";
import { engineFolder, MODELS } from "./engine-backend.mjs";
import { assert, assertEqual, assertSoon, assertStays, drawn, test } from "./harness.mjs";

const NOTE = "Llama 3.2 Tiny can misread your calendar. Qwen 3 Small is better with tools.";
const FIXTURE = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "tests", "fixtures", "calendar", "household");
const line = (page) => page.$$eval("[data-calendar-line]", (els) => els.map((e) => e.textContent));
const invoke = (page, cmd, args = {}) => page.evaluate(([c, a]) => window.__TOVRIN_INTERNALS__.invoke(c, a), [cmd, args]);

/** An empty file of the catalog's size for the 1B model, so the catalog knows it. */
function sparseModel(path) {
  const fd = openSync(path, "w");
  ftruncateSync(fd, 807_694_464);
  closeSync(fd);
}

/**
 * An engine folder with the calendar reader beside the executable and a copy
 * of the fixture store in its data folder (XDG_DATA_HOME: `data`), its access
 * file saying `access` when given; `store` is the reader's folder.
 */
export function calendarFolder(exe, access) {
  const folder = engineFolder(exe);
  copyFileSync(join(dirname(exe), "tovrin-calendar"), join(folder.root, "bin", "tovrin-calendar"));
  const data = join(folder.root, "data");
  const store = join(data, "tovrin-calendar");
  cpSync(FIXTURE, store, { recursive: true });
  if (access) writeFileSync(join(store, "access"), `${access}\n`);
  return { ...folder, data, store };
}

export function calendarBackendCases({ exe, startApp, ready }) {
  test("backend calendar: the Calendars section's access cards, accounts, ticks, names and status line", async (env) => {
    const folder = calendarFolder(exe);
    const { store } = folder;
    let stored = "";
    const app = await startApp(
      (home) => {
        const data = join(home, "Library", "Application Support", "Tovrin");
        mkdirSync(data, { recursive: true });
        stored = join(data, "calendars.json");
        // A choice for a calendar the reader no longer lists.
        writeFileSync(stored, JSON.stringify([{ id: "gone-1", name: "Old", enabled: true }]));
      },
      { exe: folder.app, env: { XDG_DATA_HOME: folder.data } },
    );
    try {
      const page = await ready(env, app);
      let saves = 0;
      page.on("request", (req) => {
        if (new URL(req.url()).pathname === "/__shell/invoke/calendar_save") saves += 1;
      });
      const section = page.locator("[data-calendars]");
      const open = async () => {
        await page.click('[data-page-tab="workshop"]');
        await page.click('.sidebar [data-section="network"]');
        await page.click('.sidebar [data-section="tools"]');
        await section.waitFor({ timeout: 30000 });
        await page.waitForSelector("[data-calendars] [data-calendar-access]", { timeout: 30000 });
      };
      const card = () => page.textContent("[data-calendars] [data-calendar-access]");
      for (const [access, text] of [
        ["denied", /^Tovrin is not allowed to read calendars\. To change that, write fullAccess into the file named access/],
        ["restricted", /^A setting on this computer does not let apps read calendars\.$/],
        ["writeOnly", /^This computer lets Tovrin add events but not read them\. To change that/],
      ]) {
        writeFileSync(join(store, "access"), `${access}\n`);
        await open();
        const shown = await card();
        assert(text.test(shown), `${access}: ${shown}`);
      }
      // Not asked yet: the button records the answer in the access file.
      writeFileSync(join(store, "access"), "notDetermined\n");
      await open();
      assert((await card()).startsWith("Tovrin has not asked to read calendars yet."), await card());
      await page.click('[data-calendars] button:text-is("Let Tovrin Read Calendars")');
      await page.waitForSelector('[data-calendars] [data-calendar-access="fullAccess"]', { timeout: 15000 });
      assertEqual(readFileSync(join(store, "access"), "utf8").trim(), "fullAccess");

      // The accounts in the reader's order, the calendars without one under "On this computer".
      const groups = await page.$$eval("[data-calendars] [data-calendar-account]", (els) =>
        els.map((g) => [g.querySelector("h3").textContent, [...g.querySelectorAll(".calendar-title")].map((t) => t.textContent)]),
      );
      assertEqual(groups, [
        ["On this computer", ["Birthdays"]],
        ["Home", ["Family", "Kids"]],
        ["Work", ["Board", "Office"]],
      ]);
      const status = () => page.textContent("[data-calendars] .calendar-status");
      const choices = () => JSON.parse(readFileSync(stored, "utf8"));

      // A tick saves at once, and the stale choice drops with that save.
      await page.check('input[aria-label="Read Family"]');
      await assertSoon(status, "Saved.", "the tick saved", 15000);
      assertEqual(saves, 1);
      assertEqual(choices().some((c) => c.id === "gone-1"), false, "the stale choice dropped");
      assertEqual(choices().find((c) => c.id === "family-1")?.enabled, true);

      // A name saves once on Enter; leaving the box unchanged saves nothing.
      const name = page.locator('input[aria-label="Name for Family"]');
      await name.fill("Our family");
      assertEqual(await status(), "A name is saved when you leave its box.");
      await name.press("Enter");
      await assertSoon(status, "Saved.", "the name saved", 15000);
      assertEqual(saves, 2);
      assertEqual(choices().find((c) => c.id === "family-1")?.name, "Our family");
      await name.focus();
      await page.locator('input[aria-label="Name for Kids"]').focus();
      await name.focus();
      await name.press("Enter");
      // A save would be sent on the Enter itself: the next tick's save, sent after it, is the third.
      const ticked = page.waitForRequest((req) => new URL(req.url()).pathname === "/__shell/invoke/calendar_save");
      await page.check('input[aria-label="Read Kids"]');
      await assertStays(() => saves, 3, ticked, "no save for a name left unchanged");

      const out = join(dirname(fileURLToPath(import.meta.url)), "out");
      mkdirSync(out, { recursive: true });
      await section.screenshot({ path: join(out, "calendars-backend.png") });
      assertEqual(page.problems.filter((p) => p.startsWith("page error")), [], "page errors");
      await page.closeAll();
    } finally {
      await app.stop();
      folder.remove();
    }
  });


  test("backend calendar: the fine print shows for the 1B model only while a calendar is ticked", async (env) => {
    const folder = calendarFolder(exe, "fullAccess");
    const app = await startApp(
      (home) => {
        mkdirSync(join(home, ...MODELS), { recursive: true });
        sparseModel(join(home, ...MODELS, "Llama-3.2-1B-Instruct-Q4_K_M.gguf"));
        const data = join(home, "Library", "Application Support", "Tovrin");
        writeFileSync(join(data, "calendars.json"), JSON.stringify([{ id: "family-1", name: "", enabled: true }]));
      },
      { exe: folder.app, env: { TOVRIN_FAKE_RECORD: folder.record, TOVRIN_FAKE_LOAD_MS: "100", XDG_DATA_HOME: folder.data } },
    );
    try {
      const page = await ready(env, app);
      let asked = 0;
      let answered = 0;
      const isState = (req) => new URL(req.url()).pathname === "/__shell/invoke/calendar_state";
      page.on("request", (req) => (asked += isState(req) ? 1 : 0));
      page.on("requestfinished", (req) => (answered += isState(req) ? 1 : 0));
      await page.click('[data-page-tab="workshop"]');
      await page.click('[data-page-tab="chat"]');
      assertEqual(await line(page), [], "no running model, no fine print");
      assertEqual(asked, 0, "the calendar is not asked without a running model");
      await turnOnChosenModel(page);
      await assertSoon(() => line(page), [NOTE], "the 1B model runs and Family is ticked", 15000);
      assertEqual(asked > 0, true, "asked once the model runs");
      const out = join(dirname(fileURLToPath(import.meta.url)), "out");
      mkdirSync(out, { recursive: true });
      await page.screenshot({ path: join(out, "calendar-line-backend.png") });

      await invoke(page, "calendar_save", { choices: [{ id: "family-1", name: "", enabled: false }] });
      await page.click('[data-page-tab="workshop"]');
      // The chat asks for the calendar again as it shows: its answer, drawn, is what the line follows.
      const allAnswered = () => assertSoon(() => answered === asked, true, "every calendar read answered", 15000);
      await drawn(page);
      await allAnswered();
      const before = asked;
      await page.click('[data-page-tab="chat"]');
      const read = assertSoon(() => asked > before, true, "the chat read the calendar again", 15000).then(allAnswered).then(() => drawn(page));
      await assertStays(() => line(page), [], read, "nothing ticked");
      assertEqual(page.problems.filter((p) => p.startsWith("page error")), [], "page errors");
      await page.closeAll();
    } finally {
      await app.stop();
      folder.remove();
    }
  });
}
