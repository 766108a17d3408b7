// The Chat page inside the application: a stubbed internals object answers
// the commands as the backend does and lets the test send its events.

import { act, cleanup, fireEvent, render } from "@testing-library/react";

import { type Handler, householdFiles, installTestBridge, removeTestBridge } from "../lib/testBridge";

vi.setConfig({ testTimeout: 30_000 });

const calls: [string, Record<string, unknown>][] = [];
const handlers = new Map<string, Set<Handler>>();
let answers: Record<string, (args: Record<string, unknown>) => unknown> = {};

function emit(event: string, payload: unknown) {
  for (const h of handlers.get(event) ?? []) h({ event, payload });
}

const baseSettings = {
  server_enabled: false, server_port: 9159, lan_enabled: false, api_key: "k", context_length: 0,
  temperature: 0.7, top_p: 0.9, top_k: 40, min_p: 0.05, repeat_penalty: 1.1, max_tokens: 0,
  system_prompt: "", theme: "dusk", mcp_enabled: false, mcp_auto_approve: false, ask_after_reading: false,
  auto_switch: true, parallel_slots: 1, idle_unload_minutes: 30, last_remote: null,
  engine_key_notice_done: true, check_updates: true, dream_every: "weekly", model_mode: "auto",
};

interface Stored {
  id: string;
  title: string;
  agent_id: string | null;
  updated_ms: number;
  messages: unknown[];
}

let store: Stored[] = [];
let status: Record<string, unknown> = { state: "running", model: "m.gguf", port: 5 };
/** The pending `chat` call, answered by the test. */
let pendingChat: { args: Record<string, unknown>; resolve: (v: unknown) => void; reject: (e: unknown) => void } | null = null;

const reply = (text: string, more: Record<string, unknown> = {}) => ({
  reply: text, reasoning: "", tokens: 3, ms: 1200, first_token_ms: 100, cancelled: false, prompt_tokens: 100, completion_tokens: 3, ...more,
});

beforeEach(() => {
  calls.length = 0;
  handlers.clear();
  pendingChat = null;
  status = { state: "running", model: "m.gguf", port: 5 };
  store = [{ id: "c-old", title: "Older chat", agent_id: null, updated_ms: 5, messages: [{ role: "user", content: "hi" }] }];
  const row = (c: Stored) => ({ id: c.id, title: c.title, agent_id: c.agent_id, updated_ms: c.updated_ms });
  answers = {
    get_settings: () => baseSettings,
    app_info: () => ({ version: "0.1.8", user_name: "Robin", tovrin_dir: "/h/Tovrin", data_dir: "/h/d", os: "x", arch: "x", webview: "x" }),
    engine_status: () => status,
    list_models: () => ["m.gguf", "eyes.gguf"],
    installed_models: () => [
      { file: "m.gguf", size_bytes: 1, vision: false, can_file: true, catalog_id: null, name: null, description: null, unchecked: false, different_file: false },
      { file: "eyes.gguf", size_bytes: 2, vision: true, can_file: true, catalog_id: null, name: "Eyes", description: null, unchecked: false, different_file: false },
    ],
    catalog_entries: () => [],
    auto_status: () => ({ auto_line: "", chat_model: "m.gguf", models: [], stronger: null, room_bytes: 0 }),
    ...householdFiles({ "Household/members.json": JSON.stringify({ members: [] }), "Household/profile.json": JSON.stringify({ done: true }) }),
    list_agents: () => [],
    context_window: () => 8192,
    cancel_chat: () => null,
    set_edit_menu: () => null,
    list_conversations: () => [...store].sort((a, b) => b.updated_ms - a.updated_ms).map(row),
    load_conversation: (a) => {
      const c = store.find((x) => x.id === a.id);
      if (!c) throw "No such file or directory (os error 2)";
      return structuredClone(c);
    },
    save_conversation: (a) => {
      let c = store.find((x) => x.id === a.id);
      if (!c) {
        c = { id: `chat-${store.length + 1}`, title: String(a.title).slice(0, 80), agent_id: (a.agentId as string) ?? null, updated_ms: 0, messages: [] };
        store.push(c);
      } else {
        c.title = String(a.title).slice(0, 80);
      }
      c.updated_ms = Date.now();
      const kept = typeof a.kept === "number" ? c.messages.slice(0, a.kept) : [];
      c.messages = [...kept, ...(a.messages as unknown[])];
      return row(c);
    },
    rename_conversation: (a) => {
      const c = store.find((x) => x.id === a.id)!;
      c.title = String(a.title);
      return row(c);
    },
    delete_conversation: (a) => {
      store = store.filter((x) => x.id !== a.id);
      return null;
    },
    restore_conversation: () => {
      throw "That chat is already back, so nothing was changed.";
    },
    search_conversations: (a) => {
      const hits = store.filter((c) => c.title.toLowerCase().includes(String(a.query).toLowerCase())).map((c) => ({ ...row(c), snippet: "", hits: 1, in_title: true }));
      return { hits, total: hits.length };
    },
    chat: (a) =>
      new Promise((resolve, reject) => {
        pendingChat = { args: a, resolve, reject };
      }),
    engine_start: () => {
      throw "llama-server exited before it was ready\nsecond line";
    },
  };
  installTestBridge(answers, calls, handlers, () => Promise.resolve(["/h/Desktop/a.txt"]));
});

