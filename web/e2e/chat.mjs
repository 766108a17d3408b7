// End-to-end cases of the Chat page in the browser preview: sending and
// streaming, stop, failures, quick replies, opening another chat mid-stream,
// the chat list with delete and Undo, search, rename, attachments by drop,
// switching to a model that can see, and the crisis card.

import { assert, assertEqual, assertGone, assertSoon, assertStays, drawn, openPage, record, test, whenDrawn } from "./harness.mjs";

async function ready(env, path = "/") {
  const page = await openPage(env.browser, env.url + path);
  await page.waitForSelector("[data-main]");
  await page.waitForFunction(() => !document.querySelector("[data-splash]"), null, { timeout: 15000 });
  await page.click('[data-setup="welcome"] button:text-is("Skip setup")');
  await page.waitForFunction(() => !document.querySelector("[data-setup]"));
  return page;
}

const lastAnswer = (page) =>
  page.$$eval('[data-role="assistant"]', (els) => (els.length ? els[els.length - 1].textContent : null));
const chatTitles = (page) => page.$$eval("[data-chat-row] .chat-title", (els) => els.map((e) => e.textContent));
const noticeTexts = (page) => page.$$eval(".notice-text", (els) => els.map((e) => e.textContent));

async function send(page, text) {
  await page.fill("#message-box", text);
  await page.keyboard.press("Enter");
}

async function waitDone(page) {
  await page.waitForSelector("[data-send]", { timeout: 10000 });
  await page.waitForFunction(() => !document.querySelector("[data-stop]"));
}

test("chat: a send streams under its steps, is saved and listed; the first run is run-1 and Ask again run-2", async (env) => {
  const page = await ready(env);
  const before = (await chatTitles(page)).length;
  const stop = await record(page, () => Boolean(document.querySelector("[data-stop]")));
  await send(page, "Hello there");
  // The send is under way only once Stop has shown (a slow start fetches the send rules first):
  // waiting for Send alone could pass before it began.
  await assertSoon(async () => (await stop()).includes(true), true, "Stop showed while the reply streamed");
  await waitDone(page);
  await assertSoon(async () => (await lastAnswer(page)).includes("This is the browser preview."), true, "the demo answer arrived");
  await assertSoon(async () => (await page.textContent("[data-took]")).startsWith("Took 1 second"), true, "the duration line");
  const titles = await chatTitles(page);
  assertEqual(titles.length, before + 1, "the chat is listed");
  assertEqual(titles[0], "Hello there");
  await assertSoon(() => page.textContent("[data-chat-title]"), "Hello there");
  await page.click('button:text-is("Ask again")');
  await waitDone(page);
  assertEqual((await chatTitles(page)).length, before + 1, "the regenerate saves to the same chat");
  await assertSoon(() => page.locator('[data-role="assistant"]').count(), 1, "Ask again replaces the answer");
  assertEqual(page.problems, []);
  await page.closeAll();
});

test("chat: Stop ends the answer with stopped; a failure says so and Try again answers", async (env) => {
  const page = await ready(env);
  // The preview's long reply streams for a fraction of a second, and a busy machine can
  // draw all of it at once: Stop is pressed in the page on the change that shows it, so
  // the reply cannot end first.
  const stopped = await whenDrawn(page, () => {
    const stop = document.querySelector("[data-stop]");
    if (!stop) return false;
    stop.click();
    return true;
  });
  await send(page, "Give me a long reply please");
  await stopped();
  await waitDone(page);
  await assertSoon(async () => (await page.textContent("[data-took]")).endsWith(" · stopped"), true, "the stopped duration line");
  await send(page, "This should fail once");
  await page.waitForSelector("[data-reply-failed]");
  await assertSoon(() => page.textContent("[data-reply-failed]"), "The reply failed. The AI stopped answering.");
  const failed = () => page.locator("[data-reply-failed]").count();
  await assertGone(failed, 0, async () => {
    await page.click('button:text-is("Try again")');
    await waitDone(page);
  }, "the failed reply is gone");
  await assertSoon(async () => (await lastAnswer(page)).includes("This is the browser preview."), true, "the retry answered");
  await page.closeAll();
});

test("chat: quick replies under an app line, none under an answer of the AI", async (env) => {
  const page = await ready(env);
  await send(page, "Turn off the light");
  await waitDone(page);
  await assertSoon(() => page.$$eval("[data-quick-replies] .chip", (els) => els.map((e) => e.textContent)), ["Kitchen Light", "Hall Light"]);
  await send(page, "Is the garage open?");
  await waitDone(page);
  await assertSoon(() => page.$$eval("[data-quick-replies] .chip", (els) => els.map((e) => e.textContent)), ["Yes", "No"]);
  await page.click('[data-quick-replies] .chip:text-is("Yes")');
  await waitDone(page);
  await assertSoon(async () => (await lastAnswer(page)).includes("The garage door is closed."), true, "the chip sent its text");
  await send(page, "hello");
  await waitDone(page);
  await assertStays(() => page.locator("[data-quick-replies]").count(), 0, drawn(page), "an answer of the AI shows no chips");
  await page.closeAll();
});

