import { previewCall, previewListen } from "./index";
import { replyPieces } from "./chat";
import { catalogFit, CATALOG, GIB } from "./state";
import type { CatalogRow, ChatReply, EngineStatus, Settings } from "../lib/types";
import { failureKind } from "../lib/failure";

function collect(event: string) {
  const seen: unknown[] = [];
  let stop: () => void = () => undefined;
  void previewListen(event, (e) => seen.push(e.payload)).then((u) => (stop = u));
  return { seen, stop: () => stop() };
}

afterEach(() => vi.useRealTimers());

describe("settings and app commands", () => {
  it("gives a blank key a fresh placeholder key on every save", async () => {
    const settings = (await previewCall("get_settings")) as Settings;
    expect(settings.api_key).toBe("preview-engine-key-d51b80f6e274c3a09b6d8e52");
    expect(Object.keys(settings)).toHaveLength(24);
    const status = (await previewCall("save_settings", { new: { ...settings, api_key: "  " } })) as EngineStatus;
    expect(status.state).toBe("running");
    const first = ((await previewCall("get_settings")) as Settings).api_key;
    await previewCall("save_settings", { new: { ...settings, api_key: "" } });
    const second = ((await previewCall("get_settings")) as Settings).api_key;
    expect(first).toMatch(/^preview-engine-key-\d+0*$/);
    expect(first).toHaveLength("preview-engine-key-".length + 24);
    expect(second).not.toBe(first);
    await previewCall("save_settings", { new: { ...settings, theme: "dusk" } });
    expect(((await previewCall("get_settings")) as Settings).theme).toBe("dusk");
  });

  it("answers app facts and refuses to switch apps", async () => {
    expect(await previewCall("app_info")).toMatchObject({ version: "0.1.0", os: "macOS 26.1", arch: "aarch64" });
    await expect(previewCall("activate_app", { bundle: "/Applications/Notes.app" })).rejects.toThrow(
      "/Applications/Notes.app is not running, so there is nothing to switch to",
    );
    expect(await previewCall("open_external", { url: "https://example.com" })).toBeNull();
  });

  it("resolves commands it has no branch for to nothing", async () => {
    await expect(previewCall("mcp_restart", {})).resolves.toBeUndefined();
    await expect(previewCall("beta_state")).resolves.toBeNull();
  });
});

describe("engine and models", () => {
  it("starts and stops the demo engine", async () => {
    vi.useFakeTimers();
    const started = previewCall("engine_start", { modelFile: "gemma-3-4b-it-Q4_K_M.gguf" });
    await vi.advanceTimersByTimeAsync(600);
    expect(await started).toEqual({ state: "running", model: "gemma-3-4b-it-Q4_K_M.gguf", port: 51234 });
    expect(await previewCall("engine_stop")).toEqual({ state: "stopped" });
    expect(await previewCall("engine_status")).toEqual({ state: "stopped" });
  });

  it("colours the catalog by the fit rule", async () => {
    const rows = (await previewCall("catalog_entries")) as CatalogRow[];
    expect(rows).toHaveLength(10);
    const fit = Object.fromEntries(rows.map((r) => [r.id, r.fit]));
    expect(fit["qwen3-8b"]).toBe("green");
    expect(fit["qwen3-vl-8b"]).toBe("green");
    for (const id of ["qwen3-vl-30b-a3b", "hermes-4.3-36b", "gpt-oss-120b", "qwen2.5-vl-72b"]) expect(fit[id]).toBe("red");
    expect(rows.filter((r) => r.downloaded).map((r) => r.id)).toEqual(["llama-3.2-1b", "qwen3-4b-instruct-2507", "gemma-3-4b-it"]);
    const byId = (id: string) => CATALOG.find((c) => c.id === id)!;
    expect(catalogFit(byId("llama-3.2-1b"), 8 * GIB)).toBe("green");
    expect(catalogFit(byId("qwen3-4b-instruct-2507"), 8 * GIB)).toBe("green");
    expect(catalogFit(byId("gemma-3-4b-it"), 8 * GIB)).toBe("yellow");
    expect(catalogFit(byId("qwen3-8b"), 8 * GIB)).toBe("red");
    expect(CATALOG.map((c) => catalogFit(c, 0))).toEqual(Array(10).fill("yellow"));
    expect(CATALOG.filter((c) => c.recommended_default).map((c) => c.id)).toEqual(["qwen3-4b-instruct-2507"]);
  });

  it("downloads in four steps, refuses a second download and an unknown id", async () => {
    vi.useFakeTimers();
    const progress = collect("download-progress");
    const first = previewCall("download_model", { modelId: "qwen3-8b" });
    const second = previewCall("download_model", { modelId: "qwen3-8b" });
    await expect(second).rejects.toThrow("download already in progress");
    await expect(previewCall("download_model", { modelId: "nope" })).rejects.toThrow("unknown model id: nope");
    await vi.advanceTimersByTimeAsync(400);
    expect(await first).toBe("Qwen3-8B-Q4_K_M.gguf");
    const total = 5027784512;
    expect(progress.seen).toEqual([
      { id: "qwen3-8b", downloaded: Math.round(total / 4), total, done: false },
      { id: "qwen3-8b", downloaded: Math.round(total / 2), total, done: false },
      { id: "qwen3-8b", downloaded: Math.round((total * 3) / 4), total, done: false },
      { id: "qwen3-8b", downloaded: total, total, done: false },
      { id: "qwen3-8b", downloaded: total, total, done: true },
    ]);
    expect(await previewCall("list_models")).toContain("Qwen3-8B-Q4_K_M.gguf");
    progress.stop();
  });

  it("cancels a download with the plain value \"cancelled\"", async () => {
    vi.useFakeTimers();
    const run = previewCall("download_model", { modelId: "llama-3.2-3b" });
    const outcome = run.then(
      () => "finished",
      (err: unknown) => err,
    );
    await vi.advanceTimersByTimeAsync(100);
    expect(await previewCall("cancel_download", { modelId: "llama-3.2-3b" })).toBe(true);
    await vi.advanceTimersByTimeAsync(100);
    expect(await outcome).toBe("cancelled");
    expect(await previewCall("cancel_download", { modelId: "llama-3.2-3b" })).toBe(false);
  });
});