afterEach(removeTestBridge);

const settle = () => act(async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
});

/** `ahead: false` leaves the page's parts to arrive as they do in the window. */
async function start({ ahead = true } = {}) {
  const { App } = await import("../shell/App");
  if (ahead) await (await import("../lib/lazy")).loadEveryPart();
  const notices = await import("../lib/notices");
  notices.resetNoticesForTests();
  await act(async () => {
    render(<App />, { container: document.getElementById("root")! });
  });
  await settle();
  return notices;
}

const box = () => document.querySelector<HTMLTextAreaElement>("#message-box")!;
const sent = (cmd: string) => calls.filter(([c]) => c === cmd).map(([, a]) => a);
const answersShown = () => [...document.querySelectorAll('[data-role="assistant"]')].map((e) => e.textContent ?? "");

async function type(text: string) {
  await act(async () => {
    fireEvent.change(box(), { target: { value: text } });
  });
  await act(async () => {
    fireEvent.keyDown(box(), { key: "Enter" });
  });
  await settle();
}

async function answer(value: unknown, fail = false) {
  const p = pendingChat!;
  pendingChat = null;
  await act(async () => {
    if (fail) p.reject(value);
    else p.resolve(value);
  });
  await settle();
}

it("numbers runs from 1, streams tokens under their steps and saves the answer; a regenerate is run-2", async () => {
  await start();
  await type("What is for dinner?");
  expect(pendingChat!.args).toMatchObject({ run: "run-1", conversation: "new-0", staff: [] });
  expect(pendingChat!.args.messages).toEqual([{ role: "user", content: "What is for dinner?" }]);
  await act(async () => {
    emit("chat-step", { key: "memory", state: "done", text: "Read 2 lines from memory", run: "run-1", staff: null });
    emit("chat-token", { run: "run-1", text: "Soup " });
    emit("chat-token", { run: "run-9", text: "not ours" });
    emit("chat-token", { run: "run-1", text: "tonight." });
    await new Promise((r) => setTimeout(r, 40));
  });
  expect(answersShown()[0]).toContain("Soup tonight.");
  expect(answersShown()[0]).not.toContain("not ours");
  await answer(reply("Soup tonight.", { steps: [{ key: "memory", state: "done", text: "Read 2 lines from memory", run: "run-1", staff: null }] }));
  const saved = sent("save_conversation");
  expect(saved).toHaveLength(1);
  expect(saved[0]).toMatchObject({ id: null, title: "What is for dinner?", agentId: null });
  const stored = (saved[0]!.messages as { role: string; steps?: { key: string; text: string }[]; stats?: unknown }[])[1]!;
  expect(stored.steps!.map((s) => s.text)).toEqual(["Read 2 lines from memory", "Wrote the answer"]);
  expect(document.querySelector("[data-took]")!.textContent).toBe("Took 1 second · M");
  expect(document.querySelector("[data-steps-caption]")!.textContent).toBe("Read 2 lines from memory");
  expect(document.querySelector("[data-chat-row='chat-2']")).not.toBeNull();

  await act(async () => {
    fireEvent.click([...document.querySelectorAll("button")].find((b) => b.textContent === "Ask again")!);
  });
  await settle();
  expect(pendingChat!.args).toMatchObject({ run: "run-2", conversation: "chat-2" });
  await answer(reply("Stew."));
  expect(sent("save_conversation")[1]).toMatchObject({ id: "chat-2" });
});