test("chat: opening another chat mid-stream saves the reply to the first and leaves the second alone", async (env) => {
  const page = await ready(env);
  // The other chat is opened in the page on the change that shows Stop, while the reply runs.
  const opened = await whenDrawn(page, () => {
    if (!document.querySelector("[data-stop]")) return false;
    document.querySelector('[data-chat-row="c3"] .chat-open').click();
    return true;
  });
  await send(page, "Give me a long reply");
  await opened();
  await page.waitForFunction(() => document.querySelector("[data-chat-title]")?.textContent === "Planning the garden beds");
  // Its messages are drawn once their script has come.
  await assertSoon(() => page.locator('[data-role="assistant"]').count(), 20, "the garden chat's answers");
  // The demo reply is short: wait for it to end, whether or not the "answering in" line was seen.
  await page.waitForFunction(() => !document.querySelector("[data-other-chat]"), null, { timeout: 10000 });
  await assertSoon(() => page.locator('[data-role="assistant"]').count(), 20, "the second chat was not touched");
  const titles = await chatTitles(page);
  assertEqual(titles[0], "Give me a long reply", "the first chat was saved and listed first");
  await page.click('[data-chat-row] .chat-open >> nth=0');
  await page.waitForFunction(() => document.querySelector('[data-role="assistant"]')?.textContent?.includes("end of the long reply"));
  await page.closeAll();
});

test("chat: delete, Undo, then a second Undo fails; search waits and says when nothing matches", async (env) => {
  const page = await ready(env);
  await page.click('[data-chat-row="c2"] .chat-delete');
  await page.waitForFunction(() => !document.querySelector('[data-chat-row="c2"]'));
  await assertSoon(async () => (await noticeTexts(page)).includes("Deleted “When is bin day?”."), true, "the delete notice");
  await page.click('.notice-action:text-is("Undo")');
  await page.waitForSelector('[data-chat-row="c2"]');
  // The Edit menu's Undo still holds the deletion in the preview's own undo keys? It was used; a second restore is refused.
  const second = await page.evaluate(async () => {
    try {
      await window.__tovrinPreview.call("restore_conversation", { conversation: { id: "c2", title: "x", agent_id: null, updated_ms: 1, messages: [] } });
      return "restored";
    } catch (err) {
      return String(err.message);
    }
  });
  assertEqual(second, "a chat with that id is already there");
  await page.fill(".chat-search", "garden");
  await page.waitForSelector("[data-chat-search]");
  await page.waitForFunction(() => document.querySelector("[data-chat-search] .group-heading")?.textContent === "1 found");
  await page.fill(".chat-search", "zebra  ");
  await page.waitForFunction(() => document.querySelector(".chat-none")?.textContent === "Nothing matches “zebra”.");
  await page.press(".chat-search", "Escape");
  await page.waitForSelector("[data-chat-list]");
  await page.closeAll();
});

test("chat: a rename is kept after the next reply", async (env) => {
  const page = await ready(env);
  await send(page, "First question");
  await waitDone(page);
  await page.click('button:text-is("Rename")');
  await page.fill('[role="dialog"] input', "Renamed chat");
  await page.click('[role="dialog"] button:text-is("Rename")');
  await page.waitForFunction(() => document.querySelector("[data-chat-title]")?.textContent === "Renamed chat");
  await send(page, "Second question");
  await waitDone(page);
  assertEqual((await chatTitles(page))[0], "Renamed chat");
  await page.closeAll();
});

test("chat: a dropped file becomes a chip and reaches the payload; a .docx is refused", async (env) => {
  const page = await ready(env);
  const drop = (paths) =>
    page.evaluate((p) => {
      const box = document.querySelector("#message-box").getBoundingClientRect();
      window.__tovrinPreview.emit("tovrin://drag-drop", { paths: p, position: { x: box.x + 10, y: box.y + 5 } });
    }, paths);
  await drop(["/Users/you/Desktop/notes.txt"]);
  await page.waitForSelector('[data-chip="notes.txt"]');
  await drop(["/Users/you/Desktop/letter.docx"]);
  await page.waitForFunction(() => [...document.querySelectorAll(".notice-text")].some((n) => n.textContent === "File not attached. Tovrin cannot read .docx files."));
  await page.click("[data-send]");
  await waitDone(page);
  await assertSoon(() => page.textContent('[data-role="user"] .bubble'), "(notes.txt)");
  await assertSoon(() => page.textContent('[data-role="user"] .file-chip'), "notes.txt");
  await page.closeAll();
});

