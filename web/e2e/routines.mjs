// End-to-end cases of Workshop > Routines and the sidebar's Routines row
// against the real backend: the test engine beside the application, the
// backend on its test clock and the page on Playwright's clock, both in one
// time zone. The screen's steps are shared with the browser preview's cases
// (routines-preview.mjs).

import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { MODELS, engineFolder } from "./engine-backend.mjs";
import { assert, assertEqual, assertGone, assertSoon, assertStays, record, test } from "./harness.mjs";

export const TZ = "Europe/Berlin";
/** 1 May 2026, 09:00 in Berlin (summer time, UTC+2). */
export const T0 = Date.UTC(2026, 4, 1, 7, 0, 0);
const MINUTE = 60_000;
const HOUR = 60 * MINUTE;

/** The page's options: its time zone, and its clock starting at `start`. */
export const clockOptions = (start = T0) => ({ timezoneId: TZ, prepare: (context) => context.clock.install({ time: start }) });

export const card = (page, id) => page.locator(`[data-routine="${id}"]`);
export const cardLine = (page, id) => card(page, id).locator(".routine-line").textContent();
export const cardNames = (page) => page.$$eval("[data-routine] .routine-name", (els) => els.map((e) => e.textContent));
const rowText = (page) => page.$eval("[data-routines-row]", (el) => el.textContent);

export async function openRoutines(page) {
  await page.click('[data-page-tab="workshop"]');
  await page.click('.sidebar [data-section="routines"]');
  await page.waitForFunction(() => document.querySelector("[data-main] h1")?.textContent === "Routines");
}

/** Fills the open editor and saves it. */
export async function fillEditor(page, { name, prompt, time }) {
  const editor = page.locator("[data-routine-editor]");
  if (name !== undefined) await editor.locator('input[aria-label="Name"]').fill(name);
  if (time !== undefined) await editor.locator('input[type="time"]').fill(time);
  if (prompt !== undefined) await editor.locator('textarea[aria-label="Prompt"]').fill(prompt);
  await editor.locator('button:text-is("Save")').click();
  await page.waitForFunction(() => !document.querySelector("[data-routine-editor]"));
}

const waitFor = (page, fn, arg, timeout = 15000) => page.waitForFunction(fn, arg, { timeout });

/**
 * The editing steps both hosts share: a new routine counted as run at its
 * creation, an edit that keeps the last run and status, a rename that
 * re-sorts the list, and a delete that asks first. `routines()` answers the
 * saved file's list; the list starts with one routine, `first`, that has run.
 */
