// End-to-end cases of the household shell in the browser preview: first-run
// setup by each path, Getting started, Members, Help and What's New.

import { assert, assertEqual, assertSoon, assertStays, openPage, test } from "./harness.mjs";

async function open(env, path = "/") {
  const page = await openPage(env.browser, env.url + path);
  await page.waitForSelector("[data-main]");
  await page.waitForFunction(() => !document.querySelector("[data-splash]"), null, { timeout: 30000 });
  return page;
}

const backend = (page, cmd, args = {}) => page.evaluate(([c, a]) => window.__tovrinPreview.call(c, a), [cmd, args]);
const files = async (page) => (await backend(page, "tovrin_list", { rel: "" })).map((f) => f.path).sort();
const read = async (page, rel) => (await backend(page, "tovrin_read_text", { rel }))[0];
const readJson = async (page, rel) => JSON.parse(await read(page, rel));
const BASE_FILES = ["Exports/Garden beds.txt", "Household/members.json", "Memory/memory.md", "Routines/routines.json"];
const title = (page) => page.$eval("[data-main] h1", (el) => el.textContent);
const mainPage = (page) => page.$eval("[data-main]", (el) => el.getAttribute("data-page"));
const gsCount = (page) => page.locator(".getting-started .gs-count").textContent();
const stepDone = (page, id) => page.$eval(`[data-step="${id}"]`, (el) => el.hasAttribute("data-done"));

async function startSetup(page) {
  await page.waitForSelector('[data-setup="welcome"]');
  await page.click('button:text-is("Set Up")');
  await page.waitForSelector('[data-setup="choose"]');
}

test("setup: skipping writes only a skipped profile, and Getting started never shows", async (env) => {
  const page = await open(env);
  await page.waitForSelector('[data-setup="welcome"]');
  await assertSoon(() => page.locator("[data-setup] h1").textContent(), "Tovrin's AI runs on this computer.");
  await page.click('button:text-is("Skip setup")');
  await page.waitForFunction(() => !document.querySelector("[data-setup]"));
  await assertSoon(() => files(page), [...BASE_FILES, "Household/profile.json"].sort());
  const profile = await readJson(page, "Household/profile.json");
  assertEqual([profile.done, profile.skipped, profile.focus, profile.home, profile.start, profile.guide], [true, true, [], null, null, undefined]);
  const shown = assertSoon(() => mainPage(page), "chat");
  await assertStays(() => page.locator(".getting-started").count(), 0, shown, "a skipped set-up shows no getting started");
  assertEqual(page.problems, []);
  await page.closeAll();
});

