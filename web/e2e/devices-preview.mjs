// End-to-end cases of the Devices screen in the browser preview: the demo
// scan with no house, the television gone quiet on the second scan, sorting.

import { assertEqual, assertSoon, openPage, test } from "./harness.mjs";

const names = (page) => page.$$eval('input[aria-label="Device name"]', (els) => els.map((e) => e.value));

test("Devices (preview): the first scan makes a plan without rooms; the second finds the television quiet; the table sorts", async (env) => {
  const page = await openPage(env.browser, env.url + "/");
  await page.waitForSelector("[data-main]");
  await page.waitForFunction(() => !document.querySelector("[data-splash]"), null, { timeout: 30000 });
  await page.click('[data-setup="welcome"] button:text-is("Skip setup")');
  await page.waitForFunction(() => !document.querySelector("[data-setup]"));
  await page.click('[data-page-tab="household"]');
  await page.click('.sidebar [data-section="devices"]');
  await page.click('button:text-is("Scan My Network")');
  await assertSoon(() => names(page), ["Router", "This computer", "Living-Room-TV", "Espressif device"], "the first scan's devices", 10000);
  await assertSoon(async () => {
    const h = await page.evaluate(() => window.__tovrinPreview.call("household_load", {}));
    return h && [h.name, h.rooms.length, h.devices.length];
  }, ["My home", 0, 4]);
  await page.click('button:text-is("Scan Again")');
  await assertSoon(() => page.locator(".devices-counts").textContent(), "3 replied · 1 quiet · 0 gone");
  await page.click('button[aria-label="Sort by status"]');
  assertEqual((await names(page)).at(-1), "Living-Room-TV");
  await page.click('button[aria-label="Sort by status"]');
  assertEqual((await names(page))[0], "Living-Room-TV");
  if (process.env.E2E_SHOTS) await page.screenshot({ path: `${process.env.E2E_SHOTS}/devices-preview.png`, fullPage: true });
  assertEqual(page.problems, []);
  await page.closeAll();
});