it("a frame drawn after the reply came leaves the finished answer and its steps as they are", async () => {
  // The context window answers late, so a frame passes while the reply is taken in.
  answers.context_window = () => new Promise((r) => setTimeout(() => r(8192), 60));
  await start();
  await type("What is for dinner?");
  await act(async () => {
    emit("chat-step", { key: "memory", state: "done", text: "Read 2 lines from memory", run: "run-1", staff: null });
    emit("chat-token", { run: "run-1", text: "Soup" });
    await Promise.resolve();
    pendingChat!.resolve(reply("Soup tonight.", { steps: [{ key: "memory", state: "done", text: "Read 2 lines from memory", run: "run-1", staff: null }] }));
    await new Promise((r) => setTimeout(r, 120));
  });
  await settle();
  expect(answersShown()[0]).toContain("Soup tonight.");
  await act(async () => {
    fireEvent.click(document.querySelector("[data-steps-caption]")!.closest("button")!);
  });
  const write = document.querySelector('[data-step="write"]')!;
  expect(write.getAttribute("data-state")).toBe("done");
  expect(write.textContent).toContain("Wrote the answer");
});

it("keeps a rename when the next reply is saved, the list read once at start and each saved row put in", async () => {
  await start();
  await type("First");
  await answer(reply("One."));
  await act(async () => {
    fireEvent.click([...document.querySelectorAll("button")].find((b) => b.textContent === "Rename")!);
  });
  await settle();
  const field = document.querySelector<HTMLInputElement>('[role="dialog"] input')!;
  expect(field.value).toBe("First");
  await act(async () => {
    fireEvent.change(field, { target: { value: "  Our dinner plans " } });
  });
  await act(async () => {
    fireEvent.click([...document.querySelectorAll('[role="dialog"] button')].find((b) => b.textContent === "Rename")!);
  });
  await settle();
  expect(sent("rename_conversation")).toEqual([{ id: "chat-2", title: "Our dinner plans" }]);
  expect(document.querySelector("[data-chat-title]")!.textContent).toBe("Our dinner plans");
  await type("Second");
  await answer(reply("Two."));
  // The second turn's save sends only its two messages after the two saved.
  expect(sent("save_conversation").at(-1)).toMatchObject({ id: "chat-2", title: "Our dinner plans", kept: 2 });
  expect((sent("save_conversation").at(-1)!.messages as { content: string }[]).map((m) => m.content)).toEqual(["Second", "Two."]);
  expect(store.find((c) => c.id === "chat-2")!.messages).toHaveLength(4);
  expect(sent("list_conversations")).toHaveLength(1);
  const titles = [...document.querySelectorAll("[data-chat-list] .chat-title")].map((e) => e.textContent);
  expect(titles).toEqual(["Our dinner plans", "Older chat"]);
});

it("a reply in an opened chat sends only the messages after those the chat holds", async () => {
  await start();
  await act(async () => {
    fireEvent.click(document.querySelector("[data-chat-row='c-old'] .chat-open")!);
  });
  await settle();
  await type("More");
  await answer(reply("Sure."));
  expect(sent("save_conversation").at(-1)).toMatchObject({ id: "c-old", kept: 1 });
  expect(store.find((c) => c.id === "c-old")!.messages.map((m) => (m as { content: string }).content)).toEqual(["hi", "More", "Sure."]);
});