test("setup: the folders path writes members, notes, the Archivist, routines and the profile", async (env) => {
  const page = await open(env);
  await startSetup(page);
  await page.click('[data-choice="folders"]');
  await page.waitForSelector('[data-setup="who"]');
  await assertSoon(() => page.inputValue("#who-name"), "Alex", "the form starts from the current member");
  await page.fill("#who-name", "Sam");
  await page.click('button:text-is("+ Add Someone")');
  await page.fill('input[aria-label="Person 1 name"]', "Grand Pa!");
  await page.selectOption('select[aria-label="Adult or kid"]', "kid");
  await page.click('button:text-is("+ Add Someone")');
  await page.fill('input[aria-label="Person 2 name"]', "grand pa");
  await page.click('button:text-is("Next")');
  await page.waitForSelector('[data-setup="help"]');
  await page.check('[data-area="meals"]');
  await page.click('button:text-is("Next")');
  await page.waitForSelector('[data-setup="bring"]');
  await assertSoon(async () => (await page.locator("[data-setup] p").first().textContent()).startsWith("Start with Recipes and Receipts, the folders for what you picked."), true, "bring line");
  await page.click('button:text-is("Open Your Folders")');
  await page.waitForFunction(() => !document.querySelector("[data-setup]"));
  await assertSoon(() => files(page), [...BASE_FILES, "Household/profile.json", "Memory/household.md"].sort());
  const members = (await readJson(page, "Household/members.json")).members;
  assertEqual(members.map((m) => [m.id, m.name, m.role]), [["owner", "Sam", "adult"], ["grand-pa", "Grand Pa!", "kid"], ["grand-pa-2", "grand pa", "adult"]]);
  const notes = await read(page, "Memory/household.md");
  assert(notes.includes("## People\n- Sam (adult, set up Tovrin)\n- Grand Pa! (kid)\n- grand pa (adult)\n"), notes);
  assert(notes.includes("## What we want help with\n- Meals and groceries\n"), "areas");
  const routines = (await readJson(page, "Routines/routines.json")).routines;
  assertEqual(routines.map((r) => r.id), ["brain-tidy", "meal-plan"]);
  await assertSoon(async () => (await backend(page, "list_agents")).some((a) => a.id === "archivist"), true, "the Archivist was made");
  const profile = await readJson(page, "Household/profile.json");
  assertEqual([profile.done, profile.start, profile.guide, profile.household, profile.focus], [true, "folders", true, true, ["meals"]]);
  assertEqual(profile.starterHash.length, 8);
  await assertSoon(async () => [await mainPage(page), await title(page)], ["household", "Folders"]);
  // Run again: the routines are not added twice and the existing Archivist is used.
  await page.click('[data-page-tab="workshop"]');
  await page.click('.sidebar [data-section="general"]');
  await page.click('button:text-is("Run Setup Again")');
  await startSetup(page);
  await page.click('[data-choice="folders"]');
  await assertSoon(() => page.inputValue("#who-name"), "Sam");
  await page.click('button:text-is("Next")');
  await page.check('[data-area="meals"]');
  await page.click('button:text-is("Next")');
  await page.click('button:text-is("Open Your Folders")');
  await page.waitForFunction(() => !document.querySelector("[data-setup]"));
  assertEqual((await readJson(page, "Routines/routines.json")).routines.length, 2);
  assertEqual(page.problems, []);
  await page.closeAll();
});

test("setup: the house path saves the house; Getting started's steps flip as data changes", async (env) => {
  const page = await open(env);
  await startSetup(page);
  await page.click('[data-choice="house"]');
  await page.waitForSelector('[data-setup="draw"]');
  await page.click('[data-layout="single"]');
  await page.waitForFunction(() => !document.querySelector("[data-setup]"));
  await assertSoon(() => files(page), [...BASE_FILES, "Household/profile.json", "Memory/household.md"].sort());
  const house = await backend(page, "household_load");
  assertEqual([house.version, house.name, house.style, house.rooms.length, house.yardRing], [1, "Alex's home", "single", 12, 10]);
  await assertSoon(async () => (await read(page, "Memory/household.md")).includes("## Home\nSingle-storey house; the map is under Household > House.\n"), true, "home line");
  const profile = await readJson(page, "Household/profile.json");
  assertEqual([profile.start, profile.home, profile.household], ["house", "single", false]);
  await assertSoon(async () => [await mainPage(page), await title(page)], ["household", "House"]);

  await page.waitForSelector(".getting-started");
  // A window under 920 pixels tall shows the list folded until it is opened.
  await page.click(".gs-toggle");
  await assertSoon(() => gsCount(page), "2 of 7");
  const stepsDone = async () => {
    const done = [];
    for (const step of ["model", "draw", "lock", "folder"]) if (await stepDone(page, step)) done.push(step);
    return done;
  };
  await assertSoon(stepsDone, ["model", "draw"]);
  // A recipe filed and the design locked: both flip at the next page change.
  await backend(page, "tovrin_write_text", { rel: "Recipes/Soup.md", text: "# Soup\n" });
  // Locked on the House page, which holds the plan and saves it.
  await page.click('.house-steps button:text-is("Lock Design")');
  await assertSoon(async () => (await backend(page, "household_load")).locked, true, "the lock saved");
  await page.click('.sidebar [data-section="staff"]');
  await page.waitForFunction(() => document.querySelector('[data-step="folder"]')?.hasAttribute("data-done"));
  await assertSoon(() => stepDone(page, "lock"), true);
  await assertSoon(() => gsCount(page), "4 of 7");
  await assertSoon(() => page.getAttribute('[data-step="folder"]', "aria-label"), "Fill a folder, done");
  // Who lives here, from the sheet: the notes are untouched, so they are rewritten whole.
  await page.click('[data-step="who"]');
  await page.fill("#who-name", "Alex");
  await page.click('button:text-is("+ Add Someone")');
  await page.fill('input[aria-label="Person 1 name"]', "Robin");
  await page.click('[role="dialog"] button:text-is("Save")');
  await page.waitForFunction(() => document.querySelector('[data-step="who"]')?.hasAttribute("data-done"));
  const notes = await read(page, "Memory/household.md");
  assert(notes.startsWith("# Household\n") && notes.includes("- Robin (adult)\n") && !notes.includes("Who lives here (added"), notes);
  // Folding is kept in the profile; Dismiss takes the list away.
  await page.click(".gs-toggle");
  await page.waitForFunction(() => !document.querySelector(".gs-steps"));
  assertEqual((await readJson(page, "Household/profile.json")).guideFolded, true);
  await page.click('.getting-started button:text-is("Dismiss")');
  await page.waitForFunction(() => !document.querySelector(".getting-started"));
  assertEqual((await readJson(page, "Household/profile.json")).dismissed, ["getting-started"]);
  assertEqual(page.problems, []);
  await page.closeAll();
});

