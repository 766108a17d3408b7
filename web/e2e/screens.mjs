// Takes screenshots of the preview's pages into e2e/out/ to look at the
// layout by eye: node e2e/screens.mjs (after npm run build).

import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { drawn, launchBrowser, openPage, serveStatic } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const out = join(here, "out");
mkdirSync(out, { recursive: true });
const server = await serveStatic(join(here, "..", "dist"));
const { browser, close } = await launchBrowser();

async function shot(name, options, steps) {
  // SHOTS=a,b takes only those.
  if (process.env.SHOTS && !process.env.SHOTS.split(",").includes(name)) return;
  const page = await openPage(browser, server.url + (options.path ?? "/"), options);
  await page.waitForSelector("[data-main]");
  await page.waitForFunction(() => !document.querySelector("[data-splash]"));
  await page.evaluate(() => document.fonts.ready);
  if (!options.keepSetup) {
    await page.click('[data-setup="welcome"] button:text-is("Skip setup")');
    await page.waitForFunction(() => !document.querySelector("[data-setup]"));
  }
  if (steps) await steps(page);
  // The screen's own script arrived and every transition ended.
  await page.waitForFunction(() => !document.querySelector("[data-loading]"));
  await page.evaluate(() =>
    document.getAnimations().forEach((a) => {
      try {
        a.finish();
      } catch {
        // one that runs for ever keeps its place
      }
    }),
  );
  await drawn(page);
  await page.screenshot({ path: join(out, `${name}.png`) });
  if (page.problems.length) console.log(name, page.problems);
  await page.closeAll();
}

const tab = (id) => (p) => p.click(`[data-page-tab="${id}"]`);
const section = (pageId, id) => async (p) => {
  await p.click(`[data-page-tab="${pageId}"]`);
  await p.click(`.sidebar [data-section="${id}"]`);
};

