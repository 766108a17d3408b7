// End-to-end cases of the Chat page against the real backend: the chat list
// (stored chats listed, searched, renamed, deleted with Undo, an Undo refused
// when the chat's file is back), and sending through the `chat` command to the
// test engine beside a copy of the application (scripted replies, Stop, a
// failed start, a cut stream, another chat opened mid-stream, attachments from
// the file dialog and from drops, the picture gate). backend.mjs hands in its
// way to start the application.

import { mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { engineFolder, MODELS } from "./engine-backend.mjs";
import { testFolder } from "./folders.mjs";
import { assert, assertEqual, assertSoon, assertStays, record, solidPng, test, whenDrawn } from "./harness.mjs";

export function chatsFolder(home) {
  return join(home, "Library", "Application Support", "Tovrin", "chats");
}

/** Writes stored chats as the conversation store keeps them. */
export function storeChats(home, chats) {
  const dir = chatsFolder(home);
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  for (const c of chats) writeFileSync(join(dir, `${c.id}.json`), JSON.stringify(c, null, 2), { mode: 0o600 });
}

export const CHATS = [
  { id: "chat-a", title: "Bin day questions", agent_id: null, updated_ms: 3000, messages: [{ role: "user", content: "When is bin day?" }] },
  { id: "chat-b", title: "Garden plans", agent_id: null, updated_ms: 2000, messages: [{ role: "user", content: "What about the roses?" }] },
];

const rows = (page) => page.$$eval("[data-chat-row] .chat-title", (els) => els.map((e) => e.textContent));

export function chatBackendCases(deps) {
  const { startApp, ready } = deps;
  test("backend: stored chats are listed, searched after 150 ms, and renamed", async (env) => {
    const app = await startApp((home) => storeChats(home, CHATS));
    try {
      const page = await ready(env, app);
      await page.waitForFunction(() => document.querySelectorAll("[data-chat-row]").length === 2);
      await assertSoon(() => rows(page), ["Bin day questions", "Garden plans"]);
      // Letters typed quickly send one search, after the last one.
      const searches = [];
      page.on("request", (req) => {
        if (new URL(req.url()).pathname === "/__shell/invoke/search_conversations") searches.push(JSON.parse(req.postData()).query);
      });
      await page.evaluate(() => {
        // Five letters in one go, as quick typing gives them.
        const box = document.querySelector(".chat-search");
        const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
        for (const text of ["r", "ro", "ros", "rose", "roses"]) {
          set.call(box, text);
          box.dispatchEvent(new Event("input", { bubbles: true }));
        }
      });
      await page.waitForFunction(() => document.querySelector("[data-chat-search] .group-heading")?.textContent === "1 found");
      assertEqual(searches, ["roses"], "one search for the quick letters");
      await page.fill(".chat-search", "no such words");
      await page.waitForFunction(() => document.querySelector(".chat-none")?.textContent === "Nothing matches “no such words”.");
      await page.press(".chat-search", "Escape");
      await page.click('[data-chat-row="chat-b"] .chat-open');
      await page.waitForFunction(() => document.querySelector("[data-chat-title]")?.textContent === "Garden plans");
      await assertSoon(() => page.textContent('[data-role="user"] .bubble'), "What about the roses?");
      await page.click('button:text-is("Rename")');
      await page.fill('[role="dialog"] input', "Roses and more");
      await page.click('[role="dialog"] button:text-is("Rename")');
      await page.waitForFunction(() => document.querySelector("[data-chat-title]")?.textContent === "Roses and more");
      await assertSoon(async () => (await rows(page)).includes("Roses and more"), true, "the list shows the new title");
      await page.closeAll();
    } finally {
      await app.stop();
    }
  });

  test("backend: 10,000 stored chats are drawn in a window that scrolls to the last; a long chat and the search hits too", async (env) => {
    const many = [];
    for (let i = 1; i <= 10_000; i++) {
      const messages = [{ role: "user", content: `Question ${i} about the boiler` }];
      if (i === 10_000) for (let m = 1; m < 500; m++) messages.push({ role: m % 2 ? "assistant" : "user", content: `Message ${m} about the boiler` });
      many.push({ id: `chat-${i}`, title: `Chat ${i}`, agent_id: null, updated_ms: 1_000_000 + i, messages });
    }
    const app = await startApp((home) => storeChats(home, many));
    try {
      const page = await ready(env, app);
      await page.waitForFunction(() => document.querySelector("[data-chat-row] .chat-title")?.textContent === "Chat 10000");
      const drawn = () => page.$$eval("[data-chat-row]", (els) => els.length);
      assert((await drawn()) < 200, `a window of rows, got ${await drawn()}`);
      // Scrolling to the end brings the oldest chat in, still in a window.
      await assertSoon(
        () =>
          page.evaluate(() => {
            const col = document.querySelector("[data-chat-list]").closest("[data-scroll]");
            col.scrollTop = col.scrollHeight;
            return [...document.querySelectorAll("[data-chat-row] .chat-title")].at(-1)?.textContent;
          }),
        "Chat 1",
      );
      assert((await drawn()) < 200, `a window of rows at the end, got ${await drawn()}`);

      // The 500-message chat: its newest message is drawn, not all of them.
      await page.evaluate(() => {
        const col = document.querySelector("[data-chat-list]").closest("[data-scroll]");
        col.scrollTop = 0;
      });
      await page.click('[data-chat-row="chat-10000"] .chat-open');
      await page.waitForFunction(() => document.querySelector("[data-conversation] article:last-of-type")?.textContent.includes("Message 499"));
      const messages = await page.$$eval("[data-conversation] [data-index]", (els) => els.length);
      assert(messages < 100, `a window of messages, got ${messages}`);

      // A word of every chat: the count of all, a first page drawn, the next asked for on scrolling.
      await page.fill(".chat-search", "boiler");
      await page.waitForFunction(() => document.querySelector("[data-chat-search] .group-heading")?.textContent === "10000 found");
      const hits = () => page.$$eval("[data-chat-search] li", (els) => els.length);
      assert((await hits()) <= 50, `the first page of hits, got ${await hits()}`);
      await assertSoon(
        () =>
          page.evaluate(() => {
            const col = document.querySelector("[data-chat-search]").closest("[data-scroll]");
            col.scrollTop = col.scrollHeight;
            const last = document.querySelector("[data-chat-search] li:last-child .chat-title")?.textContent ?? "";
            return Number(last.replace("Chat ", "")) < 9951;
          }),
        true,
        "the next page of hits",
      );
      assert((await hits()) < 200, `a window of hits, got ${await hits()}`);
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
      await assertSoon(() => rows(page), ["Bin day questions", "Garden plans"], "back at its old place");

      // The notice's Undo was used up: the Edit menu has nothing left to undo.
      const undoItem = async () => (await app.ctl("menus")).flatMap((m) => m.items).find((i) => i.id === "undo");
      await assertSoon(async () => (await undoItem()).label, "Undo", "the Edit menu's Undo after the notice's");

      await page.click('[data-chat-row="chat-b"] .chat-delete');
      await page.waitForFunction(() => [...document.querySelectorAll(".notice-text")].some((n) => n.textContent === "Deleted “Garden plans”."));
      await assertSoon(async () => (({ label, enabled }) => [label, enabled])(await undoItem()), ["Undo Delete Chat", true], "the Edit menu offers the deletion");
      storeChats(app.home, [CHATS[1]]);
      // This time the Edit menu's Undo: the chat's file is back, so it is refused.
      await app.ctl("menu", { id: "undo" });
      await page.waitForFunction(() =>
        [...document.querySelectorAll(".notice-text")].some((n) => n.textContent === "Chat not brought back. That chat is already back, so nothing was changed."),
      );
      await page.closeAll();
    } finally {
      await app.stop();
    }
  });

  test("backend chat: run-1 streams under its steps and is saved and listed; Ask again is run-2; Stop ends stopped", async (env) => {
    const script = [
      { match: "long", chunks: Array.from({ length: 60 }, (_, i) => `piece${i} `), chunk_delay_ms: 80 },
      { chunks: ["Hello", " from", " the", " test", " engine."], chunk_delay_ms: 400 },
    ];
    await withChatApp(env, deps, { script }, async (page, app) => {
      const sent = chatCalls(page);
      const streaming = await record(page, () =>
        Boolean(document.querySelector("[data-stop]")) && Boolean(document.querySelector('[data-role="assistant"] .answer-text')?.textContent?.startsWith("Hello")),
      );
      await send(page, "Hello there");
      // The first piece shows while the reply runs, below the steps row.
      await page.waitForFunction(() => document.querySelector('[data-role="assistant"] .answer-text')?.textContent?.startsWith("Hello"), null, { timeout: 20000 });
      assert((await streaming()).includes(true), "Stop shows while the reply streams");
      assert(
        await page.$eval('[data-role="assistant"]', (m) => {
          const steps = m.querySelector("[data-steps-row]");
          const text = m.querySelector(".answer-text");
          return Boolean(steps && text && steps.compareDocumentPosition(text) & Node.DOCUMENT_POSITION_FOLLOWING);
        }),
        "the tokens stream under the steps row",
      );
      // Looked up now, not waited for: the folded steps show no step text.
      const stepText = () => page.locator('[data-step="write"] .step-text').count();
      assertEqual(await stepText(), 0, "the steps are folded while the reply runs");
      await assertStays(stepText, 0, waitDone(page), "the steps stay folded");
      await assertSoon(() => answerText(page), "Hello from the test engine.");
      assertEqual(sent.map((c) => c.run), ["run-1"]);
      assertEqual(sent[0].conversation, "new-0", "a chat not saved yet goes by its epoch");
      // Saved and listed under its first message.
      await page.waitForFunction(() => document.querySelector("[data-chat-row] .chat-title")?.textContent === "Hello there");
      const [stored] = storedChats(app.home);
      assertEqual(stored.title, "Hello there");
      assertEqual(stored.messages.map((m) => [m.role, m.content]), [["user", "Hello there"], ["assistant", "Hello from the test engine."]]);

      await page.click('button:text-is("Ask again")');
      // Ask again checks the engine before it sends: wait for the send, then for its end.
      await assertSoon(() => sent.length, 2, "Ask again sent", 20000);
      await waitDone(page);
      assertEqual(sent.map((c) => c.run), ["run-1", "run-2"]);
      assertEqual(sent[1].conversation, stored.id, "the saved chat's id is the conversation key");
      assertEqual(sent[1].messages.map((m) => m.role), ["user"], "Ask again sends the history without the old answer");
      await assertSoon(() => page.locator('[data-role="assistant"]').count(), 1);
      assertEqual(storedChats(app.home).length, 1, "the same chat is saved again");

      // Stop is pressed in the page on the change that shows the third piece.
      const stopped = await whenDrawn(page, () => {
        if (!document.querySelector('[data-role="assistant"]:last-of-type .answer-text')?.textContent?.includes("piece2")) return false;
        document.querySelector("[data-stop]").click();
        return true;
      }, null, 20000);
      await send(page, "Something long please");
      await stopped();
      await waitDone(page);
      const took = await page.$$eval("[data-took]", (els) => els[els.length - 1].textContent);
      assert(took.endsWith(" · stopped"), `the stopped duration line: ${took}`);
      const kept = (await answerText(page)).trim().split(" ");
      assert(kept.length > 0 && kept.length < 60, `the answer stopped part way: ${kept.length} pieces`);
      assertEqual(page.problems.filter((p) => p.startsWith("page error")), [], "page errors");
    });
  });

  test("backend chat: Stop stops on its press, and Escape stops a reply with the focus away from the message box", async (env) => {
    const script = [{ chunks: Array.from({ length: 80 }, (_, i) => `piece${i} `), chunk_delay_ms: 80 }];
    const stoppedPartWay = async (page, how) => {
      await waitDone(page);
      const took = await page.$$eval("[data-took]", (els) => els[els.length - 1].textContent);
      assert(took.endsWith(" · stopped"), `${how}: the duration line ${took}`);
      const kept = (await answerText(page)).trim().split(" ");
      assert(kept.length < 80, `${how}: the answer stopped part way at ${kept.length} pieces`);
    };
    const streaming = (page) => page.waitForFunction(() => document.querySelector('[data-role="assistant"]:last-of-type .answer-text')?.textContent?.includes("piece2"), null, { timeout: 20000 });
    await withChatApp(env, deps, { script }, async (page) => {
      // A press with no release: the pointer held down on Stop, with the next
      // question typed while the reply runs.
      await send(page, "First long one");
      await streaming(page);
      await page.fill("#message-box", "Next question");
      const box = await page.locator("[data-stop]").boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      await stoppedPartWay(page, "a press on Stop");
      await page.mouse.up();
      await assertSoon(() => page.inputValue("#message-box"), "Next question", "the release on Send sent nothing");
      await assertSoon(() => page.locator('[data-role="user"]').count(), 1, "no second message");
      await page.fill("#message-box", "");

      // Escape with the focus on the chat's title, then on the page itself.
      for (const where of ["[data-chat-title]", "body"]) {
        await send(page, `Long from ${where}`);
        await streaming(page);
        await page.evaluate((sel) => {
          const el = document.querySelector(sel);
          if (sel === "body") document.activeElement?.blur();
          else el.focus();
        }, where);
        await page.keyboard.press("Escape");
        await stoppedPartWay(page, `Escape on ${where}`);
      }
    });
  });

  test("backend chat: an engine that does not start gives its first line and the message back in the box", async (env) => {
    await withChatApp(env, deps, { env: { TOVRIN_FAKE_START_FAIL: "architecture" } }, async (page) => {
      const asked = await record(page, () => document.querySelectorAll('[data-role="user"]').length);
      await send(page, "Are you there?");
      const notice = await waitNotice(page, "The AI did not start. ", true);
      const status = await page.evaluate(() => window.__TOVRIN_INTERNALS__.invoke("engine_status", {}));
      const first = status.message.split("\n").find((l) => l.trim() !== "").trim();
      assertEqual(notice, `The AI did not start. ${first} Your message is still in the box.`);
      await assertSoon(() => page.inputValue("#message-box"), "Are you there?");
      const offered = assertSoon(async () => Boolean(await page.$('.composer-area button:text-is("Turn On")')), true, "the composer offers to turn the AI on again");
      await assertStays(() => page.locator('[data-role="user"]').count(), 0, offered, "the message left the list");
      assertEqual(await asked(), [0, 1, 0], "the message showed while the AI started, then left");
    });
  });

  test("backend chat: a stream the engine cuts fails with its steps not finished, its question and words kept", async (env) => {
    const script = [{ match: "cut", chunks: ["One", " two", " three", " four"], chunk_delay_ms: 50, die_after_chunks: 2 }];
    await withChatApp(env, deps, { script }, async (page, app) => {
      const sent = chatCalls(page);
      await send(page, "Please cut this");
      await page.waitForSelector("[data-reply-failed]", { timeout: 20000 });
      const failed = await page.textContent("[data-reply-failed]");
      assert(failed.startsWith("The reply failed. ") && failed.length > "The reply failed. ".length, failed);
      await page.click("[data-steps-caption]");
      const steps = await page.$$eval("[data-step]", (els) => els.map((e) => [e.getAttribute("data-step"), e.getAttribute("data-state"), e.querySelector(".step-text").textContent]));
      assert(steps.some(([key, state, text]) => key === "write" && state === "failed" && text === "Writing the answer · did not finish"), JSON.stringify(steps));
      assert(steps.every(([, state, text]) => state !== "failed" || text.endsWith(" · did not finish")), JSON.stringify(steps));
      await assertSoon(() => answerText(page), "One two", "the words that arrived stay");
      // Saved with its question, the words marked failed.
      await assertSoon(() => storedChats(app.home).length, 1, "the chat was saved", 20000);
      const [stored] = storedChats(app.home);
      assertEqual(stored.messages.map((m) => [m.role, m.content, m.error ?? false]), [["user", "Please cut this", false], ["assistant", "One two", true]]);
      assertEqual(stored.messages[1].failure, failed);
      // Opened again, it shows as it was, and Try again asks the question again without the cut reply.
      await page.click('button:text-is("+ New Chat")');
      await page.waitForFunction(() => !document.querySelector("[data-reply-failed]"));
      await page.click(`[data-chat-row="${stored.id}"] .chat-open`);
      await page.waitForSelector("[data-reply-failed]");
      await assertSoon(() => answerText(page), "One two", "the words after opening the chat");
      await page.click('button:text-is("Try again")');
      await assertSoon(() => sent.length, 2, "Try again sent", 20000);
      assertEqual(sent[1].messages.map((m) => [m.role, m.content]), [["user", "Please cut this"]]);
      assertEqual(sent[1].conversation, stored.id);
    });
  });

  test("backend chat: opening another chat mid-stream saves the reply to the first and leaves the second alone", async (env) => {
    // The turn's answer, its context window and its save are each held while Garden plans is opened.
    const words = Array.from({ length: 25 }, (_, i) => `word${i} `);
    for (const held of ["chat", "context_window", "save_conversation"]) {
      await withChatApp(env, deps, { script: [{ chunks: words, chunk_delay_ms: 5 }], chats: CHATS }, async (page, app) => {
        const before = readFileSync(join(chatsFolder(app.home), "chat-b.json"), "utf8");
        const hold = await holdAnswer(page, held);
        await send(page, "Tell me a long story");
        await hold.reached;
        await page.click('[data-chat-row="chat-b"] .chat-open');
        await page.waitForFunction(() => document.querySelector("[data-chat-title]")?.textContent === "Garden plans");
        const saved = page.waitForResponse((r) => new URL(r.url()).pathname === "/__shell/invoke/save_conversation", { timeout: 20000 });
        hold.release();
        await saved;
        assertEqual(readFileSync(join(chatsFolder(app.home), "chat-b.json"), "utf8"), before, `${held}: the second chat's file is untouched`);
        const first = storedChats(app.home).find((c) => c.title === "Tell me a long story");
        assertEqual(first?.messages.length, 2, `${held}: the first chat was saved`);
        assertEqual(first.messages[1].content.trim().split(" ").length, 25, `${held}: the whole reply was saved to the first chat`);
        await page.waitForFunction(() => !document.querySelector("[data-other-chat]"), null, { timeout: 20000 });
        await page.waitForFunction(() => document.querySelector("[data-chat-row] .chat-title")?.textContent === "Tell me a long story");
        await assertStays(() => page.locator('[data-role="assistant"]').count(), 0, saved, `${held}: the second chat shows no reply`);
        await assertSoon(() => page.textContent("[data-chat-title]"), "Garden plans", `${held}: the second chat stays shown`);
        await assertSoon(() => page.getAttribute('[data-chat-row="chat-b"]', "class"), "current", `${held}: the second chat's row stays current`);
        await page.click(`[data-chat-row="${first.id}"] .chat-open`);
        await page.waitForFunction(() => document.querySelector('[data-role="assistant"] .answer-text')?.textContent?.includes("word24"));
      });
    }
  });

  test("backend chat: a rename is kept after the next reply", async (env) => {
    await withChatApp(env, deps, {}, async (page, app) => {
      await send(page, "First question");
      await waitDone(page);
      await page.waitForSelector('button:text-is("Rename")');
      await page.click('button:text-is("Rename")');
      await page.fill('[role="dialog"] input', "Renamed chat");
      await page.click('[role="dialog"] button:text-is("Rename")');
      await page.waitForFunction(() => document.querySelector("[data-chat-title]")?.textContent === "Renamed chat");
      await send(page, "Second question");
      await waitDone(page);
      await page.waitForFunction(() => document.querySelectorAll('[data-role="assistant"]').length === 2);
      await assertSoon(() => storedChats(app.home)[0]?.messages.length, 4, "the second reply was saved");
      const [stored] = storedChats(app.home);
      assertEqual(stored.title, "Renamed chat");
      await assertSoon(() => rows(page), ["Renamed chat"]);
      await assertSoon(() => page.textContent("[data-chat-title]"), "Renamed chat");
    });
  });

  test("backend chat: a file from the dialog becomes a chip and reaches the payload; a dropped .docx is refused", async (env) => {
    const files = outsideFolder();
    writeFileSync(join(files, "notes.txt"), "Bins go out on Tuesday.\n");
    writeFileSync(join(files, "letter.docx"), "PK not really a document");
    try {
      await withChatApp(env, deps, {}, async (page, app, folder) => {
        const sent = chatCalls(page);
        await page.click('button[aria-label="Attach a file or picture"]');
        const pending = await fetch(`${app.base}/__shell/control/pending?wait=10000`, {
          headers: { Authorization: `Bearer ${app.control}` },
        }).then((r) => r.json());
        assertEqual(pending.length, 1, "one dialog");
        assertEqual([pending[0].kind, pending[0].multiple], ["file", true]);
        assertEqual(pending[0].filters.map((f) => f.name), ["Documents and images"]);
        assert(pending[0].filters[0].extensions.includes("txt"), JSON.stringify(pending[0].filters));
        await app.ctl("answer", { id: pending[0].id, answer: [join(files, "notes.txt")] });
        await page.waitForSelector('[data-chip="notes.txt"]');

        await dropOnBox(page, app, [join(files, "letter.docx")]);
        await waitNotice(page, "File not attached. Tovrin cannot read .docx files.");
        await assertSoon(() => page.$$eval("[data-chip]", (els) => els.map((e) => e.getAttribute("data-chip"))), ["notes.txt"]);

        await send(page, "When are bins?");
        await waitDone(page);
        assertEqual(sent[0].messages[0].content, "When are bins?\n\n[Attached file: notes.txt]\nBins go out on Tuesday.");
        await assertSoon(() => page.textContent('[data-role="user"] .bubble'), "When are bins?");
        await assertSoon(() => page.textContent('[data-role="user"] .file-chip'), "notes.txt");
        const asked = engineRequests(folder.record).filter((r) => r.path === "/v1/chat/completions").pop();
        const user = asked.json.messages.filter((m) => m.role === "user").pop();
        assert(JSON.stringify(user.content).includes("Bins go out on Tuesday."), "the engine was given the file's text");
      });
    } finally {
      rmSync(files, { recursive: true, force: true });
    }
  });

  test("backend chat: a picture with a model that cannot see and switching off opens the gate", async (env) => {
    const files = outsideFolder();
    writeFileSync(join(files, "photo.png"), solidPng([220, 40, 40]));
    try {
      await withChatApp(env, deps, {}, async (page, app) => {
        const sent = chatCalls(page);
        // The model that cannot see runs.
        await turnOnChosenModel(page);
        await dropOnBox(page, app, [join(files, "photo.png")]);
        await page.waitForSelector('[data-chip="photo.png"]', { timeout: 10000 });
        await send(page, "What is in this photo?");
        await page.waitForSelector("[data-picture-gate]");
        const gated = assertSoon(async () => (await page.textContent("[data-picture-gate]")).startsWith("This message has a picture. The model in use cannot see pictures."), true);
        await assertStays(() => page.locator('[data-role="user"]').count(), 0, gated, "nothing was sent");
        assertEqual(sent.length, 0, "the chat command was not called");
        await page.click('[data-picture-gate] button:text-is("Remove Picture")');
        await page.waitForFunction(() => !document.querySelector("[data-picture-gate]") && !document.querySelector('[data-chip="photo.png"]'));
        await assertSoon(() => page.inputValue("#message-box"), "What is in this photo?", "the typing stays");
      });
    } finally {
      rmSync(files, { recursive: true, force: true });
    }
  });
}

// ------------------------------------------------------------------ sending to the test engine

/** A fresh folder for picked files outside the system folders. */
export const outsideFolder = () => testFolder("chat-files-");

/** Manual model choice, then Turn On the chosen model and wait for the message box. */
export async function turnOnChosenModel(page) {
  await page.evaluate(async () => {
    const invoke = window.__TOVRIN_INTERNALS__.invoke;
    const s = await invoke("get_settings", {});
    await invoke("save_settings", { new: { ...s, model_mode: "manual", auto_switch: false } });
  });
  await page.click('button:text-is("Turn On") >> nth=0');
  await page.waitForSelector("[data-send]", { timeout: 20000 });
}

/** The stored chats on disk, newest first. */
export function storedChats(home) {
  let names = [];
  try {
    names = readdirSync(chatsFolder(home)).filter((n) => n.endsWith(".json"));
  } catch {
    return [];
  }
  return names.map((n) => JSON.parse(readFileSync(join(chatsFolder(home), n), "utf8"))).sort((a, b) => b.updated_ms - a.updated_ms);
}

function engineRequests(record) {
  return readFileSync(record, "utf8")
    .split("\n")
    .filter((l) => l.trim() !== "")
    .map((l) => JSON.parse(l))
    .filter((l) => l.kind === "request");
}

/**
 * Holds the backend's answer to the page's next `command` (the backend has
 * done its part) until `release()`; `reached` resolves once the answer is held.
 */
export async function holdAnswer(page, command) {
  let reached;
  let release;
  const held = new Promise((done) => (reached = done));
  const gate = new Promise((done) => (release = done));
  await page.route(
    (url) => url.pathname === `/__shell/invoke/${command}`,
    async (route) => {
      const answer = await route.fetch({ timeout: 60000 });
      reached();
      await gate;
      await route.fulfill({ response: answer });
    },
    { times: 1 },
  );
  return { reached: held, release };
}

/** The arguments of every `chat` command the page sends, as it sends them. */
function chatCalls(page) {
  const calls = [];
  page.on("request", (req) => {
    if (new URL(req.url()).pathname === "/__shell/invoke/chat") calls.push(JSON.parse(req.postData()));
  });
  return calls;
}

export async function send(page, text) {
  await page.fill("#message-box", text);
  await page.keyboard.press("Enter");
}

export async function waitDone(page) {
  await page.waitForSelector("[data-send]", { timeout: 20000 });
  await page.waitForFunction(() => !document.querySelector("[data-stop]"), null, { timeout: 20000 });
}

const answerText = (page) => page.$$eval('[data-role="assistant"] .answer-text', (els) => els[els.length - 1].textContent);

/** Waits for a notice whose text is `text` (or, with `prefix`, begins with it); answers its text. */
export async function waitNotice(page, text, prefix = false) {
  const handle = await page.waitForFunction(
    ({ text, prefix }) =>
      [...document.querySelectorAll(".notice-text")].map((n) => n.textContent).find((t) => (prefix ? t.startsWith(text) : t === text)) ?? false,
    { text, prefix },
    { timeout: 20000 },
  );
  return handle.jsonValue();
}

/** Drops `paths` on the message box through the control channel, as the window's drop does. */
export async function dropOnBox(page, app, paths) {
  const box = await page.$eval("#message-box", (el) => {
    const r = el.getBoundingClientRect();
    return { x: r.x + 10, y: r.y + 5 };
  });
  await app.ctl("drop", { paths, position: box });
}

/**
 * Runs `body` against a copy of the application with the test engine beside
 * it, one model file installed and the AI off. Options: `script` (the
 * engine's scripted replies), `env` (more variables), `chats` (stored first).
 */
export async function withChatApp(env, { exe, startApp, ready }, options, body) {
  const folder = engineFolder(exe);
  const extra = { TOVRIN_FAKE_RECORD: folder.record, TOVRIN_FAKE_LOAD_MS: "100", ...(options.env ?? {}) };
  if (options.script) {
    const file = join(folder.root, "script.json");
    writeFileSync(file, JSON.stringify(options.script));
    extra.TOVRIN_FAKE_SCRIPT = file;
  }
  const app = await startApp(
    (home) => {
      mkdirSync(join(home, ...MODELS), { recursive: true });
      writeFileSync(join(home, ...MODELS, "tiny-chat-Q4_K_M.gguf"), "GGUF test model");
      if (options.chats) storeChats(home, options.chats);
    },
    { exe: folder.app, env: extra },
  );
  try {
    const page = await ready(env, app);
    await body(page, app, folder);
    assertEqual(page.problems.filter((p) => p.startsWith("page error")), [], "page errors");
    await page.closeAll();
  } finally {
    await app.stop();
    folder.remove();
  }
}
