// The approval card and the Tools page in the browser preview: the demo's
// soup recipe asks with the four buttons, and Allow Once runs it; the Tools
// page's waiting entry, ready-made servers, tool settings and Always allowed.

import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { assert, assertEqual, assertSoon, openPage, record, test } from "./harness.mjs";

async function ready(env, path = "/") {
  const page = await openPage(env.browser, env.url + path);
  await page.waitForSelector("[data-main]");
  await page.waitForFunction(() => !document.querySelector("[data-splash]"), null, { timeout: 15000 });
  await page.click('[data-setup="welcome"] button:text-is("Skip setup")');
  await page.waitForFunction(() => !document.querySelector("[data-setup]"));
  return page;
}

async function toTools(page) {
  await page.click('[data-page-tab="workshop"]');
  await page.click('.sidebar [data-section="tools"]');
  await page.waitForFunction(() => document.querySelector("[data-main] h1")?.textContent === "Tools", null, { timeout: 15000 });
  await page.waitForSelector("[data-ready-made] [data-preset]");
}

const serverLines = (page) => page.$$eval("[data-server]", (els) => els.map((e) => e.textContent));

test("preview tools: save the soup recipe shows the four buttons and Allow Once runs it", async (env) => {
  const page = await openPage(env.browser, env.url + "/");
  await page.waitForSelector("[data-main]");
  await page.waitForFunction(() => !document.querySelector("[data-splash]"), null, { timeout: 15000 });
  await page.click('[data-setup="welcome"] button:text-is("Skip setup")');
  await page.waitForFunction(() => !document.querySelector("[data-setup]"));
  await page.fill("#message-box", "save the soup recipe");
  await page.keyboard.press("Enter");
  await page.waitForSelector("[data-tool-card]");
  assertEqual(await page.$$eval("[data-tool-card] button", (bs) => bs.map((b) => b.textContent)), [
    "Allow Once",
    "Allow for This Chat",
    "Always Allow",
    "Deny",
  ]);
  assertEqual(await page.textContent("[data-tool-card] .tool-card-line"), "Tovrin wants to run files/write_file with:");
  await page.click('[data-tool-choice="once"]');
  await page.waitForFunction(() => !document.querySelector("[data-tool-card]"));
  await assertSoon(
    async () =>
      (await page.$$eval('[data-role="assistant"]', (els) => els[els.length - 1]?.textContent ?? "")).includes(
        "Saved the soup recipe to your Recipes folder.",
      ),
    true,
    "the reply after the call",
  );
  assertEqual(page.problems, []);
  await page.closeAll();
});

test("preview tools page: the waiting entry is allowed into the list, and Test Tools lists no tools under each", async (env) => {
  const page = await ready(env, "/?mockToolWaiting=1");
  await toTools(page);
  const card = page.locator('[data-waiting="recipes"]');
  await card.waitFor();
  assertEqual(await card.locator("h2").textContent(), "recipes is waiting");
  assertEqual(await card.locator(".waiting-label").textContent(), "Runs:");
  assertEqual(await card.locator("[data-also-given]").count(), 0);
  await assertSoon(() => serverLines(page), [
    "home-assistant · Streamable HTTP · http://homeassistant.local:8123",
    "recipes · npx -y @modelcontextprotocol/server-filesystem /Users/you/Tovrin/Recipes · waiting for you",
  ]);
  // The sections in the page's order.
  const order = await page.$$eval("[data-main] h2", (els) => els.map((e) => e.textContent));
  assertEqual(order, ["recipes is waiting", "Calendars", "Ready-made tools", "Tool settings", "Always allowed"]);
  await card.locator('button:text-is("Allow It")').click();
  await page.waitForFunction(() => !document.querySelector("[data-waiting]"));
  await assertSoon(() => serverLines(page).then((l) => l[1]), "recipes · npx -y @modelcontextprotocol/server-filesystem /Users/you/Tovrin/Recipes");
  await page.click('button:text-is("Test Tools")');
  await assertSoon(() => page.$$eval("[data-server-tools]", (els) => els.map((e) => e.textContent)), ["no tools found", "no tools found"]);
  assertEqual(page.problems, []);
  await page.closeAll();
});

