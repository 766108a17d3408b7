// End-to-end steps of Workshop > Diagnostics, the support mails, the memory
// section of Workshop > Engine and the System view's two widgets. The steps
// both hosts share are exported for diagnostics-preview.mjs; the cases
// against the real backend are added by backend.mjs through diagnosticsCases.

import { spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { MODELS, engineFolder } from "./engine-backend.mjs";
import { testFolder } from "./folders.mjs";
import { assert, assertEqual, assertGone, assertSoon, record, test } from "./harness.mjs";

const until = (page, fn, arg, timeout = 20000) => page.waitForFunction(fn, arg, { timeout });
const SHOTS = process.env.E2E_SCREENSHOTS;

/** Page options: the clipboard stands in as a list of what was written. */
export const clipboardInit = () => {
  window.__copied = [];
  Object.defineProperty(navigator, "clipboard", {
    configurable: true,
    value: { writeText: async (t) => void window.__copied.push(t) },
  });
};

export async function shot(page, name) {
  if (!SHOTS) return;
  mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: join(SHOTS, `${name}.png`), fullPage: false });
}

export async function openDiagnostics(page) {
  await page.click('[data-page-tab="workshop"]');
  await page.click('.sidebar [data-section="diagnostics"]');
  await until(page, () => document.querySelector("[data-main] h1")?.textContent === "Diagnostics");
  await until(page, () => /^\d+ to fix · \d+ worth a look · \d+ fine$/.test(document.querySelector("[data-diagnostics-heading]")?.textContent ?? ""));
}

/** The cards as drawn: status, name, label, found, advice. */
export const cards = (page) =>
  page.$$eval("[data-diagnostic-card]", (els) =>
    els.map((el) => ({
      status: el.dataset.diagnosticCard,
      name: el.querySelector("strong").textContent,
      label: el.querySelector(".diag-label").textContent,
      found: el.querySelector(".diag-found").textContent,
      advice: el.querySelector(".diag-advice")?.textContent ?? "",
    })),
  );

/** The heading counts the cards; Copy Report copies them exactly, then reads Copied for a moment. */
export async function headingAndReport(page) {
  const shown = await cards(page);
  assert(shown.length >= 6, `cards: ${JSON.stringify(shown)}`);
  const n = (s) => shown.filter((c) => c.status === s).length;
  assertEqual(await page.textContent("[data-diagnostics-heading]"), `${n("fail")} to fix · ${n("warn")} worth a look · ${n("ok")} fine`);
  const labels = { ok: "Fine", warn: "Worth a look", fail: "Needs fixing" };
  for (const c of shown) assertEqual(c.label, labels[c.status], c.name);
  await assertSoon(() => page.locator('button:text-is("Check Again")').count(), 1);
  // Copied shows for a moment only: the button's words seen on every change of the page.
  const button = await record(page, () =>
    [...document.querySelectorAll("button")].map((b) => b.textContent).find((t) => t === "Copy Report" || t === "Copied") ?? null,
  );
  await page.click('button:text-is("Copy Report")');
  await assertSoon(button, ["Copy Report", "Copied", "Copy Report"], "Copied shows, then Copy Report again", 30000);
  const copied = await page.evaluate(() => window.__copied.at(-1));
  const words = { ok: "OK", warn: "WARN", fail: "FAIL" };
  const lines = copied.split("\n");
  assert(/^Tovrin for Linux diagnostics: \d{4}-\d\d-\d\d \d\d:\d\d$/.test(lines[0]), lines[0]);
  const body = shown.flatMap((c) => [`${words[c.status]}  ${c.name}`, `  ${c.found}`, ...(c.advice ? [`  ${c.advice}`] : []), ""]);
  assertEqual(lines.slice(1), ["", ...body.slice(0, -1)], "the report");
  return shown;
}

/** The suggestion dialog: Open Draft waits for words; the toggle adds the setup lines. */
export async function suggest(page, text, withSetup) {
  await page.click("[data-household-menu]");
  await page.click('[role="menuitem"]:has-text("Suggest a feature")');
  const dialog = page.locator('[role="dialog"]:has-text("Suggest a feature")');
  await dialog.waitFor();
  assertEqual(await dialog.locator('button:text-is("Open Draft")').isDisabled(), true, "blank text");
  await dialog.locator("[data-suggestion-text]").fill(text);
  if (withSetup) await dialog.locator("[data-include-setup]").check();
  const setup = (await dialog.locator(".section-note").textContent()).replace(/^Added to the email: /, "");
  await dialog.locator('button:text-is("Open Draft")').click();
  await dialog.waitFor({ state: "detached" });
  return setup;
}