export async function editingFlow(page, routines, first) {
  await openRoutines(page);
  await assertSoon(() => cardNames(page), [first.name]);
  // A new routine: Save waits for a prompt; the file gains it with its creation time as its last run.
  const made = await page.evaluate(() => Date.now());
  await page.click('button:text-is("+ New Routine")');
  const editor = page.locator("[data-routine-editor]");
  await assertSoon(() => editor.locator('input[aria-label="Name"]').inputValue(), "New routine");
  await assertSoon(() => editor.locator('button:text-is("Save")').isDisabled(), true, "Save waits for a prompt");
  const drawnEditor = assertSoon(() => editor.locator(".routine-tools .fine-print").last().textContent(), "No tools to tick yet.");
  await assertStays(() => editor.locator('button:text-is("Delete")').count(), 0, drawnEditor, "a new routine has no Delete");
  await fillEditor(page, { name: "Zebra walk", prompt: "Remind me to walk the dog.", time: "08:00" });
  let saved = await routines();
  const zebra = saved.find((r) => r.name === "Zebra walk");
  assert(zebra, `the new routine is saved: ${JSON.stringify(saved)}`);
  assert(/^r-[0-9a-z]+$/.test(zebra.id), zebra.id);
  assert(zebra.lastRun >= made && zebra.lastRun < made + MINUTE, `its last run is its creation: ${zebra.lastRun} vs ${made}`);
  assertEqual([zebra.enabled, zebra.cadence, zebra.time, zebra.weekday, zebra.agentId, zebra.lastStatus], [true, "daily", "08:00", 1, null, ""]);
  await assertSoon(() => cardNames(page), [first.name, "Zebra walk"]);
  await assertSoon(() => page.textContent("[data-routines-count]"), `${first.enabled ? 2 : 1} on · 2 total`);

  // An edit keeps what the stored routine says of its last run.
  const before = saved.find((r) => r.id === first.id);
  await card(page, first.id).locator('button:text-is("Edit")').click();
  await fillEditor(page, { prompt: `${first.prompt} Keep it short.` });
  const edited = (await routines()).find((r) => r.id === first.id);
  assertEqual([edited.prompt, edited.lastRun, edited.lastStatus], [`${first.prompt} Keep it short.`, before.lastRun, before.lastStatus]);

  // Renaming the last routine so that it sorts first moves it to the front of the file.
  await card(page, zebra.id).locator('button:text-is("Edit")').click();
  await fillEditor(page, { name: "Aardvark feed" });
  saved = await routines();
  assertEqual(saved.map((r) => r.name), ["Aardvark feed", first.name]);
  await assertSoon(() => cardNames(page), ["Aardvark feed", first.name]);

  // Delete asks first; Cancel keeps the routine.
  await card(page, zebra.id).locator('button:text-is("Edit")').click();
  await page.click('[data-routine-editor] button:text-is("Delete")');
  const dialog = page.locator('[role="alertdialog"]');
  await dialog.waitFor();
  await assertSoon(() => dialog.locator(".dialog-title").textContent(), "Delete this routine?");
  await assertSoon(() => dialog.locator(".dialog-description").textContent(), "Results it already saved stay under Artifacts.");
  await dialog.locator('button:text-is("Cancel")').click();
  await dialog.waitFor({ state: "detached" });
  assertEqual((await routines()).length, 2, "cancelled: nothing deleted");
  await page.click('[data-routine-editor] button:text-is("Delete")');
  await page.click('[role="alertdialog"] button:text-is("Delete Aardvark feed")');
  await page.waitForFunction(() => !document.querySelector("[data-routine-editor]"));
  assertEqual((await routines()).map((r) => r.id), [first.id]);
  await assertSoon(() => cardNames(page), [first.name]);
}

/** Run Now turns the card's status through "routines-changed", and Past Runs lists the run. */
export async function runNowFlow(page, id, { olderRuns = 0 } = {}) {
  await openRoutines(page);
  assert(!(await cardLine(page, id)).includes("Done"), "no status before the run");
  const button = card(page, id).locator('button:text-is("Run Now")');
  await waitFor(page, (sel) => !document.querySelector(sel)?.disabled, `[data-routine="${id}"] .button-row button`);
  const texts = await record(page, (sel) => document.querySelector(sel)?.textContent, `[data-routine="${id}"] .button-row button`);
  await button.click();
  await waitFor(page, (sel) => document.querySelector(sel)?.textContent?.endsWith(" · Done"), `[data-routine="${id}"] .routine-line`);
  // The status comes with "routines-changed", the button back with the run's answer: either may be first.
  await waitFor(page, (sel) => document.querySelector(sel)?.textContent === "Run Now", `[data-routine="${id}"] .button-row button`);
  assert((await texts()).includes("Running…"), "the button says Running… while the run goes");
  await card(page, id).locator('button:text-is("Past Runs")').click();
  const runs = card(page, id).locator("[data-run]");
  await runs.first().waitFor();
  await assertSoon(() => runs.count(), 1 + olderRuns);
  const line = await runs.first().textContent();
  assert(/ · Done · \d+s · run by hand$/.test(line), line);
  await assertGone(() => runs.count(), 0, () => card(page, id).locator('button:text-is("Hide Runs")').click(), "Hide Runs hides the runs");
}