it("Stop ends running steps with stopped; a failed call gives the failure with steps that did not finish", async () => {
  await start();
  await type("Tell me a story");
  await act(async () => {
    emit("chat-token", { run: "run-1", text: "Once" });
    await new Promise((r) => setTimeout(r, 40));
  });
  await act(async () => {
    fireEvent.click(document.querySelector("[data-stop]")!);
  });
  expect(sent("cancel_chat")).toHaveLength(1);
  await answer(reply("Once", { cancelled: true }));
  expect(document.querySelector("[data-took]")!.textContent).toBe("Took 1 second · M · stopped");
  const stored = (sent("save_conversation")[0]!.messages as { steps?: { text: string }[] }[])[1]!;
  expect(stored.steps!.map((s) => s.text)).toEqual(["Writing the answer · stopped"]);

  await type("Again");
  await act(async () => {
    emit("chat-token", { run: "run-2", text: "Part" });
    await new Promise((r) => setTimeout(r, 40));
  });
  await answer("The AI stopped answering.", true);
  expect(document.querySelector("[data-reply-failed]")!.textContent).toBe("The reply failed. The AI stopped answering.");
  const failed = [...document.querySelectorAll('[data-role="assistant"]')].at(-1)!;
  await act(async () => {
    fireEvent.click(failed.querySelector("[data-steps-caption]")!);
  });
  expect(failed.querySelector("[data-step='write']")!.textContent).toContain("Writing the answer · did not finish");
  // The words that arrived stay, on the screen and in the saved chat, marked failed.
  expect(failed.querySelector(".answer-text")!.textContent).toBe("Part");
  // The second save sends what follows the two messages saved.
  expect(sent("save_conversation")[1]).toMatchObject({ kept: 2 });
  const cut = store.find((c) => c.id === sent("save_conversation")[1]!.id)!.messages as { role: string; content: string; error?: boolean; failure?: string }[];
  expect(cut.map((m) => [m.role, m.content])).toEqual([["user", "Tell me a story"], ["assistant", "Once"], ["user", "Again"], ["assistant", "Part"]]);
  expect(cut[3]).toMatchObject({ error: true, failure: "The reply failed. The AI stopped answering." });
});

it("says the AI did not start with the first line of the reason and gives the message back", async () => {
  status = { state: "stopped" };
  const notices = await start();
  await type("Hello?");
  expect(sent("engine_start")).toEqual([{ modelFile: "m.gguf" }]);
  expect(pendingChat).toBeNull();
  expect(box().value).toBe("Hello?");
  expect(notices.noticeSnapshot().showing.map((n) => n.text)).toContain(
    "The AI did not start. llama-server exited before it was ready Your message is still in the box.",
  );
  expect(answersShown()).toEqual([]);
  expect(document.querySelectorAll('[data-role="user"]')).toHaveLength(0);
});

it("opening another chat mid-stream saves the reply to the first chat and leaves the second alone", async () => {
  await start();
  await type("Long question");
  await act(async () => {
    emit("chat-token", { run: "run-1", text: "Partial" });
  });
  await act(async () => {
    fireEvent.click(document.querySelector("[data-chat-row='c-old'] .chat-open")!);
  });
  await settle();
  expect(document.querySelector("[data-chat-title]")!.textContent).toBe("Older chat");
  await act(async () => {
    emit("chat-token", { run: "run-1", text: " more" });
    await new Promise((r) => setTimeout(r, 40));
  });
  expect(answersShown()).toEqual([]);
  expect(document.querySelector("[data-other-chat]")!.textContent).toContain("Tovrin is answering in another chat. You can send when it is done.");
  await answer(reply("Partial more"));
  expect(sent("save_conversation")).toEqual([
    expect.objectContaining({ id: null, title: "Long question", messages: [expect.objectContaining({ role: "user" }), expect.objectContaining({ content: "Partial more" })] }),
  ]);
  expect(answersShown()).toEqual([]);
  expect(document.querySelector("[data-chat-title]")!.textContent).toBe("Older chat");
});