await shot("chat", {});
await shot("chat-inspector", {}, (p) => p.click("[data-staff-row]"));
await shot("household", {}, tab("household"));
await shot("workshop", {}, tab("workshop"));
await shot("appearance", {}, section("workshop", "appearance"));
await shot("appearance-light", { storage: { "tovrin-theme": "light" } }, async (p) => {
  await section("workshop", "appearance")(p);
  await p.click('[data-theme-card="light"]');
});
await shot("appearance-dusk", {}, async (p) => {
  await section("workshop", "appearance")(p);
  await p.click('[data-theme-card="dusk"]');
});
await shot("sidebar-hidden", {}, (p) => p.click(".titlebar-controls .icon-button"));
await shot("zoom-2", {}, async (p) => {
  for (let i = 0; i < 4; i++) await p.keyboard.press("Control+Equal");
});
await shot("notices", {}, (p) =>
  p.evaluate(() => {
    const t = window.__tovrinPreview;
    t.notify("Saved the soup recipe to your Recipes folder.");
    t.notify("Chat deleted.", { action: { label: "Undo", run: () => undefined, undo: true, undoName: "Delete Chat" } });
    t.notify("Download failed. The disk is full.", { kind: "error" });
  }),
);
await shot("dialog", {}, (p) =>
  p.evaluate(() => {
    void window.__tovrinPreview.confirmDialog({
      title: "Leave without saving?",
      message: "What you typed on this page is not saved yet and will be lost.",
      action: "Leave",
      destructive: true,
    });
  }),
);
await shot("household-light", { storage: { "tovrin-theme": "light" } }, async (p) => {
  await section("workshop", "appearance")(p);
  await p.click('[data-theme-card="blossom"]');
  await tab("household")(p);
});
await shot("chat-light", { storage: { "tovrin-theme": "light" } }, async (p) => {
  await section("workshop", "appearance")(p);
  await p.click('[data-theme-card="light"]');
  await tab("chat")(p);
});
await shot("dialog-notices", {}, (p) =>
  p.evaluate(() => {
    const t = window.__tovrinPreview;
    void t.confirmDialog({
      title: "Delete this chat?",
      message: "The chat and its messages go for good.",
      action: "Delete",
      destructive: true,
    });
    t.notify("Saved the soup recipe to your Recipes folder.", { ttlMs: null });
    t.notify("Download failed. The disk is full.", { kind: "error" });
  }),
);
await shot("setup-welcome", { keepSetup: true });
await shot("setup-choose", { keepSetup: true }, (p) => p.click('button:text-is("Set Up")'));
await shot("setup-help", { keepSetup: true }, async (p) => {
  await p.click('button:text-is("Set Up")');
  await p.click('[data-choice="folders"]');
  await p.click('button:text-is("Next")');
  await p.check('[data-area="meals"]');
});
await shot("getting-started", { keepSetup: true }, async (p) => {
  await p.click('button:text-is("Set Up")');
  await p.click('[data-choice="house"]');
  await p.click('[data-layout="two-storey"]');
  await p.waitForSelector(".getting-started");
});
await shot("panel-customize", {}, async (p) => {
  await p.click("[data-staff-row]");
  await p.click('button:text-is("Customize…")');
});
await shot("settings", {}, section("workshop", "general"));
await shot("members", {}, async (p) => {
  await section("workshop", "members")(p);
  await p.click('button:text-is("+ Add Member")');
  await p.fill('input[aria-label="Member name"]', "Robin");
  await p.uncheck('.member-editor input[role="switch"]');
});
await shot("extensions", {}, section("workshop", "extensions"));
await shot("help", {}, section("workshop", "help"));
await shot("whats-new", {}, async (p) => {
  await section("workshop", "help")(p);
  await p.click('.help-page button:text-is("What\'s New")');
});
await shot("household-menu", {}, (p) => p.click("[data-household-menu]"));
await shot("narrow", { viewport: { width: 900, height: 560 } }, (p) => p.click("[data-staff-row]"));
await shot("models", { viewport: { width: 1100, height: 1400 } }, section("workshop", "models"));
await shot("models-fresh", { path: "/?mockFresh=1&mockLowRam=1", viewport: { width: 1100, height: 1200 } }, section("workshop", "models"));
await shot("engine", { viewport: { width: 1100, height: 1500 } }, async (p) => {
  await section("workshop", "engine")(p);
  await p.selectOption("#choice-answers-at-the-same-time", "4");
  await p.selectOption("#choice-context-length", "32768");
});
await shot("network", {}, async (p) => {
  await section("workshop", "network")(p);
  await p.check('text="Share the AI on my home network"');
});
await shot("engine-menu", {}, (p) => p.click("[data-engine-button]"));
await shot("filing", { viewport: { width: 1100, height: 900 } }, async (p) => {
  await section("household", "filing")(p);
  await p.click('button:text-is("Where Do These Go?")');
  await p.waitForFunction(() => !document.querySelector('[data-state="asking"], [data-state="unasked"]'));
  await p.click('[data-filing-row="holiday-photo.jpg"] [aria-label="Move to Trash"]');
  await p.click('[data-filing-row="grocery-receipt.pdf"] button:text-is("File It")');
  await p.click('[data-filing-row="home-insurance-policy.pdf"] [aria-label="What this number means"]');
});
await shot("artifacts", { path: "/?mockArtifacts=1" }, async (p) => {
  await section("workshop", "artifacts")(p);
  await p.click('[data-artifact="Routines/output/Weekly meal plan.md"]');
});
await shot("folders", { path: "/?mockArtifacts=1", viewport: { width: 1100, height: 1100 } }, section("household", "folders"));
await shot("recent-files", { path: "/?mockArtifacts=1", viewport: { width: 1100, height: 1000 } }, (p) => p.click("[data-recent-row]"));
await shot("folders-pane", { viewport: { width: 1280, height: 800 } }, async (p) => {
  await p.click('[data-view-button="folders"]');
  await p.click('button[aria-label="Expand Receipts"]');
});
await shot("console", { viewport: { width: 1100, height: 1200 } }, async (p) => {
  await section("workshop", "console")(p);
  await p.click("[data-console-instructions]");
  await p.fill("#console-instructions", "Answer in one short paragraph.");
  await p.fill("#console-prompt", "Show me some python code");
  await p.press("#console-prompt", "Control+Enter");
  await p.waitForSelector("[data-console-stats]");
  await p.check('label:has-text("Show the request") input');
});
await shot("analytics", {}, section("workshop", "analytics"));
await shot("memory", { path: "/?mockWhich=1", viewport: { width: 1100, height: 1600 } }, section("household", "memory"));
await shot("memory-files", {}, section("workshop", "memory"));
await shot("movein", { viewport: { width: 1100, height: 1100 } }, async (p) => {
  await section("workshop", "general")(p);
  await p.click('button:text-is("Move In from Another Assistant")');
});
await shot("remember-card", {}, async (p) => {
  await p.fill("#message-box", "Remember that the bins go out on Tuesday");
  await p.keyboard.press("Enter");
  await p.waitForSelector('[data-remember-card] button:text-is("Remember It")');
});
await close();
await server.close();
console.log("screenshots in", out);