describe("demo chat turn", () => {
  it.each([
    ["one", ["one"]],
    ["a b  c", ["a ", "b  ", "c"]],
    ["   ", ["   "]],
    ["", [""]],
  ])("cuts %j into %j", (text, pieces) => {
    expect(replyPieces(text)).toEqual(pieces);
  });

  it("streams the reply under the run id and joins and leaves the queue", async () => {
    vi.useFakeTimers();
    const tokens = collect("chat-token");
    const queue = collect("engine-queue");
    const turn = previewCall("chat", { messages: [{ role: "user", content: "hello" }], run: "run-1" });
    await vi.runAllTimersAsync();
    const reply = (await turn) as ChatReply;
    expect(reply.reply).toBe("This is the browser preview. The real model answers inside the app.");
    expect(reply.cancelled).toBe(false);
    expect(reply.tokens).toBe(12);
    expect(reply.prompt_tokens).toBeGreaterThanOrEqual(420);
    expect((tokens.seen as { run: string; text: string }[]).map((t) => t.text).join("")).toBe(reply.reply);
    expect(tokens.seen.every((t) => (t as { run: string }).run === "run-1")).toBe(true);
    expect(queue.seen).toEqual([
      { runs: [{ run: "run-1", staff: null, routine: null }], slots: 1 },
      { runs: [], slots: 1 },
    ]);
    tokens.stop();
    queue.stop();
  });

  it("answers the pieces so far when cancelled mid-stream", async () => {
    vi.useFakeTimers();
    const turn = previewCall("chat", { messages: [{ role: "user", content: "give me a long reply" }], run: "run-2" });
    await vi.advanceTimersByTimeAsync(40);
    await previewCall("cancel_chat");
    await vi.runAllTimersAsync();
    const reply = (await turn) as ChatReply;
    expect(reply.cancelled).toBe(true);
    expect(reply.reply.length).toBeGreaterThan(0);
    expect(reply.reply.startsWith("1. Sentence number 1")).toBe(true);
    expect(reply.reply).not.toContain("That is the end");
  });

  it("turns a remember request into a proposal without the queue", async () => {
    vi.useFakeTimers();
    const queue = collect("engine-queue");
    const turn = previewCall("chat", { messages: [{ role: "user", content: "Remember that: the dog eats at six" }] });
    await vi.runAllTimersAsync();
    const reply = (await turn) as ChatReply;
    expect(reply.source).toBe("app");
    expect(reply.remember_id).toMatch(/^mock-fact-\d+$/);
    expect(reply.reply).toBe("Got it. Press Remember It to keep that, or decide later in Household > Memory.");
    expect(queue.seen).toEqual([]);
    queue.stop();
  });

  it("fails a \"fail once\" question the first time only", async () => {
    vi.useFakeTimers();
    const ask = () => previewCall("chat_raw", { messages: [{ role: "user", content: "please fail once" }] });
    const first = ask().catch((err: Error) => err.message);
    await vi.runAllTimersAsync();
    expect(await first).toBe("The AI stopped answering.");
    const second = ask();
    await vi.runAllTimersAsync();
    expect(((await second) as ChatReply).reply).toContain("browser preview");
  });
});

describe("failures the page acts on", () => {
  it("carry the backend's kinds: a file not there, a save over a file changed since it was read", async () => {
    const kind = (answer: Promise<unknown>) => answer.then(() => "answered", failureKind);
    expect(await kind(previewCall("tovrin_read_text", { rel: "Notes/never.md" }))).toBe("missing");
    expect(await kind(previewCall("tovrin_read_text", { rel: "Agents/nobody/AGENT.md" }))).toBe("missing");
    await previewCall("tovrin_write_text", { rel: "Notes/kinds.md", text: "first" });
    expect(await kind(previewCall("tovrin_write_text", { rel: "Notes/kinds.md", text: "mine", base: "older" }))).toBe("changed_since_opened");
    expect(await kind(previewCall("tovrin_write_text", { rel: "Notes/kinds.md", text: "mine", base: "first" }))).toBe("answered");
    // Other failures have none.
    expect(await kind(previewCall("activate_app", { bundle: "/Applications/Notes.app" }))).toBeUndefined();
  });
});