it("deletes with Undo in the notice and the Edit menu, and says when the chat could not be brought back", async () => {
  const notices = await start();
  await act(async () => {
    fireEvent.click(document.querySelector("[data-chat-row='c-old'] .chat-delete")!);
  });
  await settle();
  expect(sent("delete_conversation")).toEqual([{ id: "c-old" }]);
  const undo = await import("../lib/undo");
  expect(undo.appUndoName()).toBe("Delete Chat");
  const shown = notices.noticeSnapshot().showing.find((n) => n.text === "Deleted “Older chat”.")!;
  await act(async () => notices.pressNoticeAction(shown.id));
  await settle();
  expect(sent("restore_conversation")[0]).toMatchObject({ conversation: { id: "c-old", title: "Older chat" } });
  expect(notices.noticeSnapshot().showing.map((n) => n.text)).toContain("Chat not brought back. That chat is already back, so nothing was changed.");
});

it("searches 150 ms after the last change and ignores stale answers", async () => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  try {
    await start();
    const input = document.querySelector<HTMLInputElement>(".chat-search")!;
    for (const q of ["o", "ol", "old"]) {
      await act(async () => {
        fireEvent.change(input, { target: { value: q } });
        vi.advanceTimersByTime(50);
      });
    }
    expect(sent("search_conversations")).toEqual([]);
    await act(async () => {
      vi.advanceTimersByTime(150);
    });
    await settle();
    expect(sent("search_conversations")).toEqual([{ query: "old" }]);
    expect(document.querySelector("[data-chat-search] .group-heading")!.textContent).toBe("1 found");
    // The answer drawn asks for nothing more.
    await act(async () => {
      vi.advanceTimersByTime(500);
    });
    await settle();
    expect(sent("search_conversations")).toHaveLength(1);
  } finally {
    vi.useRealTimers();
  }
});

it("the first page of hits asks for no more until the list is scrolled near its end", async () => {
  answers.search_conversations = (a) => {
    const offset = Number(a.offset ?? 0);
    const hits = Array.from({ length: 50 }, (_, i) => ({ id: `h-${offset + i}`, title: `Hit ${offset + i}`, agent_id: null, updated_ms: 1, snippet: "a boiler note", hits: 1, in_title: false }));
    return { hits, total: 10_000 };
  };
  await start();
  fireEvent.change(document.querySelector<HTMLInputElement>(".chat-search")!, { target: { value: "boiler" } });
  await vi.waitFor(() => expect(document.querySelector("[data-chat-search] .group-heading")!.textContent).toBe("10000 found"));
  await settle();
  expect(sent("search_conversations")).toEqual([{ query: "boiler" }]);
});

it("attaches a file from the dialog into the payload, and gates a picture for a model that cannot see", async () => {
  answers.read_attachment = (a) =>
    String(a.path).endsWith(".png")
      ? { name: "p.png", kind: "image", text: "", data_url: "data:image/png;base64,AA", truncated: false, chars: 0 }
      : { name: "a.txt", kind: "text", text: "alpha", data_url: null, truncated: false, chars: 5 };
  answers.get_settings = () => ({ ...baseSettings, model_mode: "manual", auto_switch: false });
  await start();
  await act(async () => {
    fireEvent.click(document.querySelector("[aria-label='Attach a file or picture']")!);
  });
  await settle();
  expect(document.querySelector("[data-chip='a.txt']")).not.toBeNull();
  await type("Read this");
  expect(pendingChat!.args.messages).toEqual([{ role: "user", content: "Read this\n\n[Attached file: a.txt]\nalpha" }]);
  await answer(reply("Read."));

  window.__TOVRIN_INTERNALS__!.openFileDialog = () => Promise.resolve(["/h/p.png"]);
  await act(async () => {
    fireEvent.click(document.querySelector("[aria-label='Attach a file or picture']")!);
  });
  await settle();
  await act(async () => {
    fireEvent.click(document.querySelector("[data-send]")!);
  });
  await settle();
  expect(pendingChat).toBeNull();
  expect(document.querySelector("[data-picture-gate]")!.textContent).toContain(
    "This message has a picture. The model in use cannot see pictures.Eyes can see them. Turn on Switch models automatically in Workshop > Engine.",
  );
});