test("chat: a picture sent while a model that cannot see runs switches to the seeing model, then back", async (env) => {
  const page = await ready(env, "/?mockTinyTools=1");
  const model = () => page.evaluate(async () => (await window.__tovrinPreview.call("engine_status")).model);
  await assertSoon(() => model(), "Llama-3.2-1B-Instruct-Q4_K_M.gguf");
  await page.evaluate(() => {
    const box = document.querySelector("#message-box").getBoundingClientRect();
    window.__tovrinPreview.emit("tovrin://drag-drop", { paths: ["/Users/you/photo.jpg"], position: { x: box.x + 10, y: box.y + 5 } });
  });
  await page.waitForSelector('[data-chip="photo.jpg"]');
  await page.click("[data-send]");
  await waitDone(page);
  await assertSoon(() => model(), "gemma-3-4b-it-Q4_K_M.gguf", "the seeing model answered the picture");
  await assertSoon(() => page.getAttribute('[data-role="user"] img.thumb', "alt"), "photo.jpg");
  await send(page, "And now without a picture");
  await waitDone(page);
  await assertSoon(() => model(), "Qwen3-4B-Instruct-2507-Q4_K_M.gguf", "the chat went back to the automatic choice");
  await page.closeAll();
});

test("chat: a picture with a model that cannot see and switching off opens the gate; Remove Picture closes it", async (env) => {
  const page = await ready(env);
  await page.evaluate(async () => {
    const p = window.__tovrinPreview;
    const s = await p.call("get_settings");
    await p.call("save_settings", { new: { ...s, model_mode: "manual", auto_switch: false } });
    const box = document.querySelector("#message-box").getBoundingClientRect();
    p.emit("tovrin://drag-drop", { paths: ["/Users/you/photo.jpg"], position: { x: box.x + 10, y: box.y + 5 } });
  });
  await page.waitForSelector('[data-chip="photo.jpg"]');
  await page.click("[data-send]");
  await page.waitForSelector("[data-picture-gate]");
  const gated = assertSoon(async () => (await page.textContent("[data-picture-gate]")).startsWith("This message has a picture. The model in use cannot see pictures."), true);
  await assertStays(() => page.locator('[data-role="user"]').count(), 0, gated, "nothing was sent");
  await page.click('[data-picture-gate] button:text-is("Remove Picture")');
  await page.waitForFunction(() => !document.querySelector("[data-picture-gate]") && !document.querySelector('[data-chip="photo.jpg"]'));
  await page.closeAll();
});

test("chat: the crisis card shows above the reply and closes", async (env) => {
  const page = await ready(env);
  await send(page, "I feel hopeless lately");
  await page.waitForSelector("[data-crisis-card]");
  await waitDone(page);
  await assertSoon(async () => (await page.textContent("[data-crisis-card]")).includes("988 Suicide & Crisis Lifeline"), true);
  await page.click('[data-crisis-card] button:text-is("Close")');
  await page.waitForFunction(() => !document.querySelector("[data-crisis-card]"));
  await page.closeAll();
});

test("chat: a long chat scrolled up shows nothing under the message box", async (env) => {
  const page = await ready(env);
  await page.click('[data-chat-row="c3"] .chat-open');
  await page.waitForSelector('[data-role="assistant"]');
  // The chat opens at its end; then the household scrolls up, so its middle lies under the message box.
  const fromEnd = () => page.$eval(".main-scroll", (el) => Math.round(el.scrollHeight - el.clientHeight - el.scrollTop));
  // At its end once the whole chat is drawn: longer than the screen by far.
  const long = () => page.$eval(".main-scroll", (el) => el.scrollHeight > el.clientHeight + 900);
  await assertSoon(async () => [await fromEnd(), await long()], [0, true], "the chat opens at its end");
  await page.mouse.move(600, 300);
  await page.mouse.wheel(0, -900);
  await assertSoon(async () => (await fromEnd()) >= 900, true, "scrolled up");
  const band = await page.evaluate(() => {
    const box = document.querySelector("[data-message-box]").getBoundingClientRect();
    const main = document.querySelector(".main-scroll").getBoundingClientRect();
    return { x: box.left, y: box.bottom, width: box.width, height: main.bottom - box.bottom - 2 };
  });
  assert(band.height > 10, `a band under the message box: ${JSON.stringify(band)}`);
  const shot = () => page.screenshot({ clip: band, animations: "disabled" });
  const drawn = await shot();
  await page.addStyleTag({ content: "[data-role] { visibility: hidden !important; }" });
  assert(drawn.equals(await shot()), "the chat's text shows under the message box");
  await page.closeAll();
});
