// End-to-end cases of tool approvals in chats against the real backend: a
// card waits on the chat its call was sent in (counted on that chat's row
// while another chat is shown); a new chat's first card, the first of the
// page, shows with its call's step; and an approval "for this chat" given in
// a new chat's first reply still holds for the chat's next message, after
// the save that gives the chat its id.

import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { CHATS, chatsFolder, send, storedChats, waitDone, withChatApp } from "./chat-backend.mjs";
import { assert, assertEqual, assertGone, assertSoon, assertStays, test } from "./harness.mjs";
import { writerOn } from "./tools.mjs";

const save = (id, path) => ({ tool_calls: [{ id, name: "writer__save_note", arguments: { path, text: id } }] });

/** The household's note and the writer turned on, the engine scripted to save it once. */
async function noteApp(page, app, folder) {
  const invoke = (cmd, args = {}) => page.evaluate(([c, a]) => window.__TOVRIN_INTERNALS__.invoke(c, a), [cmd, args]);
  const note = join(app.home, "Tovrin", "Docs", "note.md");
  mkdirSync(dirname(note), { recursive: true });
  writeFileSync(note, "old note");
  writeFileSync(join(folder.root, "script.json"), JSON.stringify([save("n1", note), { content: "Saved." }]));
  await writerOn(invoke, app.home);
  return note;
}

const cardCount = (page) => page.locator("[data-tool-card]").count();
/** Whether the cards' script has been fetched. */
const cardScript = (page) => page.evaluate(() => performance.getEntriesByType("resource").some((e) => /\/assets\/ApprovalCard-[\w-]+\.js$/.test(new URL(e.name).pathname)));

/** Reads, once the step `text` first shows, whether a card stood with it then. */
async function cardWithStep(page, text) {
  await page.evaluate((step) => {
    window.__cardWithStep = null;
    new MutationObserver((_, watch) => {
      if (!document.body.textContent.includes(step)) return;
      window.__cardWithStep = document.querySelector("[data-tool-card]") !== null;
      watch.disconnect();
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  }, text);
  return () => page.evaluate(() => window.__cardWithStep);
}
const rowCount = (page, id) => page.$eval(`[data-chat-row="${id}"]`, (row) => row.querySelector("[data-chat-waiting]")?.getAttribute("data-chat-waiting") ?? null);

export function chatApprovalsCases(deps) {
  test("backend tools: a card waits on the chat its call was sent in, counted on its row while another chat is shown", async (env) => {
    // The call waits for the household's answer (the backend holds it) while the chats change.
    for (const from of ["chat-a", null]) {
      await withChatApp(env, deps, { script: [], chats: CHATS }, async (page, app, folder) => {
        const note = await noteApp(page, app, folder);
        const garden = readFileSync(join(chatsFolder(app.home), "chat-b.json"), "utf8");
        if (from) {
          await page.click(`[data-chat-row="${from}"] .chat-open`);
          await page.waitForFunction(() => document.querySelector("[data-chat-title]")?.textContent === "Bin day questions");
        }
        await send(page, "save my note");
        await page.waitForSelector("[data-tool-card]", { timeout: 30000 });
        await page.click('[data-chat-row="chat-b"] .chat-open');
        await page.waitForFunction(() => document.querySelector("[data-chat-title]")?.textContent === "Garden plans");
        if (from) {
          // On its own chat's row; not on the chat shown.
          const counted = assertSoon(() => rowCount(page, from), "1", "the row of the chat it waits on");
          await assertStays(() => cardCount(page), 0, counted, "no card on another chat");
          await assertGone(() => rowCount(page, from), null, async () => {
            await page.click(`[data-chat-row="${from}"] .chat-open`);
            await page.waitForFunction(() => document.querySelector("[data-chat-title]")?.textContent === "Bin day questions");
          }, "no count on the chat shown");
        }
        // A new chat has no row yet: its card stays on whichever chat is shown.
        await assertSoon(() => cardCount(page), 1, `${from ?? "new chat"}: the card`);
        await page.click('[data-tool-choice="once"]');
        await assertSoon(() => readFileSync(note, "utf8"), "n1", "the call ran", 20000);
        await waitDone(page);
        await assertSoon(() => storedChats(app.home).some((c) => c.messages.at(-1)?.content === "Saved."), true, "the reply was saved", 20000);
        const saved = storedChats(app.home).find((c) => c.messages.at(-1)?.content === "Saved.");
        assert(from ? saved.id === from : !["chat-a", "chat-b"].includes(saved.id), `saved to ${saved.id}`);
        assertEqual(readFileSync(join(chatsFolder(app.home), "chat-b.json"), "utf8"), garden, "Garden plans is untouched");
      });
    }
  });

  test("backend tools: a new chat's first card shows with its step, and Allow for This Chat holds after the save that names the chat", async (env) => {
    await withChatApp(env, deps, { script: [] }, async (page, app, folder) => {
      const invoke = (cmd, args = {}) => page.evaluate(([c, a]) => window.__TOVRIN_INTERNALS__.invoke(c, a), [cmd, args]);
      const note = join(app.home, "Tovrin", "Docs", "note.md");
      mkdirSync(dirname(note), { recursive: true });
      writeFileSync(note, "old note");
      writeFileSync(join(folder.root, "script.json"), JSON.stringify([save("n1", note), { content: "Saved." }, save("n2", note), { content: "Saved again." }]));
      await writerOn(invoke, app.home);
      const cards = [];
      page.on("request", (req) => {
        if (new URL(req.url()).pathname === "/__shell/invoke/resolve_tool_call") cards.push(JSON.parse(req.postData()).choice);
      });

      // The step shows as the request arrives: the cards' script is here before any call waits.
      await assertSoon(() => cardScript(page), true, "the cards' script, fetched with the chat page", 20000);
      const withStep = await cardWithStep(page, "Waiting for your OK to use writer");
      await page.fill("#message-box", "save my note");
      await page.keyboard.press("Enter");
      await page.waitForSelector('[data-tool-card] [data-tool-choice="chat"]', { timeout: 30000 });
      await assertSoon(withStep, true, "the card stood there when the step showed");
      await page.click('[data-tool-choice="chat"]');
      await assertSoon(() => readFileSync(note, "utf8"), "n1", "the first call ran", 20000);
      // The reply is saved and the chat, now named, is in the list.
      await page.waitForSelector("[data-chat-row]", { timeout: 20000 });
      await page.waitForSelector("[data-send]", { timeout: 20000 });

      await page.fill("#message-box", "save it again");
      await page.keyboard.press("Enter");
      await assertSoon(() => readFileSync(note, "utf8"), "n2", "the same call ran again without a card", 20000);
      await page.waitForFunction(() => [...document.querySelectorAll('[data-role="assistant"]')].some((m) => m.textContent.includes("Saved again.")), null, { timeout: 20000 });
      assertEqual(cards, ["chat"], "the one card answered");
      assertEqual(await page.$("[data-tool-card]"), null, "no card is waiting");
    });
  });
}