it("deleting the chat being answered stops the reply, opens an empty chat and does not save it again", async () => {
  await start();
  await type("Keep this one");
  await answer(reply("Kept."));
  await type("And another");
  expect(pendingChat!.args).toMatchObject({ run: "run-2", conversation: "chat-2" });
  // The reply comes back while the delete is still under way.
  let releaseDelete = () => {};
  answers.delete_conversation = (a) =>
    new Promise((done) => {
      releaseDelete = () => {
        store = store.filter((x) => x.id !== a.id);
        done(null);
      };
    });
  await act(async () => {
    fireEvent.click(document.querySelector("[data-chat-row='chat-2'] .chat-delete")!);
  });
  await settle();
  expect(sent("cancel_chat")).toHaveLength(1);
  expect(document.querySelector("[data-chat-title]")!.textContent).toBe("New chat");
  expect(answersShown()).toEqual([]);
  await answer(reply("And", { cancelled: true }));
  await act(async () => releaseDelete());
  await settle();
  expect(sent("save_conversation")).toHaveLength(1);
  expect(store.some((c) => c.id === "chat-2")).toBe(false);
});

it("shows the running model's chooser under the composer, with the other installed model to switch to", async () => {
  await start();
  const chooser = document.querySelector(".chat-footer [data-model-chooser] button")!;
  expect(chooser.textContent).toBe("M ▾");
  await act(async () => {
    fireEvent.click(chooser);
  });
  expect([...document.querySelectorAll(".chooser-menu [data-model-item]")].map((e) => e.getAttribute("data-model-item"))).toEqual(["eyes.gguf"]);
});

it("puts the draft staff member card under an answer that holds a draft block, and none under other answers", async () => {
  answers.draft_agent = () => ({ id: "draft", name: "Plant Keeper", description: "Keeps the plants watered.", folders: ["~/Tovrin/Plants"] });
  await start();
  await type("Plain question");
  await answer(reply("Plain answer."));
  expect(document.querySelector("[data-draft-card]")).toBeNull();
  const md = "---\nname: Plant Keeper\ndescription: Keeps the plants watered.\nfolders:\n  - ~/Tovrin/Plants\n---\nWater them.";
  await type("Make me a plant keeper");
  await answer(reply("Here is a draft.\n\n```tovrin-agent\n" + md + "\n```"));
  expect(sent("draft_agent")).toEqual([{ agentMd: md }]);
  const card = document.querySelector("[data-draft-card]")!;
  expect(card.closest('[data-role="assistant"]')).not.toBeNull();
  expect(card.textContent).toContain("Plant Keeper Draft staff member");
  expect(card.textContent).toContain("reads Plants");
});

