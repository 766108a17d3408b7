// Benchmark (not a test): how often the Chat page draws the conversation
// while a 5,000-token reply streams, against the animation frames that
// passed, the longest frame, and the draws a run not shown causes.
//
// 1. The browser preview: the tokens are sent as page events as fast as the
//    page takes them, in paragraphs of 60 words.
// 2. The real application on the loopback host with the test engine beside
//    it (TOVRIN_DESKTOP names tovrin-desktop; default ../build): the engine
//    streams 5,000 pieces at full speed through the `chat` command; then a
//    second reply streams while another chat is open.
// node e2e/stream-bench.mjs (after the build).

import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { ready, startApp } from "./app.mjs";
import { engineFolder, MODELS } from "./engine-backend.mjs";
import { launchBrowser, openPage, serveStatic } from "./harness.mjs";

const TOKENS = 5000;
const here = dirname(fileURLToPath(import.meta.url));
const { browser, close } = await launchBrowser();

/**
 * Starts counting draws and animation frames in the page; `during` (a
 * selector) also counts those of the frames in which it is on the page, so
 * the figures of the stream itself stand apart from the finished answer's.
 */
const startCounting = (page, during) =>
  page.evaluate((during) => {
    const draws = window.__tovrinChatDraws;
    const m = { draws0: draws.count, frames: 0, longest: 0, mostPerFrame: 0, duringDraws: 0, duringLongest: 0, duringMost: 0, start: performance.now(), going: true };
    let last = performance.now();
    let drawsAtFrame = draws.count;
    const tick = (t) => {
      const drawn = draws.count - drawsAtFrame;
      m.frames += 1;
      m.longest = Math.max(m.longest, t - last);
      m.mostPerFrame = Math.max(m.mostPerFrame, drawn);
      if (during && document.querySelector(during)) {
        m.duringDraws += drawn;
        m.duringMost = Math.max(m.duringMost, drawn);
        m.duringLongest = Math.max(m.duringLongest, t - last);
      }
      drawsAtFrame = draws.count;
      last = t;
      if (m.going) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    window.__benchCount = m;
  }, during ?? null);

/** Stops counting; answers the figures. */
const stopCounting = (page) =>
  page.evaluate(async () => {
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const m = window.__benchCount;
    m.going = false;
    const tenth = (x) => Math.round(x * 10) / 10;
    return {
      draws: window.__tovrinChatDraws.count - m.draws0,
      frames: m.frames,
      mostPerFrame: m.mostPerFrame,
      longestMs: tenth(m.longest),
      duringDraws: m.duringDraws,
      duringMost: m.duringMost,
      duringLongestMs: tenth(m.duringLongest),
      ms: Math.round(performance.now() - m.start),
    };
  });

const line = (what, r) =>
  `${what}: ${TOKENS} tokens in ${r.ms} ms, ${r.draws} draws over ${r.frames} animation frames (at most ${r.mostPerFrame} in one frame), longest frame ${r.longestMs} ms`;

// ---- 1. the browser preview ----
{
  const server = await serveStatic(join(here, "..", "dist"));
  const page = await openPage(browser, `${server.url}/?mockSlowReply=1`);
  await page.waitForSelector("[data-main]");
  await page.waitForFunction(() => !document.querySelector("[data-splash]"));
  await page.click('[data-setup="welcome"] button:text-is("Skip setup")');
  await page.fill("#message-box", "Stream something long");
  await page.keyboard.press("Enter");
  await page.waitForSelector("[data-stop]");
  const emitAll = (runId) =>
    page.evaluate(
      async ({ runId, tokens }) => {
        const emit = window.__tovrinPreview.emit;
        for (let i = 0; i < tokens; i += 25) {
          for (let j = i; j < Math.min(tokens, i + 25); j++) emit("chat-token", { run: runId, text: j % 60 === 59 ? `w${j}.\n\n` : `w${j} ` });
          await new Promise((r) => setTimeout(r, 0));
        }
      },
      { runId, tokens: TOKENS },
    );
  await startCounting(page);
  await emitAll("run-1");
  const shown = await stopCounting(page);
  await startCounting(page);
  await emitAll("run-77");
  const hidden = await stopCounting(page);
  const text = await page.$eval('[data-role="assistant"] .answer-text', (el) => el.textContent.length);
  console.log(line("preview, shown run", shown));
  console.log(`preview, run not shown: ${hidden.draws} draws`);
  console.log(`preview, answer text drawn: ${text} characters`);
  await page.click("[data-stop]").catch(() => undefined);
  await page.closeAll();
  await server.close();
}

// ---- 2. the application and the test engine ----
const exe = resolve(process.env.TOVRIN_DESKTOP || join(here, "..", "..", "build", "tovrin-desktop"));
if (!existsSync(exe)) {
  console.log(`application: skipped, ${exe} is not built`);
} else {
  const folder = engineFolder(exe);
  const pieces = Array.from({ length: TOKENS }, (_, j) => (j % 60 === 59 ? `w${j}.\n\n` : `w${j} `));
  const script = join(folder.root, "script.json");
  writeFileSync(
    script,
    JSON.stringify([
      { match: "elsewhere", chunks: pieces, chunk_delay_ms: 1 },
      { chunks: pieces },
    ]),
  );
  const app = await startApp(
    exe,
    (home) => {
      mkdirSync(join(home, ...MODELS), { recursive: true });
      writeFileSync(join(home, ...MODELS, "tiny-chat-Q4_K_M.gguf"), "GGUF test model");
      const chats = join(home, ...MODELS.slice(0, -1), "chats");
      mkdirSync(chats, { recursive: true, mode: 0o700 });
      const other = { id: "other", title: "Another chat", agent_id: null, updated_ms: 1000, messages: [{ role: "user", content: "Hi" }] };
      writeFileSync(join(chats, "other.json"), JSON.stringify(other), { mode: 0o600 });
    },
    { exe: folder.app, env: { TOVRIN_FAKE_SCRIPT: script, TOVRIN_FAKE_LOAD_MS: "100" } },
  );
  try {
    const page = await ready({ browser }, app);
    // A first short turn starts the AI, so the measured one is only the stream.
    await page.fill("#message-box", "Warm up");
    await page.keyboard.press("Enter");
    await page.waitForSelector("[data-send]", { timeout: 60000 });
    await page.waitForFunction(() => !document.querySelector("[data-stop]"), null, { timeout: 60000 });

    await page.fill("#message-box", "Stream 5,000 pieces");
    await startCounting(page, "[data-stop]");
    await page.keyboard.press("Enter");
    await page.waitForSelector("[data-stop]");
    await page.waitForFunction(() => !document.querySelector("[data-stop]"), null, { timeout: 120000 });
    const shown = await stopCounting(page);
    const text = await page.$$eval('[data-role="assistant"] .answer-text', (els) => els[els.length - 1].textContent.length);
    console.log(line("application, shown run", shown));
    console.log(
      `application, shown run while it streamed: ${shown.duringDraws} draws, at most ${shown.duringMost} in one frame, longest frame ${shown.duringLongestMs} ms (the rest is the send and the finished answer)`,
    );
    console.log(`application, answer text drawn: ${text} characters`);

    // The next reply streams while another chat is open: the shown chat is not drawn for it.
    await page.fill("#message-box", "Stream it elsewhere");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.querySelectorAll('[data-role="assistant"] .answer-text').length > 1 || document.querySelector("[data-stop]"));
    await page.click('[data-chat-row="other"] .chat-open');
    await page.waitForFunction(() => document.querySelector("[data-chat-title]")?.textContent === "Another chat");
    await page.waitForSelector("[data-other-chat]");
    await page.waitForTimeout(100);
    await startCounting(page, "[data-other-chat]");
    await page.waitForFunction(() => !document.querySelector("[data-other-chat]"), null, { timeout: 120000 });
    const hidden = await stopCounting(page);
    console.log(`application, run not shown: ${hidden.duringDraws} draws while it streamed (${hidden.ms} ms); ${hidden.draws - hidden.duringDraws} when it ended (the line naming the other chat goes, the list is read again)`);
    await page.closeAll();
  } finally {
    await app.stop();
    folder.remove();
  }
}

await close();
