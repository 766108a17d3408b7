// End-to-end cases of the page's frame against the real backend: a page save
// over what the backend changed meanwhile, a notice raised while the terms
// notice holds the window, where the focus goes when the pressed control
// goes away or runs, and the words the page says of this computer.

import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { calendarFolder } from "./calendar-backend.mjs";
import { engineFolder, MODELS } from "./engine-backend.mjs";
import { fakeLan, openDevices } from "./devices-backend.mjs";
import { toTools, writeMcp } from "./tools.mjs";
import { assert, assertEqual, assertGone, assertSoon, openPage, record, test } from "./harness.mjs";

const DATA = ["Library", "Application Support", "Tovrin"];
const PEERS = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "tests", "mcp-peers");
const ECHO = join(PEERS, "echo-server.mjs");
// 2026-12-16 10:00 UTC: daily reports are still live, so older terms get their notice.
const CLOCK_MS = 1_797_415_200_000;

const readSettings = (app) => JSON.parse(readFileSync(join(app.home, ...DATA, "settings.json"), "utf8"));

/** A household past setup, so the page opens on the chat. */
function skippedSetup(home) {
  const household = join(home, "Tovrin", "Household");
  mkdirSync(household, { recursive: true });
  writeFileSync(join(household, "profile.json"), JSON.stringify({ done: true, skipped: true, focus: [], home: null, created: 0, start: null }));
}

/** Run in the page: what has the focus, by its label or text, or "the page's start" when nothing has. */
const focusName = () => {
  const at = document.activeElement;
  return !at || at === document.body ? "the page's start" : (at.getAttribute("aria-label") ?? at.textContent.trim());
};
const focused = (page) => page.evaluate(focusName);

/** Presses `locator` from the keyboard, as a household without a pointer does. */
async function press(locator) {
  await locator.focus();
  await locator.page().keyboard.press("Enter");
}

