// End-to-end cases of the page against the real backend: the built
// application on the loopback host (TOVRIN_DESKTOP names its executable),
// with a temporary HOME, driven in headless Chromium and through the
// host's control channel.

import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join, relative } from "node:path";
import { addEngineCases } from "./engine-backend.mjs";
import { ready, startApp as startWith } from "./app.mjs";
import { assert, assertEqual, assertGone, assertSoon, launchBrowser, openPage, runAll, test } from "./harness.mjs";
import { staffCases } from "./staff.mjs";
import { chatBackendCases } from "./chat-backend.mjs";
import { calendarBackendCases } from "./calendar-backend.mjs";
import { routinesCases } from "./routines.mjs";
import { filingCases } from "./filing.mjs";
import { filesCases } from "./files.mjs";
import { consoleCases } from "./console.mjs";
import { memoryCases } from "./memory.mjs";
import { pageBackendCases } from "./page-backend.mjs";
import { frameBackendCases } from "./frame-backend.mjs";
import { houseBackendCases } from "./house-backend.mjs";
import { housePageBackendCases } from "./house-page-backend.mjs";
import { diagnosticsCases } from "./diagnostics.mjs";
import { toolsCases } from "./tools.mjs";
import { chatApprovalsCases } from "./chat-approvals-backend.mjs";
import { houseStageCases } from "./house.mjs";
import { houseEditorStageCases } from "./house-editor.mjs";
import { houseExportBackendCases } from "./house-export.mjs";
import { devicesBackendCases } from "./devices-backend.mjs";
import { updatesCases } from "./updates-backend.mjs";
import { houseBuilderCases } from "./house-builder.mjs";
import { betaBackendCases } from "./beta-backend.mjs";

const exe = process.env.TOVRIN_DESKTOP;
if (!exe) {
  console.error("TOVRIN_DESKTOP must name the built tovrin-desktop");
  console.log("0 passed, 1 failed");
  process.exit(1);
}

const startApp = (prepare, options) => startWith(exe, prepare, options);

const title = (page) => page.$eval("[data-main] h1", (el) => el.textContent);

test("inside the application the page runs on the native bridge", async (env) => {
  const app = await startApp();
  try {
    const page = await ready(env, app);
    await assertSoon(() => page.evaluate(() => document.documentElement.hasAttribute("data-native")), true, "data-native is set");
    const settings = await page.evaluate(() => window.__TOVRIN_INTERNALS__.invoke("get_settings", {}));
    assert(/^[0-9a-f]{32}$/.test(settings.api_key), `a fresh engine key, got ${settings.api_key}`);
    const refused = await page.evaluate(() => window.__TOVRIN_INTERNALS__.invoke("Chat", {}).catch((e) => e));
    assertEqual(refused, "Command Chat not found");
    // Commands of screens still to come answer "not found"; the page itself
    // must run without errors.
    assertEqual(page.problems.filter((p) => p.startsWith("page error")), [], "page errors");
    await page.closeAll();
  } finally {
    await app.stop();
  }
});

test("a menu choice raised through the control channel drives the page", async (env) => {
  const app = await startApp();
  try {
    const page = await ready(env, app);
    await assertSoon(() => title(page), "New chat");
    await app.ctl("menu", { id: "page-workshop" });
    await page.waitForFunction(() => document.querySelector("[data-main] h1")?.textContent === "Models");
    await app.ctl("menu", { id: "help" });
    await page.waitForFunction(() => document.querySelector("[data-main] h1")?.textContent !== "Models");
    await app.ctl("menu", { id: "go-back" });
    await page.waitForFunction(() => document.querySelector("[data-main] h1")?.textContent === "Models");
    await page.closeAll();
  } finally {
    await app.stop();
  }
});

