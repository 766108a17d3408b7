// The memory screens in the browser preview, on its demo proposals and files:
// the Remember card in chat and on Household > Memory, Skip It with Undo,
// the question cards, Tidy Up with a merge, the Remember this sheet, the
// meter following an edit in Memory files, and Move in's second file of a day.

import { assert, assertEqual, assertSoon, openPage, test } from "./harness.mjs";
import { moveInOnce, toMoveIn } from "./memory-steps.mjs";

async function open(env, query = "", options = {}) {
  const page = await openPage(env.browser, `${env.url}/${query}`, options);
  await page.waitForSelector("[data-main]");
  await page.waitForFunction(() => !document.querySelector("[data-splash]"), null, { timeout: 30000 });
  await page.click('[data-setup="welcome"] button:text-is("Skip setup")');
  await page.waitForFunction(() => !document.querySelector("[data-setup]"));
  return page;
}

const noticeShown = (page, text) =>
  page.waitForFunction((t) => [...document.querySelectorAll(".notice-text")].some((n) => n.textContent === t), text, { timeout: 10000 });

async function household(page, section) {
  await page.click('[data-page-tab="household"]');
  await page.click(`.sidebar [data-section="${section}"]`);
}

async function workshop(page, section) {
  await page.click('[data-page-tab="workshop"]');
  await page.click(`.sidebar [data-section="${section}"]`);
}

test("preview memory: a Remember card decided on Household > Memory shows its kept notice in chat", async (env) => {
  const page = await open(env);
  await page.fill("#message-box", "Remember that the bins go out on Tuesday");
  await page.keyboard.press("Enter");
  const card = page.locator("[data-remember-card]").last();
  await card.locator('button:text-is("Remember It")').waitFor({ timeout: 10000 });
  const text = await card.locator(".proposal-text").textContent();
  assertEqual(text, "the bins go out on Tuesday");
  const id = await card.getAttribute("data-remember-card");
  // The sidebar counts it, and the card's proposal is the newest row on Household > Memory.
  await page.click('[data-page-tab="household"]');
  await page.waitForFunction(() => document.querySelector("[data-memory-count]")?.textContent?.includes("waiting for your yes"));
  await page.click('.sidebar [data-section="memory"]');
  const row = page.locator(`[data-proposal="${id}"]`);
  await row.locator('button:text-is("Remember It")').click();
  await noticeShown(page, "Kept in Always in mind.");
  await page.click('[data-page-tab="chat"]');
  await page.waitForFunction(() => document.querySelector("[data-remember-card] [role=status]")?.textContent === "✓ Kept in Always in mind.");
  assertEqual(page.problems, []);
  await page.closeAll();
});

test("preview memory: Skip It with Undo, Remember It lighting its line, and Tidy Up's merge", async (env) => {
  const page = await open(env);
  await household(page, "memory");
  await page.waitForSelector('[data-proposal="demo-house"]');
  assertEqual(
    await page.textContent('[data-proposal="demo-folder"] .proposal-where'),
    "Will be kept in Property · True since March 1, 2026",
  );
  await page.click('[data-proposal="demo-house"] button:text-is("Skip It")');
  await noticeShown(page, "Skipped that line.");
  await page.waitForFunction(() => !document.querySelector('[data-proposal="demo-house"]'));
  await page.click('.notice-action:text-is("Undo")');
  await page.waitForSelector('[data-proposal="demo-house"]');

  await page.click('[data-proposal="demo-house"] button:text-is("Remember It")');
  await noticeShown(page, "Kept in Always in mind.");
  await page.waitForSelector('[data-kept="house"] li[data-lit]');
  await assertSoon(() => page.textContent('[data-kept="house"] li[data-lit]'), "Sam is allergic to peanuts.");

  await page.click('button:text-is("Tidy Up")');
  await page.waitForSelector('button:text-is("Looking…")');
  await noticeShown(page, "Found one thing to tidy. It is in the list. Nothing has changed yet.");
  const merge = page.locator(".proposal-row", { hasText: "recycling every other week" });
  await assertSoon(() => merge.locator(".proposal-merge p").textContent(), "These 2 lines become the one above and move to your Memory log:");
  await assertSoon(() => merge.locator(".proposal-merge li").allTextContents(), [
    "“The bins go out on Tuesday night.”",
    "“Recycling goes out every other week.”",
  ]);
  await merge.locator('button:text-is("Tidy It Up")').click();
  await noticeShown(page, "Kept in Looked up when needed, and moved 2 old lines to your Memory log.");
  await assertSoon(async () => (await page.textContent("[data-tidy-status]")).startsWith("Tovrin last looked on "), true, "the status line names the last look");
  assertEqual(page.problems, []);
  await page.closeAll();
});