test("setup: the workshop path finishes at once and lands on Models", async (env) => {
  const page = await open(env);
  await startSetup(page);
  await assertSoon(() => page.locator('[data-choice="workshop"] .setup-cost').textContent(), "An AI model is already on this computer.");
  await page.click('[data-choice="workshop"]');
  await page.waitForFunction(() => !document.querySelector("[data-setup]"));
  const written = assertSoon(() => files(page), [...BASE_FILES, "Household/profile.json", "Memory/household.md"].sort());
  await written;
  const profile = await readJson(page, "Household/profile.json");
  assertEqual([profile.start, profile.household, profile.home, profile.guide], ["workshop", false, null, true]);
  assertEqual((await readJson(page, "Routines/routines.json")).routines.map((r) => r.id), ["brain-tidy"]);
  await assertSoon(async () => (await read(page, "Memory/household.md")).includes("- (nothing picked yet)"), true, "no areas");
  await assertStays(() => backend(page, "household_load"), null, written, "the workshop path draws no house");
  await assertSoon(async () => [await mainPage(page), await title(page)], ["workshop", "Models"]);
  await page.closeAll();
});

test("Who lives here? opens with the household's members and keeps their staff", async (env) => {
  const page = await open(env);
  await startSetup(page);
  await page.click('[data-choice="workshop"]');
  await page.waitForFunction(() => !document.querySelector("[data-setup]"));
  // On the Members page: Robin, a kid who sees no staff, and the owner seeing only some.
  await page.click('.sidebar [data-section="members"]');
  await page.click('button:text-is("+ Add Member")');
  await page.fill('input[aria-label="Member name"]', "Robin");
  await page.selectOption('select[aria-label="Member role"]', "kid");
  await page.uncheck('.member-editor input[role="switch"]');
  for (const box of await page.locator(".member-editor .chip input").all()) await box.uncheck();
  await page.click('form button:text-is("Save")');
  await page.waitForFunction(() => document.querySelectorAll(".member-card").length === 2);
  await page.locator('[data-member="owner"] button:text-is("Edit")').click();
  await page.uncheck('.member-editor input[role="switch"]');
  await page.locator(".member-editor .chip input").first().uncheck();
  await page.click('form button:text-is("Save")');
  const members = async () => (await readJson(page, "Household/members.json")).members;
  await assertSoon(async () => (await members()).find((m) => m.id === "owner").agents !== null, true, "the owner's staff saved");
  const before = await members();

  await page.waitForSelector(".getting-started");
  await page.click(".gs-toggle");
  await page.click('[data-step="who"]');
  await assertSoon(() => page.inputValue("#who-name"), "Alex");
  assertEqual(await page.inputValue('input[aria-label="Person 1 name"]'), "Robin", "the sheet shows the household's members");
  assertEqual(await page.inputValue('select[aria-label="Adult or kid"]'), "kid");
  await page.click('button:text-is("+ Add Someone")');
  await page.fill('input[aria-label="Person 2 name"]', "Kim");
  await page.click('[role="dialog"] button:text-is("Save")');
  await page.waitForFunction(() => document.querySelector('[data-step="who"]')?.hasAttribute("data-done"));
  assertEqual(await members(), [...before, { id: "kim", name: "Kim", role: "adult", agents: null }], "only Kim is new");
  const notes = await read(page, "Memory/household.md");
  assert(notes.includes("- Alex (adult, set up Tovrin)\n- Robin (kid)\n- Kim (adult)\n"), notes);
  assertEqual(page.problems, []);
  await page.closeAll();
});

