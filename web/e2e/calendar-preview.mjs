// Calendar access in the browser preview: the Calendars section on the Tools
// page (the button that asks, the demo accounts, ticks, names and the status
// line), and the fine print under the chat: shown for a running model with a
// tools note while the calendar is in use, asked again when the page changes,
// and absent for a model without a note.

import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { assert, assertEqual, assertGone, assertSoon, openPage, test } from "./harness.mjs";

const NOTE = "Llama 3.2 Tiny can misread your calendar. Qwen 3 Small is better with tools.";
const backend = (page, cmd, args = {}) => page.evaluate(([c, a]) => window.__tovrinPreview.call(c, a), [cmd, args]);
const line = (page) => page.$$eval("[data-calendar-line]", (els) => els.map((e) => e.textContent));

async function ready(env, path) {
  const page = await openPage(env.browser, env.url + path);
  await page.waitForSelector("[data-main]");
  await page.waitForFunction(() => !document.querySelector("[data-splash]"), null, { timeout: 15000 });
  await page.click('[data-setup="welcome"] button:text-is("Skip setup")');
  await page.waitForFunction(() => !document.querySelector("[data-setup]"));
  return page;
}

async function toWorkshopAndBack(page) {
  await page.click('[data-page-tab="workshop"]');
  await page.click('[data-page-tab="chat"]');
}

test("preview calendar: the fine print shows while the calendar is in use with a model that has a tools note", async (env) => {
  const page = await ready(env, "/?mockTinyTools=1");
  await assertSoon(() => line(page), [NOTE], "full access with one calendar chosen");
  const out = join(env.dist, "..", "e2e", "out");
  mkdirSync(out, { recursive: true });
  await page.screenshot({ path: join(out, "calendar-line.png") });

  await assertGone(() => line(page), [], async () => {
    await backend(page, "calendar_save", { choices: [{ id: "demo-family", name: "", enabled: false }] });
    await toWorkshopAndBack(page);
  }, "no calendar ticked and the tool servers off");

  await backend(page, "calendar_save", { choices: [{ id: "demo-school", name: "", enabled: true }] });
  await toWorkshopAndBack(page);
  await assertSoon(() => line(page), [NOTE], "another calendar ticked");
  assertEqual(page.problems, []);
  await page.closeAll();
});

test("preview calendar: no fine print for a model without a tools note", async (env) => {
  const page = await ready(env, "/");
  await backend(page, "calendar_request");
  await backend(page, "calendar_save", { choices: [{ id: "demo-family", name: "", enabled: true }] });
  await toWorkshopAndBack(page);
  await page.waitForSelector("#message-box");
  assertEqual(await line(page), []);
  await page.closeAll();
});

test("preview calendar: the Calendars section asks, lists the demo accounts, and saves ticks and names", async (env) => {
  const page = await ready(env, "/");
  await page.click('[data-page-tab="workshop"]');
  await page.click('.sidebar [data-section="tools"]');
  await page.waitForSelector('[data-calendars] [data-calendar-access="notDetermined"]', { timeout: 15000 });
  const order = await page.$$eval("[data-main] h2", (els) => els.map((e) => e.textContent));
  assertEqual(order.slice(0, 2), ["Calendars", "Ready-made tools"], "the section sits before the ready-made tools");
  await page.click('[data-calendars] button:text-is("Let Tovrin Read Calendars")');
  await page.waitForSelector('[data-calendars] [data-calendar-access="fullAccess"]');
  const groups = await page.$$eval("[data-calendars] [data-calendar-account]", (els) =>
    els.map((g) => [g.querySelector("h3").textContent, [...g.querySelectorAll(".calendar-title")].map((t) => t.textContent)]),
  );
  assertEqual(groups, [
    ["iCloud", ["Family", "School"]],
    ["work.example", ["Work"]],
    ["On this computer", ["Birthdays"]],
  ]);
  const status = () => page.textContent("[data-calendars] .calendar-status");
  const stored = () => backend(page, "calendar_state").then((s) => s.choices);
  await page.check('input[aria-label="Read School"]');
  await assertSoon(status, "Saved.");
  assertEqual((await stored()).find((c) => c.id === "demo-school")?.enabled, true);
  const name = page.locator('input[aria-label="Name for School"]');
  await name.fill("Sam's school");
  assertEqual(await status(), "A name is saved when you leave its box.");
  await name.press("Enter");
  await assertSoon(status, "Saved.");
  assertEqual((await stored()).find((c) => c.id === "demo-school")?.name, "Sam's school");
  const out = join(env.dist, "..", "e2e", "out");
  mkdirSync(out, { recursive: true });
  await page.locator("[data-calendars]").screenshot({ path: join(out, "calendars-preview.png") });
  assert(page.problems.length === 0, JSON.stringify(page.problems));
  await page.closeAll();
});