test("a screen's own script comes from the host under the page's policy, the first time it is opened", async (env) => {
  const app = await startApp();
  try {
    const page = await ready(env, app);
    await assertSoon(() => title(page), "New chat");
    const script = (res) => /^\/assets\/RoutinesPage-[\w-]+\.js$/.test(new URL(res.url()).pathname);
    assert(!(await page.evaluate(() => performance.getEntriesByType("resource").some((e) => /RoutinesPage-/.test(e.name)))), "not fetched before");
    const fetched = page.waitForResponse(script);
    await page.click('[data-page-tab="workshop"]');
    await page.click('.sidebar [data-section="routines"]');
    const res = await fetched;
    assertEqual(res.status(), 200, "status");
    assert(res.headers()["content-type"].startsWith("text/javascript"), `content type ${res.headers()["content-type"]}`);
    await assertSoon(() => title(page), "Routines");
    const refused = page.problems.filter((p) => p.startsWith("page error") || /Content Security Policy|request failed|^[45]\d\d \/assets\//i.test(p));
    assertEqual(refused, [], "page errors, refusals and failed page files");
    await page.closeAll();
  } finally {
    await app.stop();
  }
});

test("the page keeps the menu bar's Sidebar mark and Undo title", async (env) => {
  // A model file on this computer: the message box takes typing while the AI is off.
  const app = await startApp((home) => {
    const models = join(home, "Library", "Application Support", "Tovrin", "models");
    mkdirSync(models, { recursive: true });
    writeFileSync(join(models, "tiny.gguf"), "");
  });
  try {
    const page = await ready(env, app);
    const item = async (id) => (await app.ctl("menus")).flatMap((m) => m.items).find((i) => i.id === id);
    assertEqual((await item("toggle-sidebar")).checked, true);
    // The page's own sidebar button sets the mark; no menu choice was made.
    const button = page.locator(".titlebar-controls .icon-button").first();
    await assertGone(async () => (await item("toggle-sidebar")).checked, false, () => button.click(), "the mark follows the hidden sidebar");
    await button.click();
    await assertSoon(async () => (await item("toggle-sidebar")).checked, true, "the mark follows the shown sidebar");
    // Typing in the message box retitles and enables Undo.
    await assertSoon(() => item("undo"), { kind: "custom", id: "undo", label: "Undo", enabled: false });
    await page.click("#message-box");
    await page.keyboard.type("hello");
    const undo = async () => (({ label, enabled }) => [label, enabled])(await item("undo"));
    await assertSoon(undo, ["Undo Typing", true], "Undo follows the typing");
    assertEqual(page.problems.filter((p) => /Edit menu not updated|page error/.test(p)), [], "page problems");
    await page.closeAll();
  } finally {
    await app.stop();
  }
});

test("a failed command shows its notice with the backend's sentence", async (env) => {
  // A folder holding a file where the settings go makes every save fail.
  const app = await startApp((home) =>
    mkdirSync(join(home, "Library", "Application Support", "Tovrin", "settings.json", "kept"), { recursive: true }),
  );
  try {
    const page = await ready(env, app);
    await page.click('[data-page-tab="workshop"]');
    await page.click('.sidebar [data-section="appearance"]');
    await page.click('[data-theme-card="dark"]');
    const notice = page.locator('[role="region"][aria-label="Messages"] .notice-text').first();
    await notice.waitFor();
    const text = await notice.textContent();
    const expected = `Appearance not saved. could not replace ${app.home}/Library/Application Support/Tovrin/settings.json: Is a directory (os error 21)`;
    assertEqual(text, expected);
    await page.closeAll();
  } finally {
    await app.stop();
  }
});

// ------------------------------------------------------------------ first-run setup

/** Every file under the temporary HOME's ~/Tovrin, relative to it, sorted. */
function householdFiles(home) {
  const root = join(home, "Tovrin");
  const out = [];
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) walk(path);
      else out.push(relative(root, path));
    }
  };
  walk(root);
  return out.sort();
}

const readHousehold = (app, rel) => readFileSync(join(app.home, "Tovrin", rel), "utf8");
const readHouseholdJson = (app, rel) => JSON.parse(readHousehold(app, rel));

/** The page with setup showing, and the household files each tovrin_write_text names as the page sends it. */
async function setupPage(env, app) {
  const page = await openPage(env.browser, `${app.base}/#key=${app.key}`);
  page.written = [];
  // The commands sent from now on and not answered yet (those of the page's
  // start may still be answered after this).
  page.invoking = new Set();
  const isInvoke = (req) => new URL(req.url()).pathname.startsWith("/__shell/invoke/");
  page.on("request", (req) => {
    if (!isInvoke(req)) return;
    page.invoking.add(req);
    if (new URL(req.url()).pathname === "/__shell/invoke/tovrin_write_text") page.written.push(JSON.parse(req.postData()).rel);
  });
  const settled = (req) => page.invoking.delete(req);
  page.on("requestfinished", settled);
  page.on("requestfailed", settled);
  await page.waitForSelector('[data-setup="welcome"]', { timeout: 30000 });
  return page;
}