/** The Routines row after routines ran while the household was elsewhere, then opened. */
export async function rowShows(page, text, dot) {
  await waitFor(page, ([t, d]) => {
    const row = document.querySelector("[data-routines-row]");
    return row && row.textContent === t && Boolean(row.querySelector(".routines-dot")) === d;
  }, [text, dot]);
}

export async function openingClears(page) {
  await page.click("[data-routines-row]");
  await page.waitForFunction(() => document.querySelector("[data-main] h1")?.textContent === "Routines");
  await page.click('[data-page-tab="chat"]');
  await rowShows(page, "Routines", false);
}

// ------------------------------------------------------------------ the real backend

const ROUTINES = "Routines/routines.json";
/** An SDK tool server over stdio whose low-risk tools are "note" and "tidy". */
export const HINTS_PEER = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "tests", "mcp-peers", "hints-server.mjs");

/** mcp.json holding the hints peer as "hints". */
export function writeHintsServer(home) {
  mkdirSync(join(home, "Tovrin"), { recursive: true });
  writeFileSync(join(home, "Tovrin", "mcp.json"), JSON.stringify({ mcpServers: { hints: { command: process.execPath, args: [HINTS_PEER] } } }));
}

/** Approves every waiting entry as the Tools page would, then starts the servers. */
export async function approveAndStart(invoke, page) {
  for (const w of await invoke(page, "mcp_waiting")) await invoke(page, "mcp_allow", { name: w.name, fingerprint: w.fingerprint });
  return invoke(page, "mcp_tools");
}

function writeRoutines(home, routines) {
  mkdirSync(join(home, "Tovrin", "Routines"), { recursive: true });
  writeFileSync(join(home, "Tovrin", ROUTINES), JSON.stringify({ routines }, null, 2));
}

const daily = (id, name, prompt, extra = {}) => ({
  id,
  name,
  enabled: true,
  cadence: "daily",
  time: "08:00",
  weekday: 1,
  agentId: null,
  prompt,
  lastRun: T0 - HOUR,
  lastStatus: "",
  ...extra,
});

