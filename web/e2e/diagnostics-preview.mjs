// Workshop > Diagnostics, the memory section and the System view's widgets
// in the browser preview: the same steps as against the real backend, on
// the preview's demo answers.

import { assert, assertEqual, assertGone, assertSoon, openPage, test } from "./harness.mjs";
import { cards, clipboardInit, headingAndReport, memoryPanel, openDiagnostics, shot, suggest } from "./diagnostics.mjs";

async function ready(env, storage) {
  const page = await openPage(env.browser, env.url + "/", { init: clipboardInit, storage });
  await page.waitForSelector("[data-main]");
  await page.waitForFunction(() => !document.querySelector("[data-splash]"), null, { timeout: 30000 });
  await page.click('[data-setup="welcome"] button:text-is("Skip setup")');
  await page.waitForFunction(() => !document.querySelector("[data-setup]"));
  return page;
}

test("preview diagnostics: heading, cards with display titles and Copy Report", async (env) => {
  const page = await ready(env);
  await openDiagnostics(page);
  await headingAndReport(page);
  const engine = (await cards(page)).find((c) => c.name === "Engine");
  assert(!engine.found.includes(".gguf"), `display title in place of the file: ${engine.found}`);
  assertEqual(page.problems, []);
  await shot(page, "preview-diagnostics");
  await page.closeAll();
});

test("preview mails: Suggest a feature with and without the setup closes its dialog", async (env) => {
  const page = await ready(env);
  const setup = await suggest(page, "More recipes", true);
  assert(setup.startsWith("Tovrin for Linux 0.1.0 · macOS 26.1 · aarch64 · Apple M4 · 16 GB · Models: "), setup);
  await suggest(page, "Fewer clicks", false);
  assertEqual(page.problems, []);
  await page.closeAll();
});

test("preview memory: the Engine section and the System view's widgets", async (env) => {
  const page = await ready(env, { "tovrin-panel-choices": JSON.stringify({ mode: "system", hidden: [], order: [] }) });
  await page.evaluate(() => window.__tovrinPreview.emit("menu", "toggle-inspector"));
  await page.waitForSelector("[data-memory-widget] .widget-legend", { timeout: 20000 });
  await assertSoon(() => page.textContent("[data-memory-widget] .widget-line").then((t) => t.startsWith("Memory is getting tight")), true);
  assert((await page.textContent("[data-memory-widget]")).includes("Turning the AI off gives back"), "the hint for a tight computer");
  await assertGone(
    () => page.locator("[data-memory-widget] .widget-legend").count(),
    0,
    () => page.click('button[aria-label="Hide Computer memory details"]'),
    "the details hidden",
  );
  await memoryPanel(page);
  await assertSoon(() => page.locator('.memory-row button:text-is("Go to app")').count(), 3);
  assertEqual(page.problems, []);
  await page.closeAll();
});