/** Waits for setup to end; fails with its error line when it stays. */
async function setupEnds(page) {
  await page.waitForFunction(() => !document.querySelector("[data-setup]") || document.querySelector("[data-setup] .error-line, [data-setup] [role=alert]"));
  const left = await page.$("[data-setup]");
  if (left) throw new Error(`setup did not finish: ${await left.textContent()}`);
  // The profile hides setup before its write has landed, and may even be sent after:
  // wait for the profile's write and every other command sent.
  await assertSoon(() => [page.invoking.size, page.written.includes("Household/profile.json")], [0, true], "commands unanswered after setup, and the profile written", 30000);
}

/** Through the folders path to "What would you like help with?", the weekly tidy on or off. */
async function toHelpStep(page, { name, areas, tidy }) {
  await page.click('button:text-is("Set Up")');
  await page.click('[data-choice="folders"]');
  await page.waitForSelector('[data-setup="who"]');
  await page.fill("#who-name", name);
  await page.click('button:text-is("+ Add Someone")');
  await page.fill('input[aria-label="Person 1 name"]', "Robin");
  await page.selectOption('select[aria-label="Adult or kid"]', "kid");
  await page.click('button:text-is("Next")');
  await page.waitForSelector('[data-setup="help"]');
  for (const area of areas) await page.check(`[data-area="${area}"]`);
  if (!tidy) await page.locator("label.switch-row", { hasText: "Tidy my notes every week" }).locator("input").uncheck();
}

/** The files setup added: those it wrote through tovrin_write_text, and the staff member's file create_agent made. */
function assertWrote(app, page, before, expected, byStaff = []) {
  const added = householdFiles(app.home).filter((f) => !before.includes(f));
  assertEqual(added, [...expected, ...byStaff].sort(), "files added under ~/Tovrin");
  assertEqual([...new Set(page.written)].sort(), [...expected].sort(), "files written through tovrin_write_text");
}

test("setup skipped writes only the skipped profile", async (env) => {
  const app = await startApp();
  try {
    const page = await setupPage(env, app);
    const before = householdFiles(app.home);
    await page.click('button:text-is("Skip setup")');
    await setupEnds(page);
    assertWrote(app, page, before, ["Household/profile.json"]);
    const profile = readHouseholdJson(app, "Household/profile.json");
    assertEqual(Object.keys(profile), ["done", "skipped", "focus", "home", "created", "start"]);
    assertEqual([profile.done, profile.skipped, profile.focus, profile.home, profile.start], [true, true, [], null, null]);
    await assertSoon(() => page.$eval("[data-main]", (el) => el.getAttribute("data-page")), "chat");
    await page.closeAll();
  } finally {
    await app.stop();
  }
});

test("setup by the folders path writes members, notes, routines, the Archivist and the profile", async (env) => {
  const app = await startApp();
  try {
    const page = await setupPage(env, app);
    const before = householdFiles(app.home);
    await toHelpStep(page, { name: "Sam", areas: ["meals", "garden"], tidy: true });
    await page.click('button:text-is("Next")');
    await page.waitForSelector('[data-setup="bring"]');
    await page.click('button:text-is("Open Your Folders")');
    await setupEnds(page);
    assertWrote(app, page, before, ["Household/members.json", "Household/profile.json", "Memory/household.md", "Routines/routines.json"],
      ["Agents/archivist/AGENT.md"]);
    const members = readHouseholdJson(app, "Household/members.json").members;
    assertEqual(members, [
      { id: "owner", name: "Sam", role: "adult", agents: null },
      { id: "robin", name: "Robin", role: "kid", agents: null },
    ]);
    const notes = readHousehold(app, "Memory/household.md");
    assert(notes.startsWith("# Household\n\nWritten by Tovrin's first-run setup on "), notes);
    assert(notes.includes("\n## People\n- Sam (adult, set up Tovrin)\n- Robin (kid)\n\n## What we want help with\n- Meals and groceries\n- Garden and yard\n\n"), notes);
    assert(notes.includes("\n## Home\n(not described yet)\n\n## How Tovrin should behave\n- Answer briefly and plainly. Ask before assuming.\n- Never act outside this "), notes);
    assert(notes.endsWith("; suggest, do not act.\n"), notes);
    const routines = readHouseholdJson(app, "Routines/routines.json").routines;
    assertEqual(routines.map((r) => [r.id, r.agentId]), [["brain-tidy", "archivist"], ["meal-plan", "home-chef"], ["garden-week", "garden-lawn"]]);
    const profile = readHouseholdJson(app, "Household/profile.json");
    assertEqual([profile.done, profile.focus, profile.home, profile.start, profile.guide, profile.household],
      [true, ["meals", "garden"], null, "folders", true, true]);
    assert(/^[0-9a-f]{8}$/.test(profile.starterHash), profile.starterHash);
    await assertSoon(() => page.$eval("[data-main] h1", (el) => el.textContent), "Folders");
    await page.closeAll();
  } finally {
    await app.stop();
  }
});

