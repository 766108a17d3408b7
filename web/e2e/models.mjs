// End-to-end cases of the engine and model screens in the browser preview.

import { assert, assertEqual, assertGone, assertSoon, assertStays, drawn, openPage, record, test } from "./harness.mjs";

async function ready(env, path = "/") {
  const page = await openPage(env.browser, env.url + path);
  await page.waitForSelector("[data-main]");
  await page.waitForFunction(() => !document.querySelector("[data-splash]"), null, { timeout: 30000 });
  await page.click('[data-setup="welcome"] button:text-is("Skip setup")');
  await page.waitForFunction(() => !document.querySelector("[data-setup]"));
  return page;
}

const rowText = (page) => page.textContent("[data-engine-button] .engine-text");
const notices = (page) => page.$$eval('[role="region"][aria-label="Messages"] .notice-text', (els) => els.map((e) => e.textContent));
const workshop = async (page, section) => {
  await page.click('[data-page-tab="workshop"]');
  await page.click(`.sidebar [data-section="${section}"]`);
};
const until = (page, fn, arg) => page.waitForFunction(fn, arg, { timeout: 20000 });

test("preview: the status row turns the AI off and on with a chosen model, and Auto comes back", async (env) => {
  const page = await ready(env);
  await assertSoon(() => rowText(page), "On · Qwen 3 Small");
  await page.click("[data-engine-button]");
  await page.click('[role="menu"] button:text-is("Turn Off")');
  await until(page, () => document.querySelector("[data-engine-button] .engine-text")?.textContent === "Off");
  await page.click("[data-engine-button]");
  await assertSoon(() => page.textContent('[aria-label="Engine"] .menu-heading'), "Turn on with");
  // The focus starts on the first item and Arrow Down moves it.
  await assertSoon(() => page.evaluate(() => document.activeElement?.getAttribute("data-model-item")), "Llama-3.2-1B-Instruct-Q4_K_M.gguf");
  await page.keyboard.press("ArrowDown");
  await assertSoon(() => page.evaluate(() => document.activeElement?.getAttribute("data-model-item")), "Qwen3-4B-Instruct-2507-Q4_K_M.gguf");
  await page.keyboard.press("ArrowUp");
  const texts = await record(page, () => document.querySelector("[data-engine-button] .engine-text")?.textContent);
  await page.keyboard.press("Enter");
  await until(page, () => document.querySelector("[data-engine-button] .engine-text")?.textContent === "On · Llama 3.2 Tiny");
  assert((await texts()).some((t) => t?.startsWith("Loading")), "the row says Loading while the model loads");
  assert(
    (await notices(page)).includes("Auto is off. Tovrin stays on Llama 3.2 Tiny until you choose Use Auto in Workshop > Models."),
    "the Auto notice",
  );
  await workshop(page, "models");
  await page.click('[data-auto-card] button:text-is("Use Auto")');
  await until(page, () => document.querySelector("[data-engine-button] .engine-text")?.textContent === "On · Qwen 3 Small");
  await until(page, () => document.querySelector("[data-auto-card] button")?.textContent === "In Use");
  assertEqual(page.problems, [], "page problems");
  await page.closeAll();
});

test("preview: choosing the model Auto uses keeps Auto on without a notice", async (env) => {
  const page = await ready(env, "/?mockTinyTools=1");
  await assertSoon(() => rowText(page), "On · Llama 3.2 Tiny");
  await workshop(page, "models");
  await page.click('[data-model-card="Qwen3-4B-Instruct-2507-Q4_K_M.gguf"] button[aria-label="Use Qwen 3 Small"]');
  await assertSoon(() => page.$eval("[data-main]", (el) => el.getAttribute("data-page")), "chat");
  await until(page, () => document.querySelector("[data-engine-button] .engine-text")?.textContent === "On · Qwen 3 Small");
  assertEqual((await notices(page)).filter((t) => t.startsWith("Auto is off")), []);
  await page.closeAll();
});

