// The approval card in the browser preview: the demo's soup recipe asks
// with the four buttons, and Allow Once runs it.

import { assertEqual, assertSoon, openPage, test } from "./harness.mjs";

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
