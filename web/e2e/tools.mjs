// Tool calls and the Tools page against the real backend: the test engine
// asks for a low-risk writer's call, the card shows its lines, folds the long
// argument block and runs the call on Allow Once; Put It Back restores the
// file and goes, and offered again in the chat opened anew it reads as done.
// On the Tools page a new entry waits for approval, Test Tools lists the real
// filesystem server's tools, the low-risk switch waits for the native
// confirmation, an Always Allow answer is listed until Stop Allowing, and the
// ready-made servers show as mcp.json has them.

import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { withChatApp } from "./chat-backend.mjs";
import { testFolder } from "./folders.mjs";
import { assert, assertEqual, assertGone, assertSoon, record, test } from "./harness.mjs";

const PEERS = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "tests", "mcp-peers");
const WRITER = join(PEERS, "writer-server.mjs");
const FILESYSTEM = join(PEERS, "node_modules", ".bin", "mcp-server-filesystem");
const ECHO = join(PEERS, "echo-server.mjs");

/** A folder first on PATH holding an xdg-open that writes each argument to a record. */
function recordingOpener() {
  const dir = testFolder("opener-");
  const record = join(dir, "opened.txt");
  writeFileSync(join(dir, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record}'\n`);
  chmodSync(join(dir, "xdg-open"), 0o755);
  return { path: `${dir}:${process.env.PATH}`, opened: () => (existsSync(record) ? readFileSync(record, "utf8").split("\n").filter(Boolean) : []) };
}

export const writeMcp = (home, servers) => {
  mkdirSync(join(home, "Tovrin"), { recursive: true });
  writeFileSync(join(home, "Tovrin", "mcp.json"), JSON.stringify({ mcpServers: servers }, null, 2));
};
const readMcp = (home) => JSON.parse(readFileSync(join(home, "Tovrin", "mcp.json"), "utf8")).mcpServers;

export async function toTools(page) {
  await page.click('[data-page-tab="workshop"]');
  await page.click('.sidebar [data-section="tools"]');
  await page.waitForFunction(() => document.querySelector("[data-main] h1")?.textContent === "Tools", null, { timeout: 30000 });
  await page.waitForFunction(() => document.querySelector("[data-held-note], [data-preset]"), null, { timeout: 30000 });
}

const serverLines = (page) => page.$$eval("[data-server] .server-line", (els) => els.map((e) => e.textContent));
const serverTools = (page) => page.$$eval("[data-server]", (els) => els.map((e) => e.querySelector("[data-server-tools]")?.textContent ?? null));

async function pendingDialog(app) {
  const pending = await fetch(`${app.base}/__shell/control/pending?wait=15000`, {
    headers: { Authorization: `Bearer ${app.control}` },
  }).then((r) => r.json());
  assertEqual(pending.length, 1, "one confirmation");
  return pending[0];
}

/** Writes the writer's entry, approves it and turns tools on. */
export async function writerOn(invoke, home) {
  writeFileSync(join(home, "Tovrin", "mcp.json"), JSON.stringify({ mcpServers: { writer: { command: process.execPath, args: [WRITER] } } }));
  for (const w of await invoke("mcp_waiting")) await invoke("mcp_allow", { name: w.name, fingerprint: w.fingerprint });
  const settings = await invoke("get_settings");
  await invoke("save_settings", { new: { ...settings, mcp_enabled: true } });
}

export function toolsCases(deps) {
  toolsPageCases(deps);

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

      // Put It Back from the keyboard: the row reads as done, the link goes and the focus moves to Details.
      const putBack = () => page.$$eval("[data-step] .step-text", (els) => els.filter((e) => /^Put back what /.test(e.textContent)).length);
      const link = page.locator('button:text-is("Put It Back")');
      const pressPutBack = async () => {
        await page.click("[data-steps-caption]");
        await link.focus();
        await assertGone(() => link.count(), 0, () => page.keyboard.press("Enter"), "Put It Back goes");
        await assertSoon(putBack, 1, "the row reads as put back");
        await assertSoon(() => page.evaluate(() => document.activeElement?.textContent), "Details", "the focus");
      };
      await pressPutBack();
      assertEqual(readFileSync(note, "utf8"), "old note", "the file put back");
      // The chat opened again offers it; the backend answers that it is already put back, which reads as done.
      await page.click('button:text-is("+ New Chat")');
      await page.click("[data-chat-row] .chat-open");
      await page.waitForSelector("[data-steps-caption]", { timeout: 15000 });
      await pressPutBack();
      assertEqual(await page.$$eval("[data-step] .step-text", (els) => els.some((e) => e.textContent.startsWith("Could not put back"))), false);
    });
  });

  test("backend tools: a Console prompt's card sits under the transcript and Deny answers it", async (env) => {
    const script = [
      { tool_calls: [{ id: "c1", name: "writer__save_note", arguments: { path: "/tmp/nowhere-tovrin.md", text: "x" } }] },
      { content: "Not saved." },
    ];
    await withChatApp(env, deps, { script }, async (page, app, folder) => {
      const invoke = (cmd, args = {}) => page.evaluate(([c, a]) => window.__TOVRIN_INTERNALS__.invoke(c, a), [cmd, args]);
      const note = join(app.home, "Tovrin", "Docs", "note.md");
      mkdirSync(dirname(note), { recursive: true });
      writeFileSync(note, "old note");
      script[0].tool_calls[0].arguments.path = note;
      writeFileSync(join(folder.root, "script.json"), JSON.stringify(script));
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

function toolsPageCases(deps) {
  const { startApp, ready } = deps;

  test("backend tools page: a new entry waits and is allowed, Test Tools lists its tools, the low-risk switch asks", async (env) => {
    const opener = recordingOpener();
    let shared = "";
    const app = await startApp(
      (home) => {
        shared = join(home, "Tovrin", "Recipes");
        mkdirSync(shared, { recursive: true });
        writeFileSync(join(shared, "soup.md"), "Soup.");
        writeMcp(home, {
          "server-filesystem": { command: FILESYSTEM, args: [shared] },
          quiet: { command: process.execPath, args: [ECHO, "stdio"], disabled: true },
        });
      },
      { env: { PATH: opener.path } },
    );
    try {
      const page = await ready(env, app);
      await toTools(page);
      // No home-assistant entry: all three ready-made servers in the one note.
      assertEqual(await page.textContent("[data-held-note]"), "Weather, Mail and Home Assistant are not in this version of Tovrin.");
      assertEqual(await page.locator("[data-preset]").count(), 0);

      const card = page.locator('[data-waiting="server-filesystem"]');
      await card.waitFor({ timeout: 30000 });
      assertEqual(await card.locator("h2").textContent(), "server-filesystem is waiting");
      assertEqual(await card.locator(".waiting-label").textContent(), "Runs:");
      assertEqual(await card.locator("pre").textContent(), `${FILESYSTEM} ${shared}`);
      await assertSoon(() => serverLines(page), [
        `quiet · ${process.execPath} ${ECHO} stdio · off`,
        `server-filesystem · ${FILESYSTEM} ${shared} · waiting for you`,
      ]);
      assertEqual(await serverTools(page), [null, null], "no tool line before a test");
      await card.locator('button:text-is("Allow It")').click();
      await page.waitForFunction(() => !document.querySelector('[data-waiting="server-filesystem"]'), null, { timeout: 15000 });
      await assertSoon(() => serverLines(page).then((l) => l[1]), `server-filesystem · ${FILESYSTEM} ${shared}`);

      await page.check('label:has-text("Let the AI use tools") input');
      await page.click('[data-tool-settings] button:text-is("Test Tools")');
      const listed = (t) => /(^|, )list_directory(, |$)/.test(t[1] ?? "");
      await assertSoon(() => serverTools(page).then(listed), true, "the filesystem server's tools", 60000);
      assertEqual((await serverTools(page))[0], "no tools found", "the entry that is off");
      await page.waitForSelector('[data-tool-settings] button:text-is("Test Tools")', { timeout: 30000 });
      assertEqual(await page.locator("[data-server-error]").count(), 0);

      // The low-risk switch: the native confirmation, answered yes, then no.
      // The save note's every state from the press of Save on: "Saved", then nothing a moment later.
      const notes = await record(page, () => document.querySelector("[data-tool-settings] .save-note")?.textContent ?? null);
      const saveNotes = async (from) => {
        const since = (await notes()).slice(from);
        return since.slice(Math.max(0, since.indexOf("Saved")));
      };
      let from = (await notes()).length;
      await page.check('label:has-text("Let low-risk tools run without asking") input');
      await page.click('[data-tool-settings] button:text-is("Save Changes")');
      let dialog = await pendingDialog(app);
      assertEqual(dialog.title, "Let low-risk tools run without asking?");
      await app.ctl("answer", { id: dialog.id, answer: "Turn On" });
      await assertSoon(() => saveNotes(from), ["Saved", ""], "saved after yes, and the note goes", 15000);
      const invoke = (cmd) => page.evaluate((c) => window.__TOVRIN_INTERNALS__.invoke(c, {}), cmd);
      assertEqual((await invoke("get_settings")).mcp_auto_approve, true);
      from = (await notes()).length;
      await page.uncheck('label:has-text("Let low-risk tools run without asking") input');
      await page.click('[data-tool-settings] button:text-is("Save Changes")');
      await assertSoon(() => saveNotes(from), ["Saved", ""], "saved off, and the note goes", 15000);
      await page.check('label:has-text("Let low-risk tools run without asking") input');
      await page.click('[data-tool-settings] button:text-is("Save Changes")');
      dialog = await pendingDialog(app);
      await app.ctl("answer", { id: dialog.id, answer: "Cancel" });
      await assertSoon(
        () => page.$$eval(".notice-text", (els) => els.some((e) => e.textContent === "Let low-risk tools run without asking was not turned on.")),
        true,
        "the notice after no",
        15000,
      );
      assertEqual((await invoke("get_settings")).mcp_auto_approve, false);

      await page.click('[data-tool-settings] button:text-is("Open mcp.json")');
      await assertSoon(() => opener.opened().some((p) => p.endsWith("/Tovrin/mcp.json") || p.endsWith("/Tovrin")), true, "the opener was given mcp.json");

      // A mistake in mcp.json: the page opened again shows its text as the server error, the list as it was.
      writeFileSync(join(app.home, "Tovrin", "mcp.json"), '{"mcpServers": {');
      await page.click('.sidebar [data-section="network"]');
      await page.click('.sidebar [data-section="tools"]');
      await page.waitForSelector("[data-server-error]", { timeout: 15000 });
      assert((await page.textContent("[data-server-error]")).startsWith("mcp.json has a mistake. Details: "), await page.textContent("[data-server-error]"));
      assertEqual(page.problems.filter((p) => p.startsWith("page error")), [], "page errors");
      await page.closeAll();
    } finally {
      await app.stop();
    }
  });

  test("backend tools page: a hand-written home-assistant entry gets its card, Turn Off and Remove and Forget Token", async (env) => {
    const app = await startApp((home) => writeMcp(home, { "home-assistant": { url: "http://127.0.0.1:9/api/mcp" } }), {
      env: { DBUS_SESSION_BUS_ADDRESS: "", XDG_RUNTIME_DIR: "" },
    });
    try {
      const page = await ready(env, app);
      await toTools(page);
      assertEqual(await page.textContent("[data-held-note]"), "Weather and Mail are not in this version of Tovrin.");
      const ha = page.locator('[data-preset="home-assistant"]');
      await ha.waitFor();
      assertEqual(await ha.locator("[data-preset-held]").textContent(), "It cannot be turned on.");
      assertEqual(await ha.locator("[data-preset-badge]").textContent(), "Not available");
      assertEqual(await ha.locator("button").allTextContents(), ["Turn Off", "Remove and Forget Token"]);
      assertEqual(await ha.locator("[data-model-note]").count(), 0);
      await ha.locator('button:text-is("Turn Off")').click();
      await assertSoon(() => ha.locator("button").allTextContents(), ["Remove and Forget Token"], "Turn Off went", 15000);
      assertEqual(readMcp(app.home)["home-assistant"].disabled, true);
      await assertSoon(() => serverLines(page), ["home-assistant · HTTP · http://127.0.0.1:9/api/mcp · off"]);
      // This computer has no password store here, so it holds no token: the
      // entry and its approval go, and Remove succeeds without a word.
      await assertGone(() => readMcp(app.home)["home-assistant"] ?? null, null, () => ha.locator('button:text-is("Remove and Forget Token")').click(), "the entry is removed", 15000);
      assertEqual(await page.locator('[data-preset="home-assistant"] .error-line').count(), 0, "no failure on the card");
      await page.click('.sidebar [data-section="network"]');
      await toTools(page);
      await assertSoon(() => page.textContent("[data-held-note]"), "Weather, Mail and Home Assistant are not in this version of Tovrin.", "the held note names Home Assistant", 15000);
      await assertSoon(() => page.locator("[data-server-empty]").count(), 1, "the example with no servers");
      assertEqual(page.problems.filter((p) => p.startsWith("page error")), [], "page errors");
      await page.closeAll();
    } finally {
      await app.stop();
    }
  });

  test("backend tools page: an Always Allow answer on a card is listed until Stop Allowing", async (env) => {
    const script = [{ tool_calls: [{ id: "a1", name: "writer__save_note", arguments: { path: "", text: "x" } }] }, { content: "Done." }];
    await withChatApp(env, deps, { script }, async (page, app, folder) => {
      const invoke = (cmd, args = {}) => page.evaluate(([c, a]) => window.__TOVRIN_INTERNALS__.invoke(c, a), [cmd, args]);
      const note = join(app.home, "Tovrin", "Docs", "note.md");
      mkdirSync(dirname(note), { recursive: true });
      writeFileSync(note, "old note");
      script[0].tool_calls[0].arguments.path = note;
      writeFileSync(join(folder.root, "script.json"), JSON.stringify(script));
      await writerOn(invoke, app.home);
      await page.fill("#message-box", "save a note");
      await page.keyboard.press("Enter");
      await page.waitForSelector("[data-tool-card]", { timeout: 30000 });
      await page.click('[data-tool-choice="always"]');
      await page.waitForFunction(() => !document.querySelector("[data-tool-card]"), null, { timeout: 20000 });
      await page.waitForSelector("[data-send]", { timeout: 20000 });
      await toTools(page);
      const row = page.locator('[data-always="writer/save_note"]');
      await row.waitFor({ timeout: 15000 });
      assertEqual(await row.locator("span").textContent(), "save_note from writer");
      await page.click('button[aria-label="Stop Allowing save_note"]');
      await assertSoon(() => page.textContent("[data-always-status]"), "save_note will ask again.", "the status after Stop Allowing", 15000);
      assertEqual(await page.locator("[data-always]").count(), 0);
      assertEqual(await invoke("tools_always"), []);
    });
  });
}