test("preview: a catalog download shows its progress and the row stays in place", async (env) => {
  const page = await ready(env, "/?mockFresh=1");
  await workshop(page, "models");
  await assertSoon(() => rowText(page), "Off");
  const card = '[data-catalog-card="qwen3-4b-instruct-2507"]';
  await assertSoon(async () => (await page.textContent(`${card} .model-meta`)).endsWith("· Fits this computer"), true, "fit label");
  const bar = await record(page, (sel) => Boolean(document.querySelector(sel)), `${card} progress[aria-label="Downloading Qwen 3 Small"]`);
  await page.click(`${card} button:text-is("Download")`);
  await page.waitForSelector(`${card} button:text-is("Use")`);
  assert((await bar()).includes(true), "the download showed its progress");
  await assertSoon(async () => Boolean(await page.$('[data-catalog-group="cat-recommended"] [data-catalog-card="qwen3-4b-instruct-2507"]')), true, "stays in its group");
  await page.waitForSelector('[data-model-card="Qwen3-4B-Instruct-2507-Q4_K_M.gguf"]');
  // Used, then a second visit: the catalog no longer lists the downloaded model.
  await assertGone(() => page.locator(card).count(), 0, async () => {
    await page.click(`${card} button:text-is("Use")`);
    await until(page, () => document.querySelector("[data-engine-button] .engine-text")?.textContent === "On · Qwen 3 Small");
    await page.click('[data-page-tab="workshop"]');
    await page.click('.sidebar [data-section="engine"]');
    await page.click('.sidebar [data-section="models"]');
  }, "the downloaded row leaves the catalog");
  assertEqual(page.problems, [], "page problems");
  await page.closeAll();
});

test("preview: a cancelled download shows no failure", async (env) => {
  const page = await ready(env, "/?mockFresh=1&mockSlowDownload=1");
  await workshop(page, "models");
  const card = '[data-catalog-card="llama-3.2-1b"]';
  await page.click(`${card} button:text-is("Download")`);
  await page.waitForSelector(`${card} .download-line`);
  assert(/^\d+% · /.test(await page.textContent(`${card} .download-line`)), "percent and time left");
  await assertGone(() => page.locator(`${card} progress`).count(), 0, async () => {
    await page.click(`${card} button:text-is("Cancel")`);
    await page.waitForSelector(`${card} button:text-is("Download")`, { timeout: 20000 });
  }, "the bar went");
  await assertStays(() => notices(page), [], drawn(page), "no notice");
  await page.closeAll();
});

test("preview: the Engine page warns about its choices and saves them", async (env) => {
  const page = await ready(env);
  await workshop(page, "engine");
  await page.waitForSelector('#choice-context-length option:text-is("Auto (16,384 tokens on this computer)")', { state: "attached" });
  await page.selectOption("#choice-context-length", "32768");
  assertEqual(
    await page.textContent("[data-context-warning]"),
    "32,768 tokens needs about 4.9 GB of memory on top of the model. This computer fits 16,384. Above that, this computer may slow down. Auto picks a size that fits.",
  );
  await page.selectOption("#choice-answers-at-the-same-time", "4");
  await assertSoon(() => page.textContent("[data-slots-warning]"), "Each answer gets about 8,192 tokens of room instead of 32,768, and arrives later.");
  await page.click('button:text-is("Save Changes")');
  await page.waitForSelector('.save-note:text-is("Saved")');
  await page.closeAll();
});

test("preview: sharing the AI shows the key and makes a new one", async (env) => {
  const page = await ready(env);
  await workshop(page, "network");
  const shown = page.waitForSelector('label:has-text("Share the AI on my home network") input');
  await assertStays(() => page.$("#sharing-key"), null, shown, "no key while nothing is shared");
  await page.check('label:has-text("Share the AI on my home network") input');
  const first = await page.inputValue("#sharing-key");
  assertEqual(first, "preview-engine-key-d51b80f6e274c3a09b6d8e52");
  await page.click('[data-sharing] button:text-is("New Key")');
  await until(page, (old) => document.querySelector("#sharing-key")?.value !== old, first);
  assert(/^preview-engine-key-\d+0*$/.test(await page.inputValue("#sharing-key")), "a placeholder key");
  await page.click('button:text-is("Save Changes")');
  await page.waitForSelector('.save-note:text-is("Saved")');
  await page.closeAll();
});