test("preview tools page: the held note and the Home Assistant card, Turn Off and Remove", async (env) => {
  const page = await ready(env);
  await toTools(page);
  assertEqual(await page.textContent("[data-held-note]"), "Weather and Mail are not in this version of Tovrin.");
  const ha = page.locator('[data-preset="home-assistant"]');
  assertEqual(await ha.locator("[data-preset-held]").textContent(), "It cannot be turned on.");
  assertEqual(await ha.locator("[data-preset-badge]").textContent(), "Not available");
  assertEqual(await ha.locator("[data-model-note]").count(), 0, "no model note on a held card");
  assertEqual(await ha.locator("button").allTextContents(), ["Turn Off", "Remove and Forget Token"]);
  await ha.locator('button:text-is("Turn Off")').click();
  await assertSoon(() => ha.locator("button").allTextContents(), ["Remove and Forget Token"]);
  await assertSoon(() => serverLines(page), ["home-assistant · Streamable HTTP · http://homeassistant.local:8123 · off"]);
  await ha.locator('button:text-is("Remove and Forget Token")').click();
  await assertSoon(() => page.textContent("[data-held-note]"), "Weather, Mail and Home Assistant are not in this version of Tovrin.");
  assertEqual(await page.locator("[data-preset]").count(), 0);
  await assertSoon(() => page.$$eval("[data-server-empty]", (els) => els.length), 1, "the example shows with no servers");
  assertEqual(page.problems, []);
  await page.closeAll();
});

test("preview tools page: the later switches, the save row, and an Always Allow answer until Stop Allowing", async (env) => {
  const page = await ready(env);
  await toTools(page);
  const note = () => page.textContent("[data-tool-settings] .save-note");
  assertEqual(await page.locator('label:has-text("Let low-risk tools run without asking")').count(), 0);
  await page.check('label:has-text("Let the AI use tools") input');
  await page.check('label:has-text("Let low-risk tools run without asking") input');
  assertEqual(await note(), "Changed, not saved yet.");
  // Saved shows for a moment only: the note seen on every change of the page.
  const notes = await record(page, () => document.querySelector("[data-tool-settings] .save-note")?.textContent ?? null);
  await page.click('[data-tool-settings] button:text-is("Save Changes")');
  // The note may be blank for a moment between the saved settings and the answer.
  const shown = async () => (await notes()).filter((t, i, all) => t !== "" || i === all.length - 1);
  await assertSoon(shown, ["Changed, not saved yet.", "Saved", ""], "Saved, then the note goes", 30000);
  assertEqual(await page.locator('[data-tool-settings] .save-row button').textContent(), "Save");
  const settings = await page.evaluate(() => window.__tovrinPreview.call("get_settings", {}));
  assertEqual([settings.mcp_enabled, settings.mcp_auto_approve], [true, true]);

  await page.click('[data-page-tab="chat"]');
  await page.fill("#message-box", "save the soup recipe");
  await page.keyboard.press("Enter");
  await page.waitForSelector("[data-tool-card]");
  await page.click('[data-tool-choice="always"]');
  await page.waitForFunction(() => !document.querySelector("[data-tool-card]"));
  await toTools(page);
  const row = page.locator('[data-always="files/write_file"]');
  await row.waitFor();
  assertEqual(await row.locator("span").textContent(), "write_file from files");
  await page.click('button[aria-label="Stop Allowing write_file"]');
  await assertSoon(() => page.textContent("[data-always-status]"), "write_file will ask again.");
  assertEqual(await page.locator("[data-always]").count(), 0);
  const out = join(env.dist, "..", "e2e", "out");
  mkdirSync(out, { recursive: true });
  await page.screenshot({ path: join(out, "tools-page.png"), fullPage: true });
  assert(page.problems.length === 0, JSON.stringify(page.problems));
  await page.closeAll();
});