/** The memory section reads at once and every 2 s; its rows and note. */
export async function memoryPanel(page) {
  await page.click('[data-page-tab="workshop"]');
  await page.click('.sidebar [data-section="engine"]');
  await until(page, () => document.querySelector("[data-memory-line]"));
  const line = await page.textContent("[data-memory-line]");
  assert(/^Memory (use is normal|is getting tight|is very tight|is extremely tight|use could not be read) · [\d.]+ GB of [\d.]+ GB in use \(\d+%\) · /.test(line), line);
  const names = await page.$$eval(".memory-row .memory-name", (els) => els.map((e) => e.textContent));
  assertEqual(names.slice(0, 2), ["Tovrin", "The model"]);
  assert(
    (await page.textContent("[data-memory-panel]")).includes("Read from this computer. Tovrin never closes an app for you."),
    "the closing note",
  );
}

// ------------------------------------------------------------ against the backend

/** A folder first on PATH holding an xdg-open that writes each argument to a record. */
function recordingOpener({ fails = false } = {}) {
  const dir = testFolder("opener-");
  const record = join(dir, "opened.txt");
  writeFileSync(join(dir, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record}'\n${fails ? "exit 3\n" : ""}`);
  chmodSync(join(dir, "xdg-open"), 0o755);
  return { path: `${dir}:${process.env.PATH}`, opened: () => (existsSync(record) ? readFileSync(record, "utf8").split("\n").filter(Boolean) : []) };
}

function mailParts(url) {
  const u = new URL(url);
  return { to: u.pathname, subject: u.searchParams.get("subject"), body: u.searchParams.get("body") };
}

const CATALOG_FILE = "Qwen3-4B-Instruct-2507-Q4_K_M.gguf";

// The page runs on Playwright's test clock (page.clock.install()); calls are
// the commands it sent, in order. A command sent after every other proves
// each one sent before it is on the list.
const STEP_MS = 100;
async function everySent(page, calls) {
  const mark = calls.length;
  await page.evaluate(() => window.__TOVRIN_INTERNALS__.invoke("get_settings", {}));
  await assertSoon(() => calls.slice(mark).some((c) => c.cmd === "get_settings"), true, "the marking command was sent");
}

/** Moves the test clock on `ms` in steps; gives, per command, the test-clock times it was sampled at. */
async function samplesOver(page, calls, ms) {
  const times = {};
  for (let at = STEP_MS; at <= ms; at += STEP_MS) {
    const seen = calls.length;
    await page.clock.runFor(STEP_MS);
    await everySent(page, calls);
    for (const c of calls.slice(seen)) if (c.cmd !== "get_settings") (times[c.cmd] ??= []).push(at);
  }
  return times;
}

/** The page's clock stands still from now on, moved only by samplesOver. */
async function stopTheClock(page) {
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 1000);
}

/**
 * Asserts that `times`, the samples over `ms` of the test clock, came
 * `everyMs` apart: a gap may hold one step more, the step the sample before
 * it was answered in, and so the count one fewer.
 */
function assertEvery(times, everyMs, ms, what) {
  const count = times?.length ?? 0;
  assert(count >= Math.floor(ms / (everyMs + STEP_MS)) && count <= Math.floor(ms / everyMs), `${what}: ${count} samples in ${ms} ms`);
  const gaps = times.slice(1).map((at, i) => at - times[i]);
  assert(gaps.every((g) => g >= everyMs && g <= everyMs + STEP_MS), `${what}: one every ${everyMs} ms: ${gaps.join(", ")}`);
}

