// The Console inside the application: a stubbed internals object answers
// the commands as the backend does and lets the test send its events.

import { act, fireEvent, render } from "@testing-library/react";

import { type Handler, householdFiles, installTestBridge, removeTestBridge } from "../lib/testBridge";

// The first case imports the whole page, which takes long on a busy machine.
vi.setConfig({ testTimeout: 60_000 });

const calls: [string, Record<string, unknown>][] = [];
const handlers = new Map<string, Set<Handler>>();
let answers: Record<string, (args: Record<string, unknown>) => unknown> = {};
let pending: { args: Record<string, unknown>; resolve: (v: unknown) => void; reject: (e: unknown) => void } | null = null;
let settings: Record<string, unknown> = {};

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

const reply = (text: string, more: Record<string, unknown> = {}) => ({
  reply: text, reasoning: "", tokens: 3, ms: 1600, first_token_ms: 100, cancelled: false, prompt_tokens: 10, completion_tokens: 3,
  tools: [], steps: [], cut_files: [], cut_chars: null, source: null, asked_staff: null, remember_id: null,
  read_calendar: false, read_untrusted: false, ...more,
});

beforeEach(() => {
  calls.length = 0;
  handlers.clear();
  pending = null;
  settings = { ...baseSettings };
  answers = {
    get_settings: () => settings,
    app_info: () => ({ version: "0.1.8", user_name: "Robin", tovrin_dir: "/h/Tovrin", data_dir: "/h/d", os: "x", arch: "x", webview: "x" }),
    engine_status: () => ({ state: "running", model: "m.gguf", port: 5 }),
    list_models: () => ["m.gguf"],
    installed_models: () => [
      { file: "m.gguf", size_bytes: 1, vision: false, can_file: true, catalog_id: null, name: "Tiny Chat", description: null, unchecked: false, different_file: false },
    ],
    catalog_entries: () => [],
    auto_status: () => ({ auto_line: "", chat_model: "m.gguf", models: [], stronger: null, room_bytes: 0 }),
    ...householdFiles({ "Household/members.json": JSON.stringify({ members: [] }), "Household/profile.json": JSON.stringify({ done: true }) }),
    tovrin_write_text: (a) => `/h/Tovrin/${String(a.rel)}`,
    list_agents: () => [],
    list_conversations: () => [],
    cancel_chat: () => null,
    set_edit_menu: () => null,
    console_tools: () => [{ type: "function", function: { name: "files__read_file" } }],
    chat_raw: (a) =>
      new Promise((resolve, reject) => {
        pending = { args: a, resolve, reject };
      }),
  };
  installTestBridge(answers, calls, handlers, () => Promise.resolve(null));
});

afterEach(() => {
  removeTestBridge();
  vi.useRealTimers();
});

const settle = () =>
  act(async () => {
    for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
  });

const q = <T extends Element = HTMLElement>(sel: string) => document.querySelector<T>(sel);
const sent = (cmd: string) => calls.filter(([c]) => c === cmd).map(([, a]) => a);
const box = () => q<HTMLTextAreaElement>("#console-prompt")!;
const replies = () => [...document.querySelectorAll("[data-console-entry]")].map((e) => e.querySelector("[data-console-reply]")!.textContent);

async function openConsole() {
  const { App } = await import("../shell/App");
  await (await import("../lib/lazy")).loadEveryPart();
  const notices = await import("../lib/notices");
  const undo = await import("../lib/undo");
  notices.resetNoticesForTests();
  await act(async () => {
    render(<App />, { container: q("#root")! });
  });
  await settle();
  await act(async () => fireEvent.click(q('[data-page-tab="workshop"]')!));
  await act(async () => fireEvent.click(q('.sidebar [data-section="console"]')!));
  await settle();
  return { notices, undo };
}

async function runPrompt(text: string) {
  await act(async () => fireEvent.change(box(), { target: { value: text } }));
  await act(async () => fireEvent.keyDown(box(), { key: "Enter", ctrlKey: true }));
  await settle();
}