test("setup by the house and workshop paths writes members, notes, the Archivist's routine and the profile", async (env) => {
  const cases = [
    { start: "house", landing: "House", tidy: true },
    { start: "workshop", landing: "Models", tidy: true },
    // From the folders path's help step with the weekly tidy off: no Archivist and no routine.
    { start: "workshop", landing: "Models", tidy: false },
  ];
  for (const c of cases) {
    const app = await startApp();
    try {
      const page = await setupPage(env, app);
      const before = householdFiles(app.home);
      if (c.tidy) {
        await page.click('button:text-is("Set Up")');
        await page.click(`[data-choice="${c.start}"]`);
      } else {
        await toHelpStep(page, { name: "", areas: [], tidy: false });
        // The row of choices above the steps switches the path.
        await page.click('.setup-paths button:text-is("Open the Workshop")');
      }
      if (c.start === "house") {
        await page.waitForSelector('[data-setup="draw"]');
        await page.click('button:text-is("Draw it later")');
      }
      await setupEnds(page);
      const written = ["Household/members.json", "Household/profile.json", "Memory/household.md"];
      if (c.tidy) assertWrote(app, page, before, [...written, "Routines/routines.json"], ["Agents/archivist/AGENT.md"]);
      else assertWrote(app, page, before, written);
      if (c.tidy) assertEqual(readHouseholdJson(app, "Routines/routines.json").routines.map((r) => r.id), ["brain-tidy"]);
      // Untouched, the first name is the first word of this computer's user name.
      const members = readHouseholdJson(app, "Household/members.json").members.map((m) => [m.id, m.role]);
      assertEqual(members, c.tidy ? [["owner", "adult"]] : [["owner", "adult"], ["robin", "kid"]]);
      assert(readHousehold(app, "Memory/household.md").includes("## What we want help with\n- (nothing picked yet)\n"), c.start);
      const profile = readHouseholdJson(app, "Household/profile.json");
      assertEqual([profile.start, profile.focus, profile.home, profile.guide, profile.household], [c.start, [], null, true, !c.tidy]);
      // The House screen arrives with the 3D library, fetched on demand: slower to land than the rest.
      await assertSoon(() => page.$eval("[data-main] h1", (el) => el.textContent), c.landing, `${c.start}: the landing screen`, 20000);
      await page.closeAll();
    } finally {
      await app.stop();
    }
  }
});

addEngineCases({ exe, startApp, ready });
staffCases({ exe, startApp, ready });
chatBackendCases({ exe, startApp, ready });
calendarBackendCases({ exe, startApp, ready });
routinesCases({ exe, startApp, ready, setupPage, toHelpStep, setupEnds });
filingCases({ exe, startApp, ready });
filesCases({ startApp, ready });
consoleCases({ exe, startApp, ready });
memoryCases({ exe, startApp, ready });
pageBackendCases({ exe, startApp, ready });
frameBackendCases({ exe, startApp, ready });
houseBackendCases({ startApp, setupPage, setupEnds });
diagnosticsCases({ exe, startApp, ready });
toolsCases({ exe, startApp, ready });
chatApprovalsCases({ exe, startApp, ready });
houseStageCases({ startApp, ready });
housePageBackendCases({ startApp, ready });
houseEditorStageCases({ startApp, ready });
houseExportBackendCases({ startApp, ready });
devicesBackendCases({ startApp, ready });
updatesCases({ exe, startApp, ready });
houseBuilderCases({ exe, startApp, ready, setupPage, setupEnds });
betaBackendCases({ startApp, ready });

const ok = await runAll(async () => {
  const { browser, close } = await launchBrowser();
  // The house's 3D view draws through WebGL on SwiftShader.
  const webgl = await launchBrowser({ webgl: true });
  return {
    browser,
    webgl: webgl.browser,
    teardown: async () => {
      await close();
      await webgl.close();
    },
  };
});
process.exit(ok ? 0 : 1);
