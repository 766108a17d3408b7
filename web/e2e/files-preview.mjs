// The file screens in the browser preview, on its demo household files.

import { assert, assertEqual, assertGone, assertSoon, assertStays, drawn, openPage, test } from "./harness.mjs";

async function open(env, viewport) {
  const page = await openPage(env.browser, env.url + "/?mockArtifacts=1", { viewport });
  await page.waitForSelector("[data-main]");
  await page.waitForFunction(() => !document.querySelector("[data-splash]"), null, { timeout: 30000 });
  await page.click('[data-setup="welcome"] button:text-is("Skip setup")');
  await page.waitForFunction(() => !document.querySelector("[data-setup]"));
  return page;
}
const heading = (page) => page.$eval("[data-main] h1", (el) => el.textContent);

test("preview files: Artifacts groups the demo files, previews Markdown and deletes an export", async (env) => {
  const page = await open(env);
  await page.click('[data-page-tab="workshop"]');
  await page.click('.sidebar [data-section="artifacts"]');
  await page.waitForSelector("[data-group]");
  await assertSoon(() => page.locator("[data-group]").evaluateAll((els) => els.map((e) => e.getAttribute("data-group"))), [
    "Routine output",
    "Chat exports",
    "Household",
    "Memory",
    "Routines",
    "Recipes",
    "Receipts",
  ]);
  await assertSoon(() => page.locator('[data-group="Memory"] .disclosure-button').getAttribute("aria-expanded"), "false");
  await page.click('[data-artifact="Routines/output/Weekly meal plan.md"]');
  await page.waitForSelector('[data-preview] table td:text-is("Lentil soup")');
  await page.click('[data-group="Chat exports"] [data-artifact="Exports/Garden beds.txt"]');
  await page.waitForSelector('[data-preview="Exports/Garden beds.txt"] pre');
  await page.click('[data-preview] button:text-is("Delete")');
  const dialog = page.locator('[role="alertdialog"]');
  await assertSoon(() => dialog.locator(".dialog-description").textContent(), "Tovrin will delete Exports/Garden beds.txt. No copy is kept.");
  await assertGone(() => page.locator("[data-preview]").count(), 0, async () => {
    await dialog.locator('button:text-is("Delete Garden beds.txt")').click();
    await page.waitForFunction(() => !document.querySelector('[data-group="Chat exports"]'));
  }, "the deleted file's preview");
  assertEqual(page.problems, [], "page problems");
  await page.closeAll();
});

test("preview files: the sidebar's recent files fit the column and open on the Artifacts page", async (env) => {
  const labels = (page) => page.locator("[data-recent]").evaluateAll((els) => els.map((e) => e.getAttribute("aria-label")));
  // 720 pixels tall: the column keeps its room for the chats, so one line fits.
  let page = await open(env);
  await page.click("[data-recent-row]");
  await assertSoon(() => page.locator("[data-recent-row]").getAttribute("aria-expanded"), "true");
  await page.waitForSelector('[data-recent="Household/profile.json"]');
  await assertSoon(() => labels(page), ["Profile, changed just now"]);
  await page.closeAll();
  page = await open(env, { width: 1100, height: 1000 });
  await page.click("[data-recent-row]");
  await page.waitForSelector('[data-recent="Household/profile.json"]');
  await assertSoon(() => labels(page), [
    "Profile, changed just now",
    "Members, changed 5 hours ago",
    "Garden beds, changed 10 hours ago",
    "Weekly meal plan, changed 13 hours ago",
    "Pancakes, changed 15 hours ago",
  ]);
  await page.click('[data-recent="Exports/Garden beds.txt"]');
  await page.waitForFunction(() => document.querySelector("[data-main] h1")?.textContent === "Artifacts");
  await page.waitForSelector('[data-preview="Exports/Garden beds.txt"] pre');
  await assertSoon(() => page.locator('[data-artifact="Exports/Garden beds.txt"]').getAttribute("aria-current"), "true");
  await page.closeAll();
});

test("preview files: Folders shows the tree, and the pane reads it again when a picture batch finishes", async (env) => {
  const page = await open(env);
  await page.click('[data-page-tab="household"]');
  await page.click('.sidebar [data-section="folders"]');
  await assertSoon(() => heading(page), "Folders");
  const tree = page.waitForSelector('[data-folder="Receipts"]');
  await assertStays(() => page.locator('[data-folder="Receipts/Groceries"]').count(), 0, tree, "nothing lit, so Receipts starts closed");
  await page.click('button[aria-label="Expand Receipts"]');
  await assertSoon(() => page.locator('[data-folder="Receipts/Groceries"] .folder-counts').textContent(), "1 file read · 1 picture to describe");
  await assertSoon(() => page.locator('[data-folder="Recipes"] .folder-note').textContent(), "One recipe per file, however rough. The Home Chef cooks from these before anything else.");

  await page.click('[data-page-tab="chat"]');
  await page.click('[data-view-button="folders"]');
  await page.waitForSelector('[data-folders-pane] [data-folder="Recipes"]');
  const recipes = () => page.locator('[data-folders-pane] [data-folder="Recipes"] .folder-counts').textContent();
  await assertSoon(() => recipes(), "1 file read");
  await page.evaluate(() => window.__tovrinPreview.call("tovrin_write_text", { rel: "Recipes/Bread.md", text: "# Bread\n" }));
  // The pane's listener runs within the event and would start its read of the tree at once: a read
  // started after the event, answered and drawn, proves any read of the pane's has been drawn too.
  const readAfter = page.evaluate(async () => {
    window.__tovrinPreview.emit("images-described", { done: 1, total: 2, name: "a.png", finished: false });
    await window.__tovrinPreview.call("tovrin_tree");
  });
  await assertStays(recipes, "1 file read", readAfter.then(() => drawn(page)), "a batch still running changes nothing");
  await page.evaluate(() => window.__tovrinPreview.emit("images-described", { done: 2, total: 2, name: "", finished: true }));
  await page.waitForFunction(() => document.querySelector('[data-folders-pane] [data-folder="Recipes"] .folder-counts')?.textContent === "2 files read");
  assertEqual(page.problems, [], "page problems");
  await page.closeAll();
});