async function answer(value: unknown, fail = false) {
  const p = pending!;
  pending = null;
  await act(async () => (fail ? p.reject(value) : p.resolve(value)));
  await settle();
}

it("streams only run-less text, keeps what came when stopped, and shows the stats", async () => {
  await openConsole();
  expect(q("[data-console-transcript]")!.textContent).toContain("Only what you write goes to the AI");
  expect(q('[data-console-status] button')!.textContent).toBe("Tools off");
  await runPrompt("  Tell me a story  ");
  expect(pending!.args).toEqual({ messages: [{ role: "user", content: "Tell me a story" }] });
  expect(box().value).toBe("");
  expect(box().disabled).toBe(true);
  expect(replies()).toEqual(["…"]);
  await act(async () => {
    emit("chat-token", { run: null, text: "Once " });
    emit("chat-token", { run: "run-3", text: "not ours " });
    emit("chat-reasoning", { text: "thinking about it" });
    emit("chat-token", { run: null, text: "upon" });
    emit("tool-result", { id: "t1", server: "files", tool: "read_file", ok: true, result: "page one", run: null });
    emit("tool-result", { id: "t2", server: "files", tool: "read_file", ok: true, result: "other run", run: "run-3" });
  });
  expect(replies()).toEqual(["Once upon"]);
  expect([...document.querySelectorAll("[data-console-tool] summary")].map((s) => s.textContent)).toEqual(["Used files/read_file"]);
  await act(async () => fireEvent.click(q("[data-console-stop]")!));
  expect(sent("cancel_chat")).toHaveLength(1);
  await answer(reply("Once upon", { cancelled: true, reasoning: "thinking about it" }));
  expect(replies()).toEqual(["Once upon"]);
  expect(q("[data-console-stats]")!.textContent).toBe("Took 2 seconds · Tiny Chat · stopped");
  expect(q("details.disclosure summary")!.textContent).toBe("Thinking");
  // The events of a later run no longer reach a finished entry.
  await act(async () => emit("chat-token", { run: null, text: " late" }));
  expect(replies()).toEqual(["Once upon"]);
});

it("leaves a failed prompt out of later requests, and sends earlier turns only when asked", async () => {
  await openConsole();
  await act(async () => fireEvent.click(q("[data-console-instructions]")!));
  await act(async () => fireEvent.change(q("#console-instructions")!, { target: { value: "Be brief." } }));
  await runPrompt("First?");
  await answer(reply("One."));
  await runPrompt("Broken?");
  await answer("The AI stopped answering.", true);
  expect(q("[data-console-entry]:nth-of-type(2) [role=alert]")!.textContent).toBe("The AI stopped answering.");
  await runPrompt("Second?");
  expect(pending!.args.messages).toEqual([
    { role: "system", content: "Be brief." },
    { role: "user", content: "First?" },
    { role: "assistant", content: "One." },
    { role: "user", content: "Second?" },
  ]);
  await answer(reply("Two."));
  await act(async () => fireEvent.click(q("[data-console-instructions]")!));
  expect(q("[data-console-instructions]")!.textContent).toBe("Instructions for the AI · set");
  expect(q("[data-console-instructions]")!.title).toBe("Instructions are set; they go with every prompt.");
  await act(async () => fireEvent.click(q('input[role="switch"]')!)); // Include earlier messages off
  await runPrompt("Third?");
  expect(pending!.args.messages).toEqual([
    { role: "system", content: "Be brief." },
    { role: "user", content: "Third?" },
  ]);
});

