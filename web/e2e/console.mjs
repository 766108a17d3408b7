// End-to-end cases of the Console and Analytics against the real backend:
// the Console streams a reply from the test engine, Stop keeps what came,
// Save transcript writes Console/…md; Analytics counts seeded chat files.
// backend.mjs hands in its way to start the application.

import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { engineFolder } from "./engine-backend.mjs";
import { assert, assertEqual, assertSoon, test } from "./harness.mjs";
import { approveAndStart, writeHintsServer } from "./routines.mjs";

const DATA = ["Library", "Application Support", "Tovrin"];
const MODEL = "tiny-chat-Q4_K_M.gguf";

function seedModel(home) {
  mkdirSync(join(home, ...DATA, "models"), { recursive: true });
  writeFileSync(join(home, ...DATA, "models", MODEL), "GGUF test model");
}

/** The chat requests the test engine received, each its JSON body. */
function engineRequests(record) {
  return readFileSync(record, "utf8")
    .split("\n")
    .filter((l) => l.trim() !== "")
    .map((l) => JSON.parse(l))
    .filter((l) => l.kind === "request" && l.path === "/v1/chat/completions")
    .map((l) => l.json);
}

async function toSection(page, section, title) {
  await page.click('[data-page-tab="workshop"]');
  await page.click(`.sidebar [data-section="${section}"]`);
  await page.waitForFunction((t) => document.querySelector("[data-main] h1")?.textContent === t, title);
}

const replyText = (page, n) => page.$eval(`[data-console-entry]:nth-of-type(${n}) [data-console-reply]`, (e) => e.textContent.trim());
const statsText = (page, n) => page.$eval(`[data-console-entry]:nth-of-type(${n}) [data-console-stats]`, (e) => e.textContent);

async function runPrompt(page, text) {
  await page.fill("#console-prompt", text);
  await page.press("#console-prompt", "Control+Enter");
}