test("members are added, edited and removed, each with Undo", async (env) => {
  const page = await open(env);
  await page.click('button:text-is("Skip setup")');
  await page.click('[data-page-tab="workshop"]');
  await page.click('.sidebar [data-section="members"]');
  const names = async () => (await readJson(page, "Household/members.json")).members.map((m) => m.name);
  const undo = async () => {
    await page.click('[data-notice-host] button:text-is("Undo")');
  };
  await assertStays(() => page.locator('.member-card button:text-is("Remove")').count(), 0, page.waitForSelector(".member-card"), "one member, no Remove");
  await page.click('button:text-is("Edit")');
  await assertStays(() => page.locator('button:text-is("Remove")').count(), 0, page.waitForSelector('button:text-is("Cancel")'), "no Remove with one member");
  await page.click('button:text-is("Cancel")');
  await page.click('button:text-is("+ Add Member")');
  await assertSoon(() => page.locator('form button:text-is("Save")').isDisabled(), true, "Save waits for a name");
  await page.fill('input[aria-label="Member name"]', "Robin");
  await page.selectOption('select[aria-label="Member role"]', "kid");
  await page.uncheck('.member-editor input[role="switch"]');
  for (const box of await page.locator(".member-editor .chip input").all()) await box.uncheck();
  await page.click('form button:text-is("Save")');
  await page.waitForFunction(() => document.querySelectorAll(".member-card").length === 2);
  await assertSoon(() => names(), ["Alex", "Robin"]);
  await assertSoon(() => page.locator('[data-member]:nth-child(2) .member-sees').textContent(), "Sidebar shows no staff");
  await undo();
  await page.waitForFunction(() => document.querySelectorAll(".member-card").length === 1);
  await assertSoon(() => names(), ["Alex"]);
  // Add again, edit the first member: it moves to the end; Undo puts it back.
  await page.click('button:text-is("+ Add Member")');
  await page.fill('input[aria-label="Member name"]', "Robin");
  await page.click('form button:text-is("Save")');
  await page.waitForFunction(() => document.querySelectorAll(".member-card").length === 2);
  await page.locator('.member-card').first().locator('button:text-is("Edit")').click();
  await page.fill('input[aria-label="Member name"]', "Alexis");
  await page.click('form button:text-is("Save")');
  await page.waitForFunction(() => document.querySelector(".member-card:last-child .member-name")?.textContent === "Alexis");
  await assertSoon(() => names(), ["Robin", "Alexis"]);
  await undo();
  await page.waitForFunction(() => document.querySelector(".member-card:first-child .member-name")?.textContent === "Alex");
  // Remove asks first, then Undo brings the member back.
  await page.locator('.member-card').nth(1).locator('button:text-is("Edit")').click();
  await page.click('form button:text-is("Remove")');
  await assertSoon(() => page.locator('[role="alertdialog"] .dialog-title').textContent(), "Remove this member?");
  await page.click('[role="alertdialog"] button:text-is("Remove Robin")');
  await page.waitForFunction(() => document.querySelectorAll(".member-card").length === 1);
  await assertSoon(() => names(), ["Alex"]);
  await undo();
  await page.waitForFunction(() => document.querySelectorAll(".member-card").length === 2);
  await assertSoon(() => names(), ["Alex", "Robin"]);
  // The household menu switches to the other member.
  await page.click("[data-household-menu]");
  await page.click('[role="menu"] button:text-is("Robin")');
  await assertSoon(() => page.getAttribute("[data-household-menu]", "aria-label"), "Robin, your household");
  assertEqual(page.problems, []);
  await page.closeAll();
});

