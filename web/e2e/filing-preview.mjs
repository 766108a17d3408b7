// End-to-end cases of Household > Filing in the browser preview: asking,
// filing and putting back, the Trash and the notice's Put It Back, drops on
// the screen and on the Household's Filing entry, and the sidebar's count.

import { assert, assertEqual, assertSoon, assertStays, openPage, test, whenDrawn } from "./harness.mjs";

async function ready(env, path = "/") {
  const page = await openPage(env.browser, env.url + path);
  await page.waitForSelector("[data-main]");
  await page.waitForFunction(() => !document.querySelector("[data-splash]"), null, { timeout: 30000 });
  await page.click('[data-setup="welcome"] button:text-is("Skip setup")');
  await page.waitForFunction(() => !document.querySelector("[data-setup]"));
  return page;
}

async function openFiling(page) {
  await page.click('[data-page-tab="household"]');
  await page.click('.sidebar [data-section="filing"]');
  await page.waitForSelector("[data-filing-summary]");
}

const summary = (page) => page.textContent("[data-filing-summary]");
const row = (name) => `[data-filing-row="${name}"]`;
const stateOf = (page, name) => page.getAttribute(row(name), "data-state");
const noticeShown = (page, text) =>
  page.waitForFunction((t) => [...document.querySelectorAll(".notice-text")].some((n) => n.textContent === t), text);

/** A drop at the middle of the element the selector finds, as the window reports it. */
const dropOn = (page, selector, paths) =>
  page.evaluate(
    ([sel, p]) => {
      const box = document.querySelector(sel).getBoundingClientRect();
      const position = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
      window.__tovrinPreview.emit("tovrin://drag-over", { paths: [], position });
      window.__tovrinPreview.emit("tovrin://drag-drop", { paths: p, position });
    },
    [selector, paths],
  );

test("filing: asking all, File All, Put It Back and the summary line", async (env) => {
  const page = await ready(env);
  await assertSoon(() => page.textContent('[data-row="filing"] [data-filing-count] .sr-only'), "3 files wait to be filed");
  await openFiling(page);
  await assertSoon(() => summary(page), "3 not looked at yet and 2 being left alone.");
  await assertSoon(() => page.textContent(`${row("setup.dmg")} .filing-skip`), "An application, not a document");
  await assertSoon(() => page.textContent(`${row("README.txt")} .filing-skip`), "A note, not a document");
  await page.click('button:text-is("Where Do These Go?")');
  await page.waitForFunction(() => !document.querySelector('[data-state="asking"], [data-state="unasked"]'));
  await assertSoon(() => summary(page), "2 files have somewhere to go, 1 staying here and 2 being left alone.");
  await assertSoon(() => page.textContent(`${row("grocery-receipt.pdf")} .filing-folder`), "Receipts/Groceries");
  await assertSoon(() => page.textContent(`${row("grocery-receipt.pdf")} .filing-confidence .sr-only`), "Sure, 97 out of 100");
  await assertSoon(() => page.textContent(`${row("home-insurance-policy.pdf")} .filing-confidence [aria-hidden]`), "Fairly sure · 88");
  await assertSoon(() => page.textContent(`${row("holiday-photo.jpg")} .filing-held`), "Nowhere obvious for this one, so it stays here.");
  // The number's panel opens and closes on Escape.
  await page.click(`${row("grocery-receipt.pdf")} [aria-label="What this number means"]`);
  await page.waitForSelector(`${row("grocery-receipt.pdf")} .filing-info-panel`);
  await page.keyboard.press("Escape");
  await page.waitForFunction((sel) => !document.querySelector(`${sel} .filing-info-panel`), row("grocery-receipt.pdf"));

  await page.click('button:text-is("File All 2")');
  await page.waitForFunction(() => document.querySelectorAll('[data-state="filed"]').length === 2);
  await assertSoon(() => page.textContent(`${row("grocery-receipt.pdf")} .filing-filed`), "Filed in Receipts/Groceries");
  await assertSoon(() => page.textContent("[data-filing-status]"), "home-insurance-policy.pdf filed in Property/Insurance");
  await assertSoon(() => summary(page), "1 staying here and 2 being left alone.");
  await page.click(`${row("grocery-receipt.pdf")} button:text-is("Put It Back")`);
  await page.waitForFunction((sel) => document.querySelector(sel)?.getAttribute("data-state") === "unasked", row("grocery-receipt.pdf"));
  await assertSoon(() => page.textContent("[data-filing-status]"), "grocery-receipt.pdf put back in the Inbox");
  await assertSoon(async () => (await page.getAttribute(row("grocery-receipt.pdf"), "class")).includes("lit"), true, "the row is lit");
  // The list was read again, so the sidebar count followed: the policy is filed.
  await page.click('[data-page-tab="chat"]');
  await page.waitForFunction(() => document.querySelector('[data-row="filing"] [data-filing-count] [aria-hidden]')?.textContent === "2");
  assertEqual(page.problems, []);
  await page.closeAll();
});