it.each([
  ["tools off: the messages alone, no tool list asked for", false, 0],
  ["tools on: {messages, tools} and the note on running servers", true, 1],
])("the shown request, %s", async (_name, mcp, asked) => {
  settings = { ...baseSettings, mcp_enabled: mcp };
  await openConsole();
  const showRequest = document.querySelectorAll<HTMLInputElement>('input[role="switch"]')[1]!;
  await act(async () => fireEvent.click(showRequest));
  await settle();
  const messages = [{ role: "user", content: "<your prompt>" }];
  const shown = JSON.parse(q("[data-console-request] pre")!.textContent!);
  expect(shown).toEqual(mcp ? { messages, tools: [{ type: "function", function: { name: "files__read_file" } }] } : messages);
  expect(sent("console_tools")).toHaveLength(asked);
  expect(q("[data-console-request] .section-note") !== null).toBe(mcp);
  await act(async () => fireEvent.change(box(), { target: { value: " Soup? " } }));
  expect(q("[data-console-request] pre")!.textContent).toContain('"content": "Soup?"');
});

it("Clear empties the transcript; Undo puts the cleared entries back before newer ones", async () => {
  const { undo } = await openConsole();
  await runPrompt("First?");
  await answer(reply("One."));
  await act(async () => fireEvent.click(q("[data-console-clear]")!));
  expect(document.querySelectorAll("[data-console-entry]")).toHaveLength(0);
  expect(q(".notice-text")!.textContent).toBe("Transcript cleared.");
  expect(undo.appUndoName()).toBe("Clear Transcript");
  await runPrompt("Second?");
  await answer(reply("Two."));
  await act(async () => fireEvent.click(q(".notice-action")!));
  expect(replies()).toEqual(["One.", "Two."]);
  expect(undo.appUndoName()).toBeUndefined();
  // Leaving the screen takes a pending notice and its Undo away.
  await act(async () => fireEvent.click(q("[data-console-clear]")!));
  expect(undo.appUndoName()).toBe("Clear Transcript");
  await act(async () => fireEvent.click(q('.sidebar [data-section="models"]')!));
  await settle();
  expect(q(".notice-text")).toBeNull();
  expect(undo.appUndoName()).toBeUndefined();
});

it("Save transcript writes Console/ with the UTC minute and says where", async () => {
  await openConsole();
  await runPrompt("Hello");
  await answer(reply("Hi there."));
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(new Date(Date.UTC(2026, 11, 14, 9, 5, 30)));
  await act(async () => fireEvent.click(q("[data-console-save]")!));
  await settle();
  const [written] = sent("tovrin_write_text");
  expect(written!.rel).toBe("Console/2026-12-14-09-05.md");
  expect(written!.text).toBe(
    "# Console transcript\n\nModel: Tiny Chat\n\n## Turn 1\n\n**Prompt**\n\nHello\n\n**Reply**\n\nHi there.\n",
  );
  expect(q("[data-console-save-note]")!.textContent).toBe("Saved to your Tovrin folder as Console/2026-12-14-09-05.md.");
  answers.tovrin_write_text = () => {
    throw "path must stay inside ~/Tovrin: Console";
  };
  await act(async () => fireEvent.click(q("[data-console-save]")!));
  await settle();
  expect(q("[data-console-save-note]")!.textContent).toBe("path must stay inside ~/Tovrin: Console");
});

it("offers Turn On while the AI is off", async () => {
  answers.engine_status = () => ({ state: "stopped" });
  await openConsole();
  expect(box().placeholder).toBe("The AI is off. Press Turn On, then write a prompt.");
  expect(box().disabled).toBe(true);
  const button = q<HTMLButtonElement>(".console-compose button")!;
  expect([button.textContent, button.title]).toEqual(["Turn On", "Turn on the AI"]);
});

it("a reply that used a tool shows its links as addresses; one without stays a link", async () => {
  await openConsole();
  await runPrompt("Where is it?");
  await act(async () => emit("tool-result", { id: "t1", server: "web", tool: "fetch", ok: true, result: "page", run: null }));
  await answer(reply("See [the site](https://example.org/)."));
  await runPrompt("And here?");
  await answer(reply("See [the site](https://example.org/)."));
  const entries = [...document.querySelectorAll("[data-console-entry] [data-console-reply]")];
  expect(entries[0]!.querySelector("a")).toBeNull();
  expect(entries[0]!.textContent).toContain("example.org");
  expect(entries[1]!.querySelector("a")!.getAttribute("href")).toBe("https://example.org/");
});