export function diagnosticsCases({ exe, startApp, ready }) {
  async function withApp(env, body, { panel = null, opens = true } = {}) {
    const folder = engineFolder(exe);
    const opener = recordingOpener({ fails: !opens });
    const app = await startApp(
      (home) => {
        mkdirSync(join(home, ...MODELS), { recursive: true });
        writeFileSync(join(home, ...MODELS, CATALOG_FILE), "GGUF test model");
      },
      { exe: folder.app, env: { TOVRIN_FAKE_RECORD: folder.record, TOVRIN_FAKE_LOAD_MS: "200", PATH: opener.path } },
    );
    const calls = [];
    try {
      const storage = panel ? { "tovrin-panel-choices": JSON.stringify({ mode: "system", hidden: [], order: [] }) } : undefined;
      const page = await ready(env, app, { init: clipboardInit, storage });
      page.on("request", (r) => {
        const m = /\/__shell\/invoke\/([a-z_]+)$/.exec(new URL(r.url()).pathname);
        if (m) calls.push({ cmd: m[1], at: Date.now() });
      });
      await body(page, app, { opener, calls });
      await page.closeAll();
    } finally {
      await app.stop();
      folder.remove();
    }
  }

  test("backend diagnostics: cards with display titles, the heading and Copy Report's text", async (env) => {
    await withApp(env, async (page) => {
      await page.evaluate((m) => window.__TOVRIN_INTERNALS__.invoke("engine_start", { modelFile: m }), CATALOG_FILE);
      await openDiagnostics(page);
      const shown = await headingAndReport(page);
      const engine = shown.find((c) => c.name === "Engine");
      assertEqual(engine.status, "ok");
      assert(/^Running .+\.$/.test(engine.found) && !engine.found.includes(".gguf"), `a display title in place of the file: ${engine.found}`);
      assertEqual(shown[0].name, "About this computer");
      assertEqual(shown.at(-1).name, "Disk space");
      await shot(page, "diagnostics");
    });
  });

  test("backend diagnostics: Report a bug from the menu and Suggest a feature open mail drafts", async (env) => {
    await withApp(env, async (page, app, { opener }) => {
      await app.ctl("menu", { id: "report-bug" });
      await assertSoon(() => opener.opened().length, 1, "the bug report reached xdg-open");
      const bug = mailParts(opener.opened()[0]);
      assertEqual(bug.subject, "Tovrin for Linux: bug report");
      const lines = bug.body.split("\n");
      assertEqual(lines.slice(0, 7), ["What happened:", "", "", "What you did before:", "", "", "---- Your setup (delete anything you would rather not share) ----"]);
      assert(/^Tovrin for Linux 0\.1\.8 · WebKitGTK [^?]+ · .+ · \S+$/.test(lines[7]), lines[7]);
      assert(/ · \d+ GB$/.test(lines[8]), lines[8]);
      assertEqual(lines[9], "Engine: stopped");
      assertEqual(lines[10], `Models installed: ${CATALOG_FILE}`);
      assert(/^Settings: ctx auto · mcp off · lan off · auto-switch on · theme \S+$/.test(lines[11]), lines[11]);

      await suggest(page, "  A shopping list from the pantry  ", false);
      await assertSoon(() => opener.opened().length, 2);
      const plain = mailParts(opener.opened()[1]);
      assertEqual([plain.subject, plain.body], ["Tovrin for Linux: feature request", "A shopping list from the pantry\n"]);

      const setup = await suggest(page, "Dark mode for the house map", true);
      await assertSoon(() => opener.opened().length, 3);
      const full = mailParts(opener.opened()[2]);
      const [words, gap, head, ...setupLines] = full.body.split("\n");
      assertEqual([words, gap, head], ["Dark mode for the house map", "", "---- my setup (included on purpose) ----"]);
      assertEqual(setupLines.join(" · "), setup, "the setup lines the dialog named");
      assertEqual(setupLines.at(-1), `Models: ${CATALOG_FILE}`);
    });
  });

  test("backend notices: with no mail program Report a Bug names the address to copy; an error with nothing to do stays on its page", async (env) => {
    await withApp(
      env,
      async (page, app, { opener }) => {
        await app.ctl("menu", { id: "report-bug" });
        await assertSoon(() => opener.opened().length, 1, "the draft went to xdg-open");
        const mail = page.locator('.notice:has(.notice-action:text-is("Copy Address"))');
        await mail.waitFor({ timeout: 20000 });
        assertEqual(await mail.locator(".notice-text").textContent(), "Mail app not opened. You can write to support@tovrin.app instead.");
        await mail.locator(".notice-action").click();
        await assertSoon(() => page.evaluate(() => window.__copied), ["support@tovrin.app"], "Copy Address copied the address");

        // Reveal in Finder fails too: its error offers nothing to do, and leaves with the page.
        await page.click('[data-page-tab="workshop"]');
        await page.click('.sidebar [data-section="memory"]');
        await page.click('[data-memory-pane="HOUSE.md"] .memory-file-where button');
        await assertSoon(() => page.locator(".notice.error:not(:has(.notice-action))").count(), 1, "the reveal's error shows", 20000);
        await assertGone(() => page.locator(".notice.error:not(:has(.notice-action))").count(), 0, () => page.click('[data-page-tab="chat"]'), "the reveal's error stayed on its page");
      },
      { opens: false },
    );
  });

  test("backend memory: the Engine section samples every 2 s, stops when closed; Go to app brings an X.app program forward", async (env) => {
    // A program run from inside an app folder, holding enough memory to be among the twelve largest.
    const apps = testFolder("apps-");
    // Named for this run: the process list is the whole machine's, and another run's may be on it.
    const name = `Pantry${randomBytes(3).toString("hex")}`;
    const inner = join(apps, `${name}.app`, "Contents", "MacOS");
    mkdirSync(inner, { recursive: true });
    copyFileSync("/usr/bin/python3", join(inner, "pantry"));
    chmodSync(join(inner, "pantry"), 0o755);
    const child = spawn(join(inner, "pantry"), ["-c", "import time\nb = b'x' * (900 << 20)\nprint('ready', flush=True)\ntime.sleep(120)"], {
      stdio: ["ignore", "pipe", "inherit"],
    });
    await new Promise((ok) => child.stdout.once("data", ok));
    try {
      await withApp(env, async (page, app, { opener, calls }) => {
        await stopTheClock(page);
        await memoryPanel(page);
        const row = page.locator(".memory-row", { has: page.locator(`.memory-name:text-is("${name}")`) });
        await row.waitFor({ timeout: 20000 });
        await shot(page, "memory-panel");
        await row.locator('button:text-is("Go to app")').click();
        await assertSoon(() => opener.opened(), [join(apps, `${name}.app`)], "activate_app handed the bundle to the opener");
        assertEqual(await row.locator("button").getAttribute("title"), `Go to ${name} so you can close it there`);

        assertEvery((await samplesOver(page, calls, 6000)).memory_status, 2000, 6000, "the section");
        await page.click('[data-page-tab="chat"]');
        await page.waitForSelector("[data-memory-panel]", { state: "detached" });
        assertEqual(await samplesOver(page, calls, 3000), {}, "no sample once the section is closed");
      });
    } finally {
      child.kill();
    }
  });

  test("backend System view: both widgets sample while expanded and stop when collapsed or closed", async (env) => {
    await withApp(
      env,
      async (page, app, { calls }) => {
        await stopTheClock(page);
        await app.ctl("menu", { id: "toggle-inspector" });
        await until(page, () => document.querySelector("[data-memory-widget] .widget-legend"));
        await until(page, () => document.querySelector("[data-engine-widget] .widget-graph"));
        assertEqual(await page.textContent("[data-engine-widget] .widget-line"), "The AI is off");
        const legend = await page.$$eval("[data-memory-widget] .widget-legend li span:first-child", (els) => els.map((e) => e.textContent));
        assertEqual(legend, ["Tovrin and the AI", "Other apps", "Free"]);
        assertEqual((await page.textContent("[data-engine-widget] .widget-foot")).startsWith("The graph started when you opened System"), true);
        await shot(page, "system-view");
        // The engine samples every second, the memory every 2 s.
        const both = await samplesOver(page, calls, 4000);
        assertEvery(both.engine_busy, 1000, 4000, "the engine widget");
        assertEvery(both.memory_status, 2000, 4000, "the memory widget");

        // Collapsing the memory widget stops its samples and keeps only the wording.
        await page.click('button[aria-label="Hide Computer memory details"]');
        await page.waitForSelector("[data-memory-widget] .widget-legend", { state: "detached" });
        const collapsed = await samplesOver(page, calls, 3000);
        assertEqual(collapsed.memory_status, undefined, "collapsed memory widget samples nothing");
        assertEvery(collapsed.engine_busy, 1000, 3000, "the engine widget goes on");

        // Closing the inspector stops both.
        await app.ctl("menu", { id: "toggle-inspector" });
        await page.waitForSelector(".inspector", { state: "detached" });
        assertEqual(await samplesOver(page, calls, 3000), {}, "nothing samples once closed");
      },
      { panel: true },
    );
  });
}
