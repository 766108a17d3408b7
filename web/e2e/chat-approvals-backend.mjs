// End-to-end case of a tool approval "for this chat" against the real
// backend: given in a new chat's first reply, it still holds for the chat's
// next message, after the save that gives the chat its id.

import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { withChatApp } from "./chat-backend.mjs";
import { assertEqual, assertSoon, test } from "./harness.mjs";
import { writerOn } from "./tools.mjs";

export function chatApprovalsCases(deps) {
  test("backend tools: Allow for This Chat in a new chat holds after the save that names the chat", async (env) => {
    const save = (id, path) => ({ tool_calls: [{ id, name: "writer__save_note", arguments: { path, text: id } }] });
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

      await page.fill("#message-box", "save my note");
      await page.keyboard.press("Enter");
      await page.waitForSelector('[data-tool-card] [data-tool-choice="chat"]', { timeout: 30000 });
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
