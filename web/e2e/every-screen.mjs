// End-to-end cases that walk every screen of the browser preview: the words
// a Linux screen may show, and the contrast of its text in every look.

import { assert, assertEqual, openPage, test } from "./harness.mjs";

/** Opens the preview past the splash and setup, the fonts loaded. */
async function ready(env, options = {}) {
  const page = await openPage(env.browser, env.url + (options.path ?? "/"), options);
  await page.waitForSelector("[data-main]");
  await page.waitForFunction(() => !document.querySelector("[data-splash]"), null, { timeout: 30000 });
  await page.click('[data-setup="welcome"] button:text-is("Skip setup")');
  await page.waitForFunction(() => !document.querySelector("[data-setup]"));
  await page.evaluate(() => document.fonts.ready);
  return page;
}

/**
 * Shows every screen in turn and calls `visit(name)` on each: the chat with
 * the household panel and its Customize sheet, a notice with Undo, every
 * section of Household and Workshop, and each Help guide.
 */
async function walkScreens(page, visit) {
  await page.click('[data-page-tab="chat"]');
  await visit("chat");
  await page.click("[data-staff-row]");
  await page.waitForSelector(".inspector");
  await visit("chat with the staff panel");
  await page.click('button:text-is("Customize…")');
  await visit("the panel's Customize sheet");
  await page.keyboard.press("Escape");
  await page.evaluate(() =>
    window.__tovrinPreview.notify("Chat deleted.", { action: { label: "Undo", run: () => undefined, undo: true, undoName: "Delete Chat" } }),
  );
  await visit("a notice with Undo");
  for (const tab of ["household", "workshop"]) {
    await page.click(`[data-page-tab="${tab}"]`);
    const sections = await page.$$eval(".sidebar [data-section]", (els) => els.map((e) => e.getAttribute("data-section")));
    for (const id of sections) {
      await page.click(`.sidebar [data-section="${id}"]`);
      await page.waitForFunction((s) => document.querySelector(`.sidebar [data-section="${s}"][aria-current="page"]`), id);
      await page.waitForTimeout(150);
      await visit(`${tab} ${id}`);
      if (id === "help") {
        const guides = await page.locator(".guide-tabs [role=tab]").count();
        for (let i = 1; i < guides; i += 1) {
          await page.locator(".guide-tabs [role=tab]").nth(i).click();
          await visit(`help guide ${i + 1}`);
        }
      }
    }
  }
}

// What only a Mac names: its modifier symbols, Command and Option as keys,
// Return as the key that sends, Finder and the Dock.
const MAC_WORDS = /[⌘⌥⌃]|\bCommand[ -]?[A-Z]\b|\bCommand,|\bOption,|\b(press|Shift\+|Shift-)\s*Return\b|\bReturn (to|key)\b|\bFinder\b|\bDock\b/;

/** Every text the screen shows or speaks: its text nodes, tooltips, labels and placeholders. */
function shownWords() {
  const out = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (!["SCRIPT", "STYLE"].includes(n.parentElement?.tagName ?? "")) out.push(n.textContent);
  }
  for (const el of document.querySelectorAll("[title], [aria-label], [placeholder], [aria-description]")) {
    for (const a of ["title", "aria-label", "placeholder", "aria-description"]) if (el.hasAttribute(a)) out.push(el.getAttribute(a));
  }
  return out;
}

test("no screen names a Mac-only key or the Finder", async (env) => {
  const page = await ready(env);
  const found = new Map(); // each text, with the first screen that shows it
  await walkScreens(page, async (screen) => {
    const words = await page.evaluate(shownWords);
    for (const w of words) if (MAC_WORDS.test(w) && !found.has(w)) found.set(w, screen);
  });
  assertEqual([...found].map(([w, screen]) => `${screen}: ${w.trim().slice(0, 160)}`), [], "Mac-only words");
  // The live region speaks the notice's Undo key too.
  const spoken = await page.evaluate(() => [...document.querySelectorAll("[aria-live]")].map((e) => e.textContent).join(" "));
  assert(!MAC_WORDS.test(spoken), spoken);
  assertEqual(page.problems, [], "page problems");
  await page.closeAll();
});

export { ready, walkScreens };