export function routinesCases({ exe, startApp, ready, setupPage, toHelpStep, setupEnds }) {
  const invoke = (page, cmd, args = {}) => page.evaluate(([c, a]) => window.__TOVRIN_INTERNALS__.invoke(c, a), [cmd, args]);
  const readJson = (app, rel) => JSON.parse(readFileSync(join(app.home, "Tovrin", rel), "utf8"));
  const history = async (page, id) => invoke(page, "routine_history", { id });

  /** The application on the test clock at T0 with the test engine on; `body(page, app)`. */
  async function withRoutinesApp(env, prepare, body, extraEnv = {}) {
    const folder = engineFolder(exe);
    const script = join(folder.root, "script.json");
    writeFileSync(
      script,
      JSON.stringify([
        { match: "please fail now", status: 500, error: { error: { code: 500, message: "the model crashed" } } },
        { content: "All done." },
      ]),
    );
    const app = await startApp(
      (home) => {
        mkdirSync(join(home, ...MODELS), { recursive: true });
        writeFileSync(join(home, ...MODELS, "tiny-chat-Q4_K_M.gguf"), "GGUF test model");
        prepare(home);
      },
      {
        exe: folder.app,
        env: { TZ, TOVRIN_TEST_CLOCK_MS: String(T0), TOVRIN_FAKE_SCRIPT: script, TOVRIN_FAKE_REPLY_DELAY_MS: "300", ...extraEnv },
      },
    );
    try {
      const page = await ready(env, app, clockOptions());
      // A day on the test clock would unload the idle engine before the routines run.
      const settings = await invoke(page, "get_settings");
      await invoke(page, "save_settings", { new: { ...settings, idle_unload_minutes: 0 } });
      await page.click("[data-engine-button]");
      await page.click('[data-model-item="tiny-chat-Q4_K_M.gguf"]');
      await waitFor(page, () => document.querySelector("[data-engine-button] .engine-text")?.textContent === "On · Tiny Chat");
      await body(page, app);
      assertEqual(page.problems.filter((p) => p.startsWith("page error")), [], "page errors");
      await page.closeAll();
    } finally {
      await app.stop();
      folder.remove();
    }
  }

  test("routines: a routine saved at 09:00 for 08:00 first runs at 08:00 the next day; edit, rename and delete", async (env) => {
    // Off, so that only the new routine runs.
    const first = daily("r-bins", "Bins reminder", "Which bins go out this week?", { enabled: false, lastRun: T0 - 2 * HOUR, lastStatus: "ok" });
    await withRoutinesApp(env, (home) => writeRoutines(home, [first]), async (page, app) => {
      await editingFlow(page, async () => readJson(app, ROUTINES).routines, first);
      // A new routine made now at 09:00 for 08:00 has its first run tomorrow at 08:00.
      await page.click('button:text-is("+ New Routine")');
      await fillEditor(page, { name: "Morning check", prompt: "What is on today?", time: "08:00" });
      const made = readJson(app, ROUTINES).routines.find((r) => r.name === "Morning check");
      await app.ctl("clock", { set_ms: T0 + 23 * HOUR - MINUTE });
      // The scheduler woke on the new time, looked and slept again: had it run, the run would be in.
      const looked = assertSoon(async () => (await app.ctl("clock", {})).settled, true, "the scheduler slept again");
      await assertStays(() => history(page, made.id), [], looked, "not run at 07:59 the next day");
      assertEqual(readJson(app, ROUTINES).routines.find((r) => r.id === made.id).lastRun, made.lastRun);
      await app.ctl("clock", { set_ms: T0 + 23 * HOUR + 30_000 });
      await waitFor(page, (id) => document.querySelector(`[data-routine="${id}"] .routine-line`)?.textContent?.endsWith(" · Done"), made.id);
      const runs = await history(page, made.id);
      assertEqual(runs.map((r) => [r.startedMs, r.ok, r.trigger]), [[T0 + 23 * HOUR + 30_000, true, "schedule"]]);
      const stored = readJson(app, ROUTINES).routines.find((r) => r.id === made.id);
      assertEqual([stored.lastRun, stored.lastStatus], [T0 + 23 * HOUR + 30_000, "ok"]);
      await assertSoon(async () => (await cardLine(page, made.id)).startsWith("Every day at 08:00 · no staff member · last run "), true, await cardLine(page, made.id));
    });
  });

  test("routines: what is typed while a save is on its way stays in the open editor, marked unsaved, and the next Save writes it", async (env) => {
    await withRoutinesApp(env, () => undefined, async (page, app) => {
      await openRoutines(page);
      await page.click('button:text-is("+ New Routine")');
      const editor = page.locator("[data-routine-editor]");
      const prompt = editor.locator('textarea[aria-label="Prompt"]');
      await editor.locator('input[aria-label="Name"]').fill("Morning note");
      await prompt.fill("Write the day's plan");
      // A second press on + New Routine keeps the new routine being written.
      await page.click('button:text-is("+ New Routine")');
      assertEqual(await editor.locator('input[aria-label="Name"]').inputValue(), "Morning note");
      // The routines file's write is held until the typing after Save is in.
      let reached;
      let release;
      const held = new Promise((done) => (reached = done));
      const gate = new Promise((done) => (release = done));
      await page.route(
        (url) => url.pathname === "/__shell/invoke/tovrin_write_text",
        async (route) => {
          if (!route.request().postData()?.includes("Routines/routines.json")) return route.fallback();
          const answer = await route.fetch({ timeout: 60000 });
          reached();
          await gate;
          await route.fulfill({ response: answer });
        },
        { times: 1 },
      );
      await editor.locator('button:text-is("Save")').click();
      await held;
      await prompt.press("End");
      await prompt.pressSequentially(" in three lines.");
      release();
      await waitFor(page, () => document.querySelector("[data-routine-editor] [role=status]")?.textContent === "Changed, not saved yet.");
      assertEqual(await prompt.inputValue(), "Write the day's plan in three lines.");
      const saved = () => readJson(app, ROUTINES).routines.filter((r) => r.name === "Morning note").map((r) => r.prompt);
      assertEqual(saved(), ["Write the day's plan"]);
      await editor.locator('button:text-is("Save")').click();
      await waitFor(page, () => !document.querySelector("[data-routine-editor]"));
      assertEqual(saved(), ["Write the day's plan in three lines."]);
    });
  });

  test("routines: Run Now turns the card's status, and Past Runs lists the run", async (env) => {
    const r = daily("r-bins", "Bins reminder", "Which bins go out this week?", { lastRun: T0 - 10 * MINUTE });
    await withRoutinesApp(env, (home) => writeRoutines(home, [r]), async (page) => {
      await runNowFlow(page, r.id);
      // A run by hand is a chat turn that answers while the AI is on: its output file is saved.
      const [run] = await history(page, r.id);
      assertEqual([run.ok, run.status, run.trigger], [true, "ok", "manual"]);
      assert(/^Routines\/output\/r-bins\/2026-05-01-09\d\d\.md$/.test(run.output), run.output);
    });
  });

  test("routines: a failed run shows on the sidebar row, without the dot, until the screen is opened", async (env) => {
    const routines = [
      daily("r-a", "Bins reminder", "Which bins go out this week?"),
      daily("r-b", "Broken one", "please fail now"),
      daily("r-c", "Plant check", "What needs watering?"),
    ];
    await withRoutinesApp(env, (home) => writeRoutines(home, routines), async (page, app) => {
      await rowShows(page, "Routines", false);
      // Tomorrow at 08:00 all three are due; one runs at each tick.
      let at = T0 + 23 * HOUR;
      for (const r of routines) {
        // The scheduler sleeps a minute on the clock after each run; a move
        // made before that sleep began wakes no one, so another follows.
        for (let tries = 0; tries < 5 && (await history(page, r.id)).length === 0; tries += 1) {
          at += 2 * MINUTE;
          await app.ctl("clock", { set_ms: at });
          await assertSoon(async () => (await app.ctl("clock", {})).settled, true, `the scheduler slept again after ${r.name}'s tick`, 20000);
        }
        assertEqual((await history(page, r.id)).length, 1, `${r.name} ran once`);
      }
      const statuses = readJson(app, ROUTINES).routines.map((r) => r.lastStatus);
      assertEqual(statuses.map((s) => s.startsWith("failed: ")), [false, true, false], JSON.stringify(statuses));
      await rowShows(page, "RoutinesBroken one could not run", false);
      // The household opens the screen after the runs, on the same clock.
      await page.clock.setSystemTime(at + MINUTE);
      await openingClears(page);
    });
  });

  test("routines: the editor lists a running server's low-risk tools; a tick allows one, an untick stops it", async (env) => {
    const r = daily("r-bins", "Bins reminder", "Which bins go out this week?");
    const app = await startApp((home) => {
      writeRoutines(home, [r]);
      writeHintsServer(home);
    });
    try {
      const page = await ready(env, app);
      const tools = await approveAndStart(invoke, page);
      assertEqual(tools.map((t) => t.name), ["fetch", "note", "peek", "tidy", "vague", "wipe"]);
      await openRoutines(page);
      const editor = page.locator("[data-routine-editor]");
      const toolLabels = () => editor.locator(".routine-tool").allTextContents();
      const noteBox = editor.locator('.routine-tool:has-text("note from hints") input');
      await card(page, r.id).locator('button:text-is("Edit")').click();
      await assertSoon(async () => (await toolLabels()).map((t) => t.trim()), ["note from hints", "tidy from hints"]);
      await noteBox.check();
      await editor.locator('button:text-is("Save")').click();
      await assertSoon(async () => (await invoke(page, "routine_tools", { id: r.id })).map((a) => [a.server, a.tool, a.routine]), [["hints", "note", r.id]]);
      await page.waitForFunction(() => !document.querySelector("[data-routine-editor]"));

      await card(page, r.id).locator('button:text-is("Edit")').click();
      await assertSoon(() => noteBox.isChecked(), true, "the allowed tool shows ticked");
      await assertGone(() => invoke(page, "routine_tools", { id: r.id }), [], async () => {
        await noteBox.uncheck();
        await editor.locator('button:text-is("Save")').click();
      }, "the untick stops the tool");
      assertEqual(page.problems.filter((p) => p.startsWith("page error")), [], "page errors");
      await page.closeAll();
    } finally {
      await app.stop();
    }
  });

  test("routines: a file of 1,000 routines past the editor's cut shows whole, and adding one keeps all 1,001", async (env) => {
    // Each is next due a day from now, so the scheduler leaves the file alone.
    const now = Date.now();
    const hourAgo = new Date(now - HOUR);
    const time = `${String(hourAgo.getHours()).padStart(2, "0")}:${String(hourAgo.getMinutes()).padStart(2, "0")}`;
    const many = Array.from({ length: 1000 }, (_, i) =>
      daily(`r-${i}`, `Routine ${String(i).padStart(4, "0")}`, `Look over the house's list number ${i} and say what is due. `.repeat(4), {
        enabled: i % 4 !== 0,
        time,
        lastRun: now,
      }),
    );
    const app = await startApp((home) => writeRoutines(home, many));
    try {
      const bytes = readFileSync(join(app.home, "Tovrin", ROUTINES)).length;
      assert(bytes > 400_000, `the file is past the editor's cut: ${bytes} bytes`);
      const page = await ready(env, app);
      await openRoutines(page);
      await assertSoon(() => page.textContent("[data-routines-count]"), "750 on · 1000 total");
      await page.click('button:text-is("+ New Routine")');
      await fillEditor(page, { name: "Zebra walk", prompt: "Remind me to walk the dog.", time: "08:00" });
      const saved = readJson(app, ROUTINES).routines;
      assertEqual(saved.length, 1001);
      assertEqual(saved.filter((r) => r.id.startsWith("r-") && many.some((m) => m.id === r.id)).length, 1000, "every routine kept");
      assert(saved.some((r) => r.name === "Zebra walk"), "the new routine is saved");
      await assertSoon(() => page.textContent("[data-routines-count]"), "751 on · 1001 total");
      assertEqual(page.problems.filter((p) => p.startsWith("page error")), [], "page errors");
      await page.closeAll();
    } finally {
      await app.stop();
    }
  });

  test("routines: setup with meals and both switches adds brain-tidy and meal-plan, and again adds nothing", async (env) => {
    const app = await startApp();
    try {
      for (let round = 0; round < 2; round += 1) {
        const page = await setupPage(env, app);
        await toHelpStep(page, { name: "Sam", areas: ["meals"], tidy: true });
        await page.click('button:text-is("Next")');
        await page.waitForSelector('[data-setup="bring"]');
        await page.click('button:text-is("Open Your Folders")');
        await setupEnds(page);
        const routines = readJson(app, ROUTINES).routines;
        assertEqual(routines.map((r) => [r.id, r.agentId, r.cadence, r.weekday, r.time]), [
          ["brain-tidy", "archivist", "weekly", 0, "20:00"],
          ["meal-plan", "home-chef", "weekly", 1, "08:00"],
        ]);
        if (round === 0) {
          app.firstRoutines = routines;
          // Setup shows again when its profile is gone.
          await page.closeAll();
          writeFileSync(join(app.home, "Tovrin", "Household", "profile.json"), "null");
        } else {
          assertEqual(routines, app.firstRoutines, "the second setup changed nothing");
          await page.closeAll();
        }
      }
    } finally {
      await app.stop();
    }
  });
}