test("Help opens each guide, a legal link opens its sheet, and What's New shows the release", async (env) => {
  const page = await open(env);
  await page.click('button:text-is("Skip setup")');
  await page.click('[data-page-tab="workshop"]');
  await page.click('.sidebar [data-section="help"]');
  // The Help screen's script may still be on its way.
  await page.waitForSelector('[role="tab"]');
  const tabs = await page.$$eval('[role="tab"]', (els) => els.map((e) => e.textContent));
  assertEqual(tabs.length, 7);
  for (const name of tabs) {
    await page.click(`[role="tab"]:text-is("${name}")`);
    await assertSoon(() => page.locator("#guide-panel h2").first().textContent(), name, "the guide's heading drawn one level lower");
  }
  await page.click('[role="tab"]:text-is("Getting started")');
  await page.keyboard.press("ArrowLeft");
  await assertSoon(() => page.evaluate(() => document.activeElement?.textContent), "Privacy", "Left wraps to the last guide");
  await page.click('#guide-panel button:text-is("privacy policy")');
  await assertSoon(() => page.locator('[role="dialog"] .dialog-title').textContent(), "Privacy policy");
  await assertSoon(() => title(page), "Help", "the page stays");
  await page.keyboard.press("Escape");
  await page.click('.help-page button:text-is("What\'s New")');
  await assertSoon(() => page.locator('[role="dialog"] .dialog-title').textContent(), "What's New in Tovrin 0.1.0");
  await assertSoon(() => page.locator('[data-whats-new] > .markdown').textContent().then((t) => t.includes("First beta.") && !t.includes("0.1.8")), true, "only 0.1.0's items");
  await page.click('summary:text-is("All releases")');
  await page.waitForSelector('[data-whats-new] details[open] h5:text-is("0.1.8")');
  await page.click('[role="dialog"] button:text-is("Done")');
  await page.waitForFunction(() => !document.querySelector('[role="dialog"]'));
  await page.click('.sidebar [data-section="changelog"]');
  await assertSoon(() => page.locator(".whats-new-page h2").first().textContent(), "Release notes");
  assertEqual(page.problems, []);
  await page.closeAll();
});

test("setup: the title bar's arrows and the back key move through setup's states", async (env) => {
  const page = await open(env);
  await startSetup(page);
  const back = '.titlebar button[aria-label="Go back"]';
  const forward = '.titlebar button[aria-label="Go forward"]';
  const state = () => page.$eval("[data-setup]", (el) => el.getAttribute("data-setup"));
  // The arrows follow setup's state on the render after it changes.
  const disabled = (sel, expected, message) => assertSoon(() => page.$eval(sel, (b) => b.disabled), expected, message);
  await disabled(back, false, "back is open from the second state");
  await page.click('[data-choice="folders"]');
  await page.waitForSelector('[data-setup="who"]');
  await page.click(back);
  await page.waitForSelector('[data-setup="choose"]');
  await disabled(forward, false, "forward after going back");
  await page.click(forward);
  await page.waitForSelector('[data-setup="who"]');
  await disabled(forward, true, "nothing ahead");
  // The keyboard's back goes the same way, without recording a visit.
  await page.locator("[data-setup]").focus();
  await page.keyboard.press("Control+BracketLeft");
  await page.waitForSelector('[data-setup="choose"]');
  await page.keyboard.press("Control+BracketLeft");
  await page.waitForSelector('[data-setup="welcome"]');
  await assertSoon(() => state(), "welcome");
  // Back at the start a new step forgets what lay ahead.
  await page.click('button:text-is("Set Up")');
  await page.waitForSelector('[data-setup="choose"]');
  await disabled(forward, true, "a new visit cuts the states ahead");
  // The places' own history is untouched: the page still shows Chat.
  await assertSoon(() => mainPage(page), "chat");
  assertEqual(page.problems, []);
  await page.closeAll();
});
