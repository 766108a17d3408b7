// The staff screens in the browser preview, on its demo staff and folders.

import { assert, assertEqual, openPage, test } from "./harness.mjs";

async function open(env) {
  const page = await openPage(env.browser, env.url + "/");
  await page.waitForSelector("[data-main]");
  await page.waitForFunction(() => !document.querySelector("[data-splash]"), null, { timeout: 5000 });
  await page.click('[data-setup="welcome"] button:text-is("Skip setup")');
  await page.waitForFunction(() => !document.querySelector("[data-setup]"));
  await page.click('[data-page-tab="household"]');
  await page.click('.sidebar [data-section="staff"]');
  await page.waitForFunction(() => document.querySelector("[data-main] h1")?.textContent === "Staff");
  return page;
}

test("preview staff: figures, the colour dialog, the folders dialog and an example", async (env) => {
  const page = await open(env);
  const accountant = page.locator('[data-staff="home-accountant"]');
  await page.waitForFunction(() => /41 files read/.test(document.querySelector('[data-staff="home-accountant"] [data-folder-line]')?.textContent ?? ""));
  assertEqual(
    (await accountant.locator("[data-folder-line] .folder-figures").textContent()).trim(),
    "41 files read, 3 pictures described · 2 pictures to describe · 2 files not read (PDF with no text, heic) · older files not read for each question",
  );

  await accountant.locator("button.avatar-button").click();
  await page.fill("#look-initials", "a b");
  assertEqual(await page.inputValue("#look-initials"), "AB");
  await page.click('.look-dialog button:text-is("Save")');
  await page.waitForFunction(() => !document.querySelector(".look-dialog"));
  assertEqual((await accountant.locator(".badge").first().textContent()).trim(), "AB");

  await page.locator('[data-staff="home-chef"] button:text-is("Change")').click();
  const dialog = page.locator(".folders-dialog");
  await dialog.locator('label[title="~/Tovrin/Receipts"] input').check();
  assertEqual(await dialog.locator(".nested-note").textContent(), "Already included in a folder above it: Receipts/Groceries.");
  await page.fill("#add-folder", "Wine/..");
  await page.press("#add-folder", "Enter");
  assertEqual(await dialog.locator('[role="alert"]').first().textContent(), "Use a plain folder name.");
  await page.fill("#add-folder", "Tovrin/Wine/");
  await page.click('.folders-dialog button:text-is("Add")');
  assert(await dialog.locator('label[title="~/Tovrin/Wine"] input').isChecked(), "the typed folder is ticked");
  await dialog.locator('button:text-is("Save")').click();
  await page.waitForFunction(() => /Wine/.test(document.querySelector('[data-staff="home-chef"] [data-folder-line]')?.textContent ?? ""));

  const wine = page.locator('[data-template="wine-cellar"]');
  await wine.locator('button:text-is("Add")').click();
  await wine.locator('[role="status"]').waitFor();
  assertEqual(await wine.locator('[role="status"]').textContent(), "Wine Cellar added. Put its notes in your Wine folder.");
  assertEqual(await wine.locator("button").textContent(), "Talk");
  assertEqual(page.problems, []);
  await page.closeAll();
});
