// Benchmark (not a test): a 5,000-token stream into the shown chat in the
// browser preview, delivered as fast as the page takes events, in
// paragraphs of 60 words. Prints how
// often the conversation was drawn against the animation frames that passed,
// the longest frame, and the draws caused by a stream of a run not shown.
// node e2e/stream-bench.mjs (after npm run build).

import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { launchBrowser, openPage, serveStatic } from "./harness.mjs";

const TOKENS = 5000;
const here = dirname(fileURLToPath(import.meta.url));
const server = await serveStatic(join(here, "..", "dist"));
const { browser, close } = await launchBrowser();
const page = await openPage(browser, `${server.url}/?mockSlowReply=1`);
await page.waitForSelector("[data-main]");
await page.waitForFunction(() => !document.querySelector("[data-splash]"));
await page.click('[data-setup="welcome"] button:text-is("Skip setup")');
await page.fill("#message-box", "Stream something long");
await page.keyboard.press("Enter");
await page.waitForSelector("[data-stop]");

const run = (runId) =>
  page.evaluate(
    async ({ runId, tokens }) => {
      const emit = window.__tovrinPreview.emit;
      const draws = window.__tovrinChatDraws;
      const before = draws.count;
      let frames = 0;
      let longest = 0;
      let last = performance.now();
      let going = true;
      const tick = (t) => {
        frames += 1;
        longest = Math.max(longest, t - last);
        last = t;
        if (going) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
      const start = performance.now();
      for (let i = 0; i < tokens; i += 25) {
        for (let j = i; j < Math.min(tokens, i + 25); j++) emit("chat-token", { run: runId, text: j % 60 === 59 ? `w${j}.\n\n` : `w${j} ` });
        await new Promise((r) => setTimeout(r, 0));
      }
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      going = false;
      return { draws: draws.count - before, frames, longestMs: Math.round(longest * 10) / 10, ms: Math.round(performance.now() - start) };
    },
    { runId, tokens: TOKENS },
  );

const shown = await run("run-1");
const hidden = await run("run-77");
const text = await page.$eval('[data-role="assistant"] .answer-text', (el) => el.textContent.length);
console.log(`shown run: ${TOKENS} tokens in ${shown.ms} ms, ${shown.draws} draws over ${shown.frames} animation frames, longest frame ${shown.longestMs} ms`);
console.log(`run not shown: ${TOKENS} tokens in ${hidden.ms} ms, ${hidden.draws} draws`);
console.log(`answer text drawn: ${text} characters`);
await page.click("[data-stop]").catch(() => undefined);
await page.closeAll();
await close();
await server.close();
