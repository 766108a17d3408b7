// Screenshots of the Chat page in the preview into e2e/out/ to look at by
// eye: node e2e/chat-screens.mjs (after npm run build).

import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { launchBrowser, openPage, serveStatic } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const out = join(here, "out");
mkdirSync(out, { recursive: true });
const server = await serveStatic(join(here, "..", "dist"));
const { browser, close } = await launchBrowser();

async function shot(name, path, steps) {
  const page = await openPage(browser, server.url + path);
  await page.waitForSelector("[data-main]");
  await page.waitForFunction(() => !document.querySelector("[data-splash]"));
  await page.evaluate(() => document.fonts.ready);
  await page.click('[data-setup="welcome"] button:text-is("Skip setup")');
  await page.waitForFunction(() => !document.querySelector("[data-setup]"));
  if (steps) await steps(page);
  await page.waitForTimeout(400);
  await page.screenshot({ path: join(out, `${name}.png`) });
  if (page.problems.length) console.log(name, page.problems);
  await page.closeAll();
}

const send = async (p, text) => {
  await p.fill("#message-box", text);
  await p.keyboard.press("Enter");
  await p.waitForSelector("[data-send]");
  await p.waitForFunction(() => !document.querySelector("[data-stop]"));
};

await shot("chat-hero-download", "/?mockFresh=1");
await shot("chat-hero-off", "/", (p) =>
  p.evaluate(async () => {
    await window.__tovrinPreview.call("engine_stop");
    window.__tovrinPreview.emit("engine-status", { state: "stopped" });
  }),
);
await shot("chat-hero-on", "/");
await shot("chat-steps-open", "/", async (p) => {
  await send(p, "What is our mortgage rate?");
  await p.click("[data-steps-caption]");
});
await shot("chat-code", "/", (p) => send(p, "Show me some python code"));
await shot("chat-crisis", "/", (p) => send(p, "I feel hopeless and I'm a burden"));
await shot("chat-gate", "/", async (p) => {
  await p.evaluate(async () => {
    const t = window.__tovrinPreview;
    const s = await t.call("get_settings");
    await t.call("save_settings", { new: { ...s, model_mode: "manual", auto_switch: false } });
    const box = document.querySelector("#message-box").getBoundingClientRect();
    t.emit("tovrin://drag-drop", { paths: ["/Users/you/photo.jpg"], position: { x: box.x + 10, y: box.y + 5 } });
  });
  await p.waitForSelector('[data-chip="photo.jpg"]');
  await p.fill("#message-box", "What is in this photo?");
  await p.click("[data-send]");
  await p.waitForSelector("[data-picture-gate]");
});

await close();
await server.close();
