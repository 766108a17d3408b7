// The Console and Analytics in the browser preview, on its demo engine and
// its three demo chats.

import { assert, assertEqual, assertSoon, openPage, record, test } from "./harness.mjs";

async function open(env, section, title) {
  const page = await openPage(env.browser, env.url + "/");
  await page.waitForSelector("[data-main]");
  await page.waitForFunction(() => !document.querySelector("[data-splash]"), null, { timeout: 30000 });
  await page.click('[data-setup="welcome"] button:text-is("Skip setup")');
  await page.waitForFunction(() => !document.querySelector("[data-setup]"));
  await page.click('[data-page-tab="workshop"]');
  await page.click(`.sidebar [data-section="${section}"]`);
  await page.waitForFunction((t) => document.querySelector("[data-main] h1")?.textContent === t, title);
  return page;
}

const tableRows = (page, section) =>
  page.$$eval(`[data-analytics-section="${section}"] tr`, (trs) => trs.map((tr) => [...tr.children].map((c) => c.textContent)));

test("preview console: a prompt streams its reply, Clear and Undo, Save transcript writes Console/", async (env) => {
  const page = await open(env, "console", "Console");
  await page.waitForFunction(() => document.querySelector("#console-prompt")?.placeholder === "Write a prompt…");
  await page.fill("#console-prompt", "Give me a long reply");
  await page.press("#console-prompt", "Control+Enter");
  await page.waitForSelector("[data-console-stats]");
  const reply = (await page.textContent("[data-console-reply]")).trim();
  assert(reply.startsWith("Sentence number 1 of the long demo reply.") && reply.includes("That is the end of the long reply."), reply);
  await assertSoon(() => page.textContent("[data-console-stats]"), "Took 1 second · Qwen 3 Small");
  await assertSoon(() => page.textContent("[data-console-prompt]"), "Give me a long reply");

  await page.click("[data-console-clear]");
  await page.waitForFunction(() => document.querySelectorAll("[data-console-entry]").length === 0);
  await page.click('.notice-action:text-is("Undo")');
  await page.waitForSelector("[data-console-entry]");

  // The note shows for a moment only: seen on every change of the page.
  const notes = await record(page, () => document.querySelector("[data-console-save-note]")?.textContent ?? null);
  await page.click("[data-console-save]");
  await assertSoon(async () => (await notes()).some((t) => t !== null), true, "the save note", 30000);
  const note = (await notes()).find((t) => t !== null);
  const rel = /^Saved to your Tovrin folder as (Console\/\d{4}-\d\d-\d\d-\d\d-\d\d\.md)\.$/.exec(note)?.[1];
  assert(rel, note);
  const [text] = await page.evaluate((r) => window.__tovrinPreview.call("tovrin_read_text", { rel: r }), rel);
  assert(text.startsWith("# Console transcript\n\nModel: Qwen 3 Small\n\n## Turn 1\n\n**Prompt**\n\nGive me a long reply\n"), text);
  assertEqual(page.problems, []);
  await page.closeAll();
});

test("preview analytics: the demo chats counted", async (env) => {
  const page = await open(env, "analytics", "Analytics");
  await page.waitForSelector('[data-analytics-section="conversations"]');
  const rows = Object.fromEntries(await tableRows(page, "conversations"));
  assertEqual([rows["Chats saved"], rows.Messages, rows["Time the AI spent answering"]], ["3", "44", "0.7 min"]);
  await assertSoon(() => tableRows(page, "models"), [
    ["Replies from before September 3, 2026 are not counted by model."],
    ["Home Chef", "1 chats"],
  ]);
  const installed = (await tableRows(page, "computer"))[0];
  assert(installed[0] === "Models installed" && / · \d+(\.\d)? GB$/.test(installed[1]), JSON.stringify(installed));
  assertEqual(page.problems, []);
  await page.closeAll();
});
