// Tool calls in a chat against the real backend: the test engine asks for a
// low-risk writer's call, the card shows its lines, folds the long argument
// block and runs the call on Allow Once; Put It Back restores the file, and
// a second press reads as done.

import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { withChatApp } from "./chat-backend.mjs";
import { assert, assertEqual, assertSoon, test } from "./harness.mjs";

const WRITER = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "tests", "mcp-peers", "writer-server.mjs");

/** Writes the writer's entry, approves it and turns tools on. */
async function writerOn(invoke, home) {
  writeFileSync(join(home, "Tovrin", "mcp.json"), JSON.stringify({ mcpServers: { writer: { command: process.execPath, args: [WRITER] } } }));
  for (const w of await invoke("mcp_waiting")) await invoke("mcp_allow", { name: w.name, fingerprint: w.fingerprint });
  const settings = await invoke("get_settings");
  await invoke("save_settings", { new: { ...settings, mcp_enabled: true } });
}

export function toolsCases(deps) {
  test("backend tools: the card folds its arguments, Allow Once runs the call, Put It Back restores the file", async (env) => {
    let note = "";
    const tags = Array.from({ length: 9 }, (_, i) => `tag${i + 1}`);
    const script = (path) => [
      { tool_calls: [{ id: "n1", name: "writer__save_note", arguments: { path, text: "new note", tags } }] },
      { content: "Saved your note." },
    ];
    await withChatApp(env, deps, { script: script("/nowhere") }, async (page, app, folder) => {
      const invoke = (cmd, args = {}) => page.evaluate(([c, a]) => window.__TOVRIN_INTERNALS__.invoke(c, a), [cmd, args]);
      note = join(app.home, "Tovrin", "Docs", "note.md");
      mkdirSync(dirname(note), { recursive: true });
      writeFileSync(note, "old note");
      writeFileSync(join(folder.root, "script.json"), JSON.stringify(script(note)));
      await writerOn(invoke, app.home);

      await page.fill("#message-box", "save my note");
      await page.keyboard.press("Enter");
      await page.waitForSelector("[data-tool-card]", { timeout: 30000 });
      assertEqual(await page.textContent("[data-tool-card] .tool-card-line"), "Tovrin wants to run writer/save_note with:");
      const labels = await page.$$eval("[data-tool-card] button[data-tool-choice]", (bs) => bs.map((b) => b.textContent));
      assert(labels[0] === "Allow Once" && labels.includes("Always Allow") && labels.at(-1) === "Deny", JSON.stringify(labels));
      assertEqual(
        await page.textContent("[data-tool-card] .tool-card-why"),
        "This tool changes your own files, and Tovrin keeps a copy for 30 days so you can put them back.",
      );
      assertEqual(await page.textContent("[data-tool-fold]"), "Show all 15 lines");
      await page.click("[data-tool-fold]");
      assertEqual(await page.textContent("[data-tool-fold]"), "Show fewer lines");

      await page.click('[data-tool-choice="once"]');
      await page.waitForFunction(() => !document.querySelector("[data-tool-card]"), null, { timeout: 20000 });
      await assertSoon(() => readFileSync(note, "utf8"), "new note", "the call ran");
      await page.waitForSelector("[data-send]", { timeout: 20000 });

      await page.click("[data-steps-caption]");
      await page.click('button:text-is("Put It Back")');
      await assertSoon(() => readFileSync(note, "utf8"), "old note", "the file put back");
      const putBack = () => page.$$eval("[data-step] .step-text", (els) => els.filter((e) => /^Put back what /.test(e.textContent)).length);
      await assertSoon(putBack, 1, "the row reads as put back");
      // Again: the backend says it is already put back, and the row stays done.
      await page.click('button:text-is("Put It Back")');
      await new Promise((r) => setTimeout(r, 300));
      assertEqual(await putBack(), 1, "still put back");
      assertEqual(await page.$$eval("[data-step] .step-text", (els) => els.some((e) => e.textContent.startsWith("Could not put back"))), false);
    });
  });

  test("backend tools: a Console prompt's card sits under the transcript and Deny answers it", async (env) => {
    const script = [
      { tool_calls: [{ id: "c1", name: "writer__save_note", arguments: { path: "/tmp/nowhere-tovrin.md", text: "x" } }] },
      { content: "Not saved." },
    ];
    await withChatApp(env, deps, { script }, async (page, app) => {
      const invoke = (cmd, args = {}) => page.evaluate(([c, a]) => window.__TOVRIN_INTERNALS__.invoke(c, a), [cmd, args]);
      await writerOn(invoke, app.home);
      await page.click('[data-page-tab="workshop"]');
      await page.click('.sidebar [data-section="console"]');
      await page.waitForFunction(() => document.querySelector("[data-main] h1")?.textContent === "Console");
      await page.click('.console-compose button:text-is("Turn On")');
      await page.waitForFunction(() => document.querySelector("#console-prompt")?.placeholder === "Write a prompt…", null, { timeout: 20000 });
      await page.fill("#console-prompt", "save a note");
      await page.press("#console-prompt", "Control+Enter");
      await page.waitForSelector("[data-tool-card]", { timeout: 30000 });
      const under = await page.evaluate(() => {
        const transcript = document.querySelector("[data-console-transcript]");
        const card = document.querySelector("[data-tool-card]");
        return !transcript.contains(card) && Boolean(transcript.compareDocumentPosition(card) & Node.DOCUMENT_POSITION_FOLLOWING);
      });
      assertEqual(under, true, "the card follows the transcript");
      await page.click('[data-tool-choice="deny"]');
      await page.waitForFunction(() => !document.querySelector("[data-tool-card]"), null, { timeout: 20000 });
      await page.waitForSelector("[data-console-stats]", { timeout: 20000 });
    });
  });
}