test("preview memory: the question cards keep one line or both, with the health help", async (env) => {
  const page = await open(env, "?mockWhich=1");
  await household(page, "memory");
  const health = page.locator('[data-proposal="demo-which-health"]');
  await health.waitFor();
  await assertSoon(() => health.locator(".section-note").textContent(), "This is about health, so both lines stay until you answer.");
  assertEqual(
    await page.locator('[data-proposal="demo-which"] .section-note').textContent(),
    "The line you do not keep moves to your Memory log.",
  );
  await page.click('button[aria-label="Keep: The bins go out on Thursday night."]');
  await noticeShown(page, "Kept that line and moved the other to your Memory log.");
  await health.locator('button:text-is("Keep Both")').click();
  await noticeShown(page, "Kept both lines.");
  await page.waitForFunction(() => !document.querySelector("[data-question]"));
  assertEqual(page.problems, []);
  await page.closeAll();
});

test("preview memory: the Remember this sheet saves its starting line into Looked up when needed", async (env) => {
  const page = await open(env);
  await page.fill("#message-box", "**Grandma** visits on Sundays 👵🏽. She likes tea.");
  await page.keyboard.press("Enter");
  await page.waitForSelector('[data-role="user"] button:text-is("Remember")');
  await page.click('[data-role="user"] button:text-is("Remember")');
  const box = page.locator('[role="dialog"] textarea');
  await assertSoon(() => box.inputValue(), "Grandma visits on Sundays.");
  await assertSoon(() => box.evaluate((el) => el === document.activeElement), true, "the field has the focus");
  await page.click('[role="dialog"] button:text-is("Save")');
  await noticeShown(page, "Remembered.");
  await page.waitForFunction(() => !document.querySelector(".remember-sheet"));
  // The header offers the sheet on a chat not yet saved.
  await page.click('button:text-is("+ New Chat")');
  await page.click('button:text-is("Memory…")');
  const editor = page.locator('.looked-up-sheet textarea[aria-label="Contents of Looked up when needed"]');
  await page.waitForFunction(() => document.querySelector(".looked-up-sheet textarea")?.value.includes("Grandma visits on Sundays."));
  await assertSoon(() => editor.getAttribute("rows"), "14");
  await page.click('.looked-up-sheet button:text-is("Done")');
  assertEqual(page.problems, []);
  await page.closeAll();
});

test("preview memory: editing HOUSE.md in Memory files moves the meter", async (env) => {
  const page = await open(env);
  await workshop(page, "memory");
  await page.waitForSelector('[data-memory-pane="HOUSE.md"]');
  await assertSoon(() => page.textContent('[data-memory-pane="HOUSE.md"] [data-editor-note]'), 'Nothing here yet. Start a chat message with "Remember that" to add a fact.');
  await assertSoon(() => page.textContent(".fill-text"), "0 of 4,000 characters used.");
  await page.fill('textarea[aria-label="Contents of Always in mind"]', "# House\n- Sam is allergic to peanuts.\n");
  await page.waitForSelector('[data-memory-file="HOUSE.md"] .unsaved-dot');
  await page.click('[data-memory-pane="HOUSE.md"] button:text-is("Save")');
  await page.waitForFunction(() => document.querySelector(".fill-text")?.textContent === "38 of 4,000 characters used.");
  await page.waitForFunction(() => !document.querySelector('[data-memory-file="HOUSE.md"] .unsaved-dot'));
  await assertSoon(() => page.textContent("[data-memory-foot]"), "3 waiting for your yes Review");

  assertEqual(page.problems, []);
  await page.closeAll();
});

test("preview memory: Move in copies a prompt and saves a day's second file with -2", async (env) => {
  // Just before midnight in UTC, which is already the next day east of it: the date is UTC's.
  const page = await open(env, "", {
    prepare: async (context) => {
      await context.grantPermissions(["clipboard-read", "clipboard-write"]);
    },
  });
  await page.clock.setFixedTime(new Date("2026-05-01T23:30:00Z"));
  await toMoveIn(page);
  await assertSoon(() => page.locator(".movein-prompt h3").allTextContents(), [
    "Everything you remember about me",
    "My important conversations",
    "My notes and folder layout",
    "How I like to be helped",
  ]);
  const copy = page.locator('[data-movein-prompt="How I like to be helped"] button');
  await copy.click();
  await page.waitForFunction(() => document.querySelector('[data-movein-prompt="How I like to be helped"] button')?.textContent === "Copied");
  await assertSoon(async () => (await page.evaluate(() => navigator.clipboard.readText())).startsWith("I am moving my personal assistant"), true, "the prompt is on the clipboard");
  await assertSoon(() => page.isDisabled('button:text-is("Save into Memory")'), true, "Save is off while the box is blank");
  assertEqual(await moveInOnce(page, "- Likes tea"), "Saved to /Users/you/Tovrin/Memory/moved-in-from-another-assistant-2026-05-01.md. Ask Tovrin about something in it to see it used.");
  assertEqual(await moveInOnce(page, "- Likes coffee"), "Saved to /Users/you/Tovrin/Memory/moved-in-from-another-assistant-2026-05-01-2.md. Ask Tovrin about something in it to see it used.");
  await household(page, "memory");
  await page.waitForFunction(() => [...document.querySelectorAll('[data-kept="memory"] li')].some((li) => li.textContent === "Likes coffee"));
  assertEqual(page.problems, []);
  await page.closeAll();
});