it("says where an exported chat went when it could not be shown, and that it was not exported when the export failed", async () => {
  const notShown =
    "Chat exported to ~/Tovrin/Exports/Older chat (c-old).md, but this computer could not show it. " +
    "Tovrin could not open /h/Tovrin/Exports: xdg-open: no method available for opening '/h/Tovrin/Exports'";
  const path = "/h/Tovrin/Exports/Older chat (c-old).md";
  const failing = (failure: string) => () => {
    throw failure;
  };
  const cases = [
    { answer: () => ({ path, not_shown: notShown }), notice: notShown },
    { answer: failing("No such file or directory (os error 2)"), notice: "Chat not exported. No such file or directory (os error 2)" },
    // A failure is one whatever its words.
    { answer: failing("Chat exported to nowhere"), notice: "Chat not exported. Chat exported to nowhere" },
  ];
  for (const c of cases) {
    answers.export_conversation = c.answer;
    const notices = await start();
    await act(async () => {
      fireEvent.click(document.querySelector("[data-chat-row='c-old'] .chat-open")!);
    });
    await settle();
    await act(async () => {
      fireEvent.click([...document.querySelectorAll("button")].find((b) => b.textContent === "Export")!);
    });
    await settle();
    expect(sent("export_conversation")).toEqual([{ id: "c-old" }]);
    expect(notices.noticeSnapshot().showing.map((n) => n.text)).toContain(c.notice);
    calls.length = 0;
  }
});

it("Put It Back reads the failure's kind: put back before is done, a copy gone says so, any other failure asks to try again", async () => {
  const tool = { id: "t1", server: "files", tool: "write_file", ok: true, result: "wrote", arguments: { path: "a.md" }, put_back: "k1" };
  store[0]!.messages = [{ role: "user", content: "fix a.md" }, { role: "assistant", content: "Done.", tools: [tool] }];
  const cases = [
    { failure: { message: "That was seen to.", kind: "already_put_back" }, step: /^Put back what /, note: null },
    { failure: { message: "Nothing kept.", kind: "copy_gone" }, step: /^Could not put back/, note: "The old copy is no longer there." },
    // The words alone decide nothing.
    { failure: "Already put back.", step: /^Could not put back/, note: "Tovrin could not save a file. Try Put It Back again." },
  ];
  for (const c of cases) {
    answers.tool_put_back = () => {
      throw c.failure;
    };
    await start();
    await act(async () => {
      fireEvent.click(document.querySelector("[data-chat-row='c-old'] .chat-open")!);
    });
    await settle();
    await act(async () => {
      fireEvent.click(document.querySelector(".steps-caption")!);
    });
    await act(async () => {
      fireEvent.click([...document.querySelectorAll("button")].find((b) => b.textContent === "Put It Back")!);
    });
    await settle();
    expect(sent("tool_put_back")).toEqual([{ key: "k1" }]);
    const line = document.querySelector("[data-step='tool:t1']")!;
    expect(line.querySelector(".step-text")!.textContent).toMatch(c.step);
    expect(line.querySelector(".step-tool > .step-detail")?.textContent ?? null).toBe(c.note);
    cleanup();
    calls.length = 0;
  }
});

it("approval cards that come before the chat's actions have arrived wait for them, in arrival order", async () => {
  await start({ ahead: false });
  await act(async () => {
    emit("tool-request", { id: "a", server: "files", tool: "read", arguments: { path: "x" }, run: "r-1" });
    emit("tool-request", { id: "b", server: "files", tool: "write", arguments: { path: "y" }, run: "r-1" });
    emit("tool-result", { id: "a", server: "files", tool: "read", ok: true, result: "", run: "r-1" });
  });
  const cards = () => [...document.querySelectorAll("[data-tool-card]")].map((e) => e.getAttribute("data-tool-card"));
  await vi.waitFor(() => expect(cards()).toEqual(["b"]), { timeout: 10_000 });
});

it("the copy key takes the last reply once there is one, and leaves the key alone before", async () => {
  const copied: string[] = [];
  Object.defineProperty(navigator, "clipboard", { value: { writeText: async (t: string) => void copied.push(t) }, configurable: true });
  await start();
  // fireEvent answers false when the page took the key.
  const copyKey = () => fireEvent.keyDown(window, { key: "C", ctrlKey: true, shiftKey: true });
  expect(copyKey()).toBe(true);
  await type("What is for dinner?");
  await answer(reply("Soup tonight."));
  let taken = true;
  await act(async () => {
    taken = !copyKey();
  });
  await settle();
  expect(taken).toBe(true);
  expect(copied).toEqual(["Soup tonight."]);
});