export function consoleCases({ exe, startApp, ready }) {
  test("backend console: a reply streams from the test engine, Stop keeps what came, Save transcript writes Console/", async (env) => {
    const folder = engineFolder(exe);
    // Each streamed word waits, so Stop lands in the middle of the reply.
    const app = await startApp(seedModel, {
      exe: folder.app,
      env: { TOVRIN_FAKE_RECORD: folder.record, TOVRIN_FAKE_LOAD_MS: "200", TOVRIN_FAKE_CHUNK_DELAY_MS: "250" },
    });
    try {
      const page = await ready(env, app);
      await toSection(page, "console", "Console");
      await assertSoon(() => page.getAttribute("#console-prompt", "placeholder"), "The AI is off. Press Turn On, then write a prompt.");
      await page.click('.console-compose button:text-is("Turn On")');
      await page.waitForFunction(() => document.querySelector("#console-prompt")?.placeholder === "Write a prompt…", null, { timeout: 20000 });
      await page.waitForFunction(() => document.activeElement?.id === "console-prompt");

      const words = "one two three four five six seven eight nine ten eleven twelve";
      await runPrompt(page, words);
      await page.waitForFunction(() => /You said: one/.test(document.querySelector("[data-console-reply]")?.textContent ?? ""));
      await page.click("[data-console-stop]");
      await page.waitForSelector("[data-console-entry]:nth-of-type(1) [data-console-stats]");
      const stopped = await replyText(page, 1);
      assert(stopped.startsWith("You said: one") && !stopped.endsWith("twelve"), stopped);
      assert(/^Took \d+ seconds? · Tiny Chat · stopped$/.test(await statsText(page, 1)), await statsText(page, 1));

      await runPrompt(page, "hello there");
      await page.waitForSelector("[data-console-entry]:nth-of-type(2) [data-console-stats]", { timeout: 20000 });
      await assertSoon(() => replyText(page, 2), "You said: hello there");
      assert(/^Took \d+ seconds? · Tiny Chat$/.test(await statsText(page, 2)), await statsText(page, 2));
      // The earlier turn went with the second prompt, its reply as it was stopped.
      const last = engineRequests(folder.record).at(-1);
      const sentTurns = last.messages.filter((m) => m.role !== "system");
      const kept = sentTurns[1]?.content ?? "";
      assertEqual(kept.trim(), stopped, "the stopped reply as shown");
      assertEqual(sentTurns.map((m) => [m.role, m.content]), [["user", words], ["assistant", kept], ["user", "hello there"]]);

      await page.click("[data-console-save]");
      await page.waitForFunction(() => /^Saved to your Tovrin folder as Console\//.test(document.querySelector("[data-console-save-note]")?.textContent ?? ""));
      const note = await page.textContent("[data-console-save-note]");
      const files = readdirSync(join(app.home, "Tovrin", "Console"));
      assertEqual(files.length, 1, "one transcript");
      assert(/^\d{4}-\d\d-\d\d-\d\d-\d\d\.md$/.test(files[0]), files[0]);
      assertEqual(note, `Saved to your Tovrin folder as Console/${files[0]}.`);
      const saved = readFileSync(join(app.home, "Tovrin", "Console", files[0]), "utf8");
      assertEqual(
        saved,
        [
          "# Console transcript", "", "Model: Tiny Chat", "",
          "## Turn 1", "", "**Prompt**", "", words, "", "**Reply**", "", kept, "",
          "## Turn 2", "", "**Prompt**", "", "hello there", "", "**Reply**", "", "You said: hello there", "",
        ].join("\n"),
      );
      assertEqual(page.problems.filter((p) => p.startsWith("page error")), [], "page errors");
      await page.closeAll();
    } finally {
      await app.stop();
      folder.remove();
    }
  });

  test("backend console: with tools on, Show the request lists the running servers' functions", async (env) => {
    const app = await startApp((home) => writeHintsServer(home));
    try {
      let page = await ready(env, app);
      const invoke = (cmd, args = {}) => page.evaluate(([c, a]) => window.__TOVRIN_INTERNALS__.invoke(c, a), [cmd, args]);
      await approveAndStart((p, c, a) => invoke(c, a), page);
      const settings = await invoke("get_settings");
      await invoke("save_settings", { new: { ...settings, mcp_enabled: true } });
      // The page reads the tools switch as it starts.
      await page.reload();
      await page.waitForSelector("[data-main]");
      await page.waitForFunction(() => !document.querySelector("[data-splash]"), null, { timeout: 30000 });
      if (await page.locator('[data-setup="welcome"]').count()) await page.click('[data-setup="welcome"] button:text-is("Skip setup")');
      await toSection(page, "console", "Console");
      await page.locator('label:has-text("Show the request") input').check();
      const request = async () => JSON.parse(await page.textContent("[data-console-request] pre"));
      await assertSoon(async () => ((await request()).tools ?? []).map((t) => t.function.name), [
        "hints__fetch",
        "hints__note",
        "hints__peek",
        "hints__tidy",
        "hints__vague",
        "hints__wipe",
      ]);
      const [first] = (await request()).tools;
      assertEqual([first.type, first.function.description], ["function", "The fetch tool"]);
      assertEqual(page.problems.filter((p) => p.startsWith("page error")), [], "page errors");
      await page.closeAll();
    } finally {
      await app.stop();
    }
  });

  test("backend analytics: seeded chat files are counted", async (env) => {
    const D14 = Date.UTC(2026, 11, 14, 12);
    const D13 = Date.UTC(2026, 11, 13, 12);
    const answer = (tokens, ms, model) => ({ role: "assistant", content: "ok", stats: { tokens, ms, model } });
    const chats = [
      { id: "chat-a", title: "Soup", agent_id: "home-chef", updated_ms: D14, messages: [{ role: "user", content: "soup?" }, answer(600, 40_000, MODEL)] },
      { id: "chat-b", title: "Beds", agent_id: "old-gardener", updated_ms: D14 - 3_600_000, messages: [{ role: "user", content: "beds?" }, answer(300, 20_000, MODEL)] },
      { id: "chat-c", title: "Bins", agent_id: null, updated_ms: D13, messages: [{ role: "user", content: "bins?" }, { role: "assistant", content: "Tuesday." }] },
      { id: "chat-d", title: "Tax", agent_id: "home-chef", updated_ms: D13 - 3_600_000, messages: [{ role: "user", content: "tax?" }] },
    ];
    const app = await startApp((home) => {
      seedModel(home);
      const dir = join(home, ...DATA, "chats");
      mkdirSync(dir, { recursive: true, mode: 0o700 });
      for (const c of chats) writeFileSync(join(dir, `${c.id}.json`), JSON.stringify(c, null, 2), { mode: 0o600 });
    });
    try {
      const page = await ready(env, app);
      await toSection(page, "analytics", "Analytics");
      await page.waitForSelector('[data-analytics-section="conversations"]');
      const rows = (section) =>
        page.$$eval(`[data-analytics-section="${section}"] tr`, (trs) => trs.map((tr) => [...tr.children].map((c) => c.textContent)));
      const since = await page.evaluate((ms) => new Date(ms).toLocaleDateString(), D13 - 3_600_000);
      const tokens = await page.evaluate(() => (900).toLocaleString());
      await assertSoon(() => rows("conversations"), [
        ["Chats saved", "4"],
        ["Messages", "7"],
        ["Tokens the AI wrote (small pieces of words)", tokens],
        ["Time the AI spent answering", "1.0 min"],
        ["Average speed", "15.0 tokens per second"],
        ["Since", since],
        ["Busiest day", "2026-12-14 (2 chats)"],
      ]);
      await assertSoon(() => rows("models"), [
        ["Tiny Chat", "2 replies"],
        ["Home Chef", "2 chats"],
        ["old-gardener", "1 chats"],
      ]);
      await assertSoon(() => rows("computer"), [["Models installed", "1 · 0.0 GB"]]);
      assertEqual(
        await page.textContent(".analytics-intro"),
        "Counted from your own chat files on this computer when you open this page.",
      );
      await page.closeAll();
    } finally {
      await app.stop();
    }
  });
}
