// End-to-end cases of the chat list against the real backend: stored chats
// listed, searched, renamed, deleted with Undo, and an Undo refused when the
// chat's file is back. backend.mjs hands in its way to start the application.

import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { assert, assertEqual, test } from "./harness.mjs";

function chatsFolder(home) {
  return join(home, "Library", "Application Support", "Tovrin", "chats");
}

/** Writes stored chats as the conversation store keeps them. */
function storeChats(home, chats) {
  const dir = chatsFolder(home);
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  for (const c of chats) writeFileSync(join(dir, `${c.id}.json`), JSON.stringify(c, null, 2), { mode: 0o600 });
}

const CHATS = [
  { id: "chat-a", title: "Bin day questions", agent_id: null, updated_ms: 3000, messages: [{ role: "user", content: "When is bin day?" }] },
  { id: "chat-b", title: "Garden plans", agent_id: null, updated_ms: 2000, messages: [{ role: "user", content: "What about the roses?" }] },
];

const rows = (page) => page.$$eval("[data-chat-row] .chat-title", (els) => els.map((e) => e.textContent));

export function chatBackendCases({ startApp, ready }) {
  test("backend: stored chats are listed, searched after 150 ms, and renamed", async (env) => {
    const app = await startApp((home) => storeChats(home, CHATS));
    try {
      const page = await ready(env, app);
      await page.waitForFunction(() => document.querySelectorAll("[data-chat-row]").length === 2);
      assertEqual(await rows(page), ["Bin day questions", "Garden plans"]);
      await page.fill(".chat-search", "roses");
      await page.waitForFunction(() => document.querySelector("[data-chat-search] .group-heading")?.textContent === "1 found");
      await page.fill(".chat-search", "no such words");
      await page.waitForFunction(() => document.querySelector(".chat-none")?.textContent === "Nothing matches “no such words”.");
      await page.press(".chat-search", "Escape");
      await page.click('[data-chat-row="chat-b"] .chat-open');
      await page.waitForFunction(() => document.querySelector("[data-chat-title]")?.textContent === "Garden plans");
      assertEqual(await page.textContent('[data-role="user"] .bubble'), "What about the roses?");
      await page.click('button:text-is("Rename")');
      await page.fill('[role="dialog"] input', "Roses and more");
      await page.click('[role="dialog"] button:text-is("Rename")');
      await page.waitForFunction(() => document.querySelector("[data-chat-title]")?.textContent === "Roses and more");
      assert((await rows(page)).includes("Roses and more"), "the list shows the new title");
      await page.closeAll();
    } finally {
      await app.stop();
    }
  });

  test("backend: delete with Undo brings a chat back; Undo while its file is back is refused", async (env) => {
    const app = await startApp((home) => storeChats(home, CHATS));
    try {
      const page = await ready(env, app);
      await page.waitForSelector('[data-chat-row="chat-a"]');
      await page.click('[data-chat-row="chat-a"] .chat-delete');
      await page.waitForFunction(() => !document.querySelector('[data-chat-row="chat-a"]'));
      await page.waitForFunction(() => [...document.querySelectorAll(".notice-text")].some((n) => n.textContent === "Deleted “Bin day questions”."));
      await page.click('.notice-action:text-is("Undo")');
      await page.waitForSelector('[data-chat-row="chat-a"]');
      assertEqual(await rows(page), ["Bin day questions", "Garden plans"], "back at its old place");

      await page.click('[data-chat-row="chat-b"] .chat-delete');
      await page.waitForFunction(() => [...document.querySelectorAll(".notice-text")].some((n) => n.textContent === "Deleted “Garden plans”."));
      storeChats(app.home, [CHATS[1]]);
      await page.click('.notice-action:text-is("Undo")');
      await page.waitForFunction(() =>
        [...document.querySelectorAll(".notice-text")].some((n) => n.textContent === "Chat not brought back. That chat is already back, so nothing was changed."),
      );
      await page.closeAll();
    } finally {
      await app.stop();
    }
  });
}