export function frameBackendCases({ startApp, ready, exe }) {
  test("frame: a page save sends its own change over what the backend set since the page loaded", async (env) => {
    const app = await startApp();
    try {
      // The page reads the settings at start; skipping setup asks for the key notice,
      // which marks it shown in the backend behind the page's copy.
      const page = await ready(env, app);
      await assertSoon(() => readSettings(app).engine_key_notice_done, true, "the backend marks the key notice shown", 15000);
      await toTools(page);
      await page.check('label:has-text("Let the AI use tools") input');
      await page.click('[data-tool-settings] button:text-is("Save Changes")');
      await assertSoon(() => page.textContent("[data-tool-settings] .save-note"), "Saved", "the tools saved", 15000);
      assertEqual([readSettings(app).mcp_enabled, readSettings(app).engine_key_notice_done], [true, true], "tools on, the notice still shown");
      // The look saves on its own path.
      await page.click('.sidebar [data-section="appearance"]');
      await page.click('[data-theme-card="light"]');
      await assertSoon(() => readSettings(app).theme, "light");
      assertEqual([readSettings(app).mcp_enabled, readSettings(app).engine_key_notice_done], [true, true], "after the look");
      await page.closeAll();
    } finally {
      await app.stop();
    }
  });

  test("frame: a look picked while the settings are being read, and another page's change, are both kept", async (env) => {
    const app = await startApp();
    try {
      const page = await ready(env, app);
      const other = await openPage(env.browser, `${app.base}/#key=${app.key}`);
      await page.click('[data-page-tab="workshop"]');
      await page.click('.sidebar [data-section="appearance"]');
      await toTools(other);
      // From here every settings read of the first page answers only when
      // the test lets it, and answers what the backend held when it was asked.
      let release;
      const held = new Promise((done) => (release = done));
      await page.route("**/__shell/invoke/get_settings", async (route) => {
        const response = await route.fetch();
        await held;
        await route.fulfill({ response });
      });
      await page.click('[data-theme-card="light"]');
      await other.check('label:has-text("Let the AI use tools") input');
      await other.click('[data-tool-settings] button:text-is("Save Changes")');
      await assertSoon(() => other.textContent("[data-tool-settings] .save-note"), "Saved", "the other window's tools saved", 15000);
      await assertSoon(() => readSettings(app).theme, "light", "the look is saved without waiting for a read", 15000);
      release();
      await page.unroute("**/__shell/invoke/get_settings");
      await assertSoon(() => [readSettings(app).theme, readSettings(app).mcp_enabled], ["light", true], "both changes kept", 15000);
      await other.closeAll();
      await page.closeAll();
    } finally {
      await app.stop();
    }
  });

  test("frame: a notice raised while the terms notice holds the window waits under it until it is answered", async (env) => {
    const folder = engineFolder(exe);
    const app = await startApp(
      (home) => {
        skippedSetup(home);
        mkdirSync(join(home, ...MODELS), { recursive: true });
        writeFileSync(join(home, ...MODELS, "tiny-chat-Q4_K_M.gguf"), "GGUF test model");
        writeFileSync(join(home, ...DATA, "resume-after-update.json"), JSON.stringify({ model: "tiny-chat-Q4_K_M.gguf", at_ms: CLOCK_MS }));
        writeFileSync(
          join(home, ...DATA, "beta-first-run.json"),
          JSON.stringify({ accepted: "2026-01-05", app_version: "0.0.9", delivery: "manual", terms: 3, choice: null, send_since: null }),
        );
      },
      {
        exe: folder.app,
        beta: false,
        // Older terms get their notice while reports have somewhere to go; nothing is sent before an answer.
        env: {
          TOVRIN_TEST_CLOCK_MS: String(CLOCK_MS),
          TOVRIN_TEST_REPORT_ENDPOINT: "http://127.0.0.1:9/",
          TOVRIN_FAKE_RECORD: folder.record,
          TOVRIN_FAKE_START_FAIL: "other",
        },
      },
    );
    try {
      const page = await openPage(env.browser, `${app.base}/#key=${app.key}`);
      await page.waitForSelector('[data-beta-question="terms"]', { timeout: 30000 });
      const notice = '[data-notice-id]:has-text("The AI is off after the update.")';
      await page.waitForSelector(notice, { state: "attached", timeout: 20000 });
      const action = `${notice} .notice-action`;
      assertEqual(await page.textContent(action), "Turn On Tiny Chat");
      // What a press there reaches: the terms notice, never the notice's button.
      const hit = (selector) =>
        page.$eval(selector, (el) => {
          const r = el.getBoundingClientRect();
          const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          return top === el || el.contains(top) ? "the notice" : top?.closest("[data-beta-question]") ? "the terms notice" : "something else";
        });
      assertEqual(await hit(action), "the terms notice", "under the terms notice");
      await page.focus(action).catch(() => undefined);
      assertEqual(await page.evaluate(() => document.activeElement?.closest("[data-notice-id]") ?? null), null, "out of the keyboard's reach");
      const starts = () =>
        existsSync(folder.record) ? readFileSync(folder.record, "utf8").split("\n").filter((l) => l !== "" && JSON.parse(l).kind === "start").length : 0;
      const before = starts();

      await page.click('[data-beta-question] [data-answer="keep"]');
      await page.waitForFunction(() => !document.querySelector("[data-beta-question]"), null, { timeout: 15000 });
      await assertSoon(() => hit(action), "the notice", "the notice in reach once answered");
      assertEqual(starts(), before, "no start while the terms notice held the window");
      await page.click(action);
      await assertSoon(starts, before + 1, "Turn On starts the engine", 15000);
      await page.closeAll();
    } finally {
      await app.stop();
      folder.remove();
    }
  });

  test("frame: the focus moves on from Allow It and the ready-made Turn Off, and stays on Test Tools while it runs", async (env) => {
    const app = await startApp(
      (home) =>
        writeMcp(home, {
          "echo-a": { command: process.execPath, args: [ECHO, "stdio"] },
          "echo-b": { command: process.execPath, args: [ECHO, "stdio"] },
          "home-assistant": { url: "http://127.0.0.1:9/api/mcp" },
        }),
      { env: { DBUS_SESSION_BUS_ADDRESS: "", XDG_RUNTIME_DIR: "" } },
    );
    try {
      const page = await ready(env, app);
      await toTools(page);
      await page.waitForSelector('[data-waiting="echo-b"]', { timeout: 30000 });
      // Each card allowed goes: the focus moves on to the next one waiting, then to testing the tools.
      const waiting = await page.$$eval("[data-waiting]", (els) => els.map((e) => e.getAttribute("data-waiting")));
      await page.locator(`[data-waiting="${waiting[0]}"] button:text-is("Allow It")`).focus();
      for (const [i, name] of waiting.entries()) {
        await page.keyboard.press("Enter");
        await page.waitForFunction((n) => !document.querySelector(`[data-waiting="${n}"]`), name, { timeout: 15000 });
        const next = waiting[i + 1];
        const on = () => page.evaluate(() => document.activeElement?.closest("[data-waiting]")?.getAttribute("data-waiting") ?? document.activeElement?.textContent);
        await assertSoon(on, next ?? "Test Tools", `after allowing ${name}`);
      }
      // Test Tools keeps the focus while it runs, and after.
      const seen = await record(page, focusName);
      await page.keyboard.press("Enter");
      await assertSoon(async () => (await seen()).join(" > "), "Test Tools > Testing… > Test Tools", "the focus through the test", 60000);

      // Turn Off goes with the entry it turned off: on to the card's Remove.
      const ha = page.locator('[data-preset="home-assistant"]');
      await press(ha.locator('button:text-is("Turn Off")'));
      await assertSoon(() => ha.locator("button").allTextContents(), ["Remove and Forget Token"], "Turn Off went", 15000);
      await assertSoon(() => focused(page), "Remove and Forget Token");
      // Remove succeeds (no password store here holds a token) and the card
      // goes, as Home Assistant is not in this version: a frame or more
      // later the focus moves on to the section's heading, never staying at
      // the page's start.
      await assertGone(() => ha.count(), 0, () => page.keyboard.press("Enter"), "Remove ran and the card went", 15000);
      await assertSoon(() => focused(page), "Ready-made tools", "the focus after Remove");
      await page.closeAll();
    } finally {
      await app.stop();
    }
  });

  test("frame: the focus goes to the first calendar after Let Tovrin Read Calendars, and stays on Scan My Network", async (env) => {
    const folder = calendarFolder(exe, "notDetermined");
    const app = await startApp(() => {}, { exe: folder.app, env: { XDG_DATA_HOME: folder.data, TOVRIN_TEST_LAN: fakeLan() } });
    try {
      const page = await ready(env, app);
      await toTools(page);
      // Before access is given, the note names the folder the calendars are read from.
      const note = await page.textContent("[data-calendars] .page-sub");
      assert(note.includes("The calendars here are the .ics files in Tovrin's calendar folder, ~/.local/share/tovrin-calendar: "), note);
      await press(page.locator('[data-calendars] button:text-is("Let Tovrin Read Calendars")'));
      await page.waitForSelector('[data-calendars] [data-calendar-access="fullAccess"]', { timeout: 15000 });
      await assertSoon(() => page.evaluate(() => document.activeElement === document.querySelector('[data-calendars] input[type="checkbox"]')), true, "the first tick box");

      await openDevices(page);
      // The scan keeps the focus while it runs, and after.
      const scan = page.locator('button:text-is("Scan My Network")');
      await scan.focus();
      const seen = await record(page, focusName);
      await page.keyboard.press("Enter");
      await assertSoon(async () => (await seen()).join(" > "), "Scan My Network > Scanning… > Scan Again", "the focus through the scan", 60000);
      await page.closeAll();
    } finally {
      await app.stop();
      folder.remove();
    }
  });

  test("frame: the household menu says Tovrin for Linux; with no update feed the automatic check shows off", async (env) => {
    const app = await startApp();
    try {
      const page = await ready(env, app);
      await page.click("[data-household-menu]");
      await assertSoon(async () => /^Tovrin for Linux \d+\.\d+\.\d+$/.test((await page.textContent(".menu-version")).trim()), true, "the version line");
      await page.keyboard.press("Escape");
      await page.click('[data-page-tab="workshop"]');
      await page.click('.sidebar [data-section="general"]');
      const box = page.locator('[data-updates] label:has-text("Check for updates automatically") input');
      await box.waitFor();
      assertEqual([await box.isChecked(), await box.isDisabled()], [false, true]);
      assert((await page.textContent("[data-updates-text]")).startsWith("This build never checks for updates."), "the off sentence");
      await page.closeAll();
    } finally {
      await app.stop();
    }
  });
}