test("filing: a trashed file is listed under Moved to the Trash and the notice's Put It Back brings it back", async (env) => {
  const page = await ready(env);
  await openFiling(page);
  await page.click(`${row("holiday-photo.jpg")} [aria-label="Move to Trash"]`);
  await noticeShown(page, "Moved holiday-photo.jpg to the Trash.");
  await page.waitForFunction((sel) => !document.querySelector(sel), row("holiday-photo.jpg"));
  await assertSoon(() => page.textContent("[data-trashed-row] .filing-name"), "holiday-photo.jpg");
  await page.click('.notice-action:text-is("Put It Back")');
  await page.waitForSelector(row("holiday-photo.jpg"));
  await page.waitForFunction(() => !document.querySelector("[data-trashed-row]"));
  await assertSoon(() => stateOf(page, "holiday-photo.jpg"), "unasked");
  await assertSoon(() => page.textContent("[data-filing-status]"), "holiday-photo.jpg put back in the Inbox");
  await page.closeAll();
});

test("filing: drops on the screen and on the Filing entry copy into the Inbox; a refused file is an alert", async (env) => {
  const page = await ready(env);
  await openFiling(page);
  // The new row is lit for a moment only: seen on every change of the page.
  const lit = await whenDrawn(page, (sel) => document.querySelector(sel) !== null, `${row("scan.pdf")}.lit`);
  await dropOn(page, ".filing-rows", ["/Users/you/Desktop/scan.pdf", "/Users/you/Desktop/letter.docx"]);
  await noticeShown(page, "Copied scan.pdf to your Inbox.");
  await lit();
  await assertSoon(() => page.textContent('.filing-page [role="alert"]'), "letter.docx was not copied. Tovrin cannot read .docx files.");
  // The Household's Filing entry takes drops too, and never hands them to the screen.
  await dropOn(page, '.sidebar [data-section="filing"]', ["/Users/you/Desktop/scan.pdf"]);
  await noticeShown(page, "Copied scan.pdf to your Inbox as scan 2.pdf.");
  await page.click('button:text-is("Refresh")');
  await page.waitForSelector(row("scan 2.pdf"));
  await assertSoon(() => page.textContent('.filing-page [role="alert"]'), "letter.docx was not copied. Tovrin cannot read .docx files.");
  await page.closeAll();
});

test("filing: a model too small to file leaves every row needing one, and nothing offers to ask", async (env) => {
  const page = await ready(env, "/?mockTinyTools=1");
  await openFiling(page);
  const line = await page.textContent("[data-filing-model]");
  const bold = await page.textContent("[data-filing-model] strong");
  assertEqual(line, `${bold} is too small to file safely, so Tovrin cannot suggest folders with it. Switch to Qwen 3 Small under Workshop > Models.`);
  const marked = assertSoon(() => page.textContent(`${row("grocery-receipt.pdf")} .filing-needs`), "Needs a model that can file");
  await assertStays(() => page.locator('button:text-is("Where Do These Go?")').count(), 0, marked, "no button without a model that can file");
  await page.closeAll();
});
