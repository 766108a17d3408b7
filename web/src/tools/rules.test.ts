import type { CatalogRow, EngineStatus, InstalledModel } from "../lib/types";
import {
  alsoGiven,
  endpointText,
  heldNote,
  modelNote,
  presetBadge,
  presetReady,
  serverSuffix,
  serverToolsText,
  type ModelNoteInput,
  type PresetRow,
  type ServerRow,
  type WaitingEntry,
} from "./rules";

const PROVEN = ["Qwen3-8B-Q4_K_M.gguf", "Qwen3VL-8B-Instruct-Q4_K_M.gguf", "hermes-4_3_36b-Q4_K_M.gguf"];

function row(patch: Partial<PresetRow> = {}): PresetRow {
  return {
    id: "home-assistant",
    title: "Home Assistant",
    summary: "",
    reaches: "",
    caveat: null,
    held: null,
    docs: null,
    needs_url: false,
    needs_token: false,
    requirement: null,
    configured: false,
    disabled: false,
    url: null,
    has_token: false,
    proven_models: [],
    ...patch,
  };
}

describe("the ready-made rows", () => {
  it.each([
    [["Weather"], "Weather is not in this version of Tovrin."],
    [["Weather", "Mail"], "Weather and Mail are not in this version of Tovrin."],
    [["Weather", "Mail", "Home Assistant"], "Weather, Mail and Home Assistant are not in this version of Tovrin."],
  ])("held titles %j give one note", (titles, note) => {
    // A held row with an entry gets a card, not a place in the note.
    const rows = [...titles.map((title) => row({ id: title, title, held: "x" })), row({ title: "Kept", held: "x", configured: true })];
    expect(heldNote(rows)).toBe(note);
  });

  it("gives no note without held rows", () => {
    expect(heldNote([row(), row({ held: "x", configured: true })])).toBeNull();
  });

  it.each([
    [{ held: "x", configured: true }, "Not available"],
    [{ configured: true }, "On"],
    [{ configured: true, disabled: true }, "Off"],
    [{}, "Not set up"],
  ])("badge for %j reads %s", (patch, badge) => {
    expect(presetBadge(row(patch))).toBe(badge);
  });

  const node = (found: string | null) => ({ name: "Node.js", found, hint: "Install Node.js." });
  it.each([
    ["a held row", row({ held: "x" }), "", "", false],
    ["a missing requirement", row({ requirement: node(null) }), "", "", false],
    ["a found requirement", row({ requirement: node("/usr/bin/npx") }), "", "", true],
    ["an address and no token", row({ needs_url: true }), " http://ha.local:8123 ", "", false],
    ["an address and a token", row({ needs_url: true }), "http://ha.local:8123", " tok ", true],
    ["an address and a kept token", row({ needs_url: true, has_token: true }), "http://ha.local:8123", "", true],
    ["a blank address with a kept token", row({ needs_url: true, has_token: true }), "  ", "", false],
    ["a row with nothing needed", row(), "", "", true],
  ])("preset_ready for %s", (_, r, address, token, ready) => {
    expect(presetReady(r, address, token)).toBe(ready);
  });
});

describe("the waiting entries and the server list", () => {
  it.each([
    [[], null],
    [["A", "B"], "Also given: A, B."],
  ])("settings %j", (settings, line) => {
    expect(alsoGiven(settings)).toBe(line);
  });

  it.each([
    [{ transport: "stdio", command: "npx", args: ["-y", "server", "/x"] }, "npx -y server /x"],
    [{ transport: "stdio", command: "node", args: [] }, "node"],
    [{ transport: "http", url: "http://127.0.0.1:9/mcp" }, "Streamable HTTP · http://127.0.0.1:9/mcp"],
    [{ transport: "sse", url: "http://h/sse" }, "event stream · http://h/sse"],
    [{ transport: "auto", url: "http://h/" }, "HTTP · http://h/"],
  ])("endpoint %j reads %s", (endpoint, text) => {
    expect(endpointText(endpoint)).toBe(text);
  });

  const server = (disabled: boolean): ServerRow => ({ name: "files", endpoint: { transport: "stdio", command: "x", args: [] }, disabled });
  const waits: WaitingEntry[] = [{ name: "files", kind: "a program on this computer", runs: "x", settings: [], fingerprint: "f" }];
  it.each([
    [false, [], ""],
    [false, waits, " · waiting for you"],
    [true, [], " · off"],
    [true, waits, " · off"],
  ])("disabled %s with %j waiting gives %j", (disabled, waiting, suffix) => {
    expect(serverSuffix(server(disabled), waiting)).toBe(suffix);
  });

  it("shows tool names only after a test", () => {
    const tools = [
      { server: "files", name: "read_file", description: "", input_schema: {} },
      { server: "files", name: "list_directory", description: "", input_schema: {} },
    ];
    expect(serverToolsText("files", null)).toBeNull();
    expect(serverToolsText("files", tools)).toBe("read_file, list_directory");
    expect(serverToolsText("empty", tools)).toBe("no tools found");
  });
});

describe("the Home Assistant model note", () => {
  const catalog = [{ id: "qwen3-8b", name: "Qwen 3 Medium", file: "Qwen3-8B-Q4_K_M.gguf", downloaded: false }] as CatalogRow[];
  const installed = (file: string, can_file: boolean) => ({ file, can_file }) as InstalledModel;
  const running = (model: string): EngineStatus => ({ state: "running", model, port: 1 });
  const input = (patch: Partial<ModelNoteInput> = {}): ModelNoteInput => ({
    row: row({ proven_models: PROVEN }),
    status: { state: "stopped" },
    memoryBytes: 32e9,
    catalog,
    installed: [],
    progress: {},
    titleFor: (f) => `T(${f})`,
    ...patch,
  });

  it("is absent for a held row or one without proven models", () => {
    expect(modelNote(input({ row: row({ proven_models: PROVEN, held: "x" }) }))).toBeNull();
    expect(modelNote(input({ row: row() }))).toBeNull();
  });

  it.each([
    ["the recommended model, no memory figure", running("Qwen3-8B-Q4_K_M.gguf"), null, null, "Model: T(Qwen3-8B-Q4_K_M.gguf) (Tested)"],
    ["another proven model", running("hermes-4_3_36b-Q4_K_M.gguf"), null, null, "Model: T(hermes-4_3_36b-Q4_K_M.gguf) (Not tested yet)"],
    ["a proven model below the floor", running("Qwen3-8B-Q4_K_M.gguf"), 15_999_999_999, "memory", "Model: T(Qwen3-8B-Q4_K_M.gguf)"],
    ["exactly the floor", running("Qwen3-8B-Q4_K_M.gguf"), 16e9, null, "Model: T(Qwen3-8B-Q4_K_M.gguf) (Tested)"],
    ["a model not proven", running("small.gguf"), 32e9, "model", "Model: T(small.gguf)"],
    ["another computer's AI", { state: "running_remote", model: "Qwen3-8B-Q4_K_M.gguf", base_url: "http://h" }, 32e9, "model", "Model: a model on another computer"],
    ["nothing running", { state: "stopped" }, undefined, "model", "Model: none running"],
  ] as [string, EngineStatus, number | null | undefined, string | null, string][])("%s", (_, status, memoryBytes, gate, line) => {
    const note = modelNote(input({ status, memoryBytes }))!;
    expect([note.gate, note.line]).toEqual([gate, line]);
  });

  it("offers Use, Downloading… or Get for the recommended model", () => {
    expect(modelNote(input({ catalog: [{ ...catalog[0], downloaded: true }] }))!.action).toEqual({
      kind: "use",
      label: "Use Qwen 3 Medium",
      file: "Qwen3-8B-Q4_K_M.gguf",
    });
    expect(modelNote(input({ installed: [installed("Qwen3-8B-Q4_K_M.gguf", false)] }))!.action.kind).toBe("use");
    const progress = { "qwen3-8b": { id: "qwen3-8b", downloaded: 5, total: 10, done: false } };
    expect(modelNote(input({ progress }))!.action).toEqual({ kind: "downloading", label: "Downloading Qwen 3 Medium…" });
    expect(modelNote(input())!.action).toEqual({ kind: "get", label: "Get Qwen 3 Medium", id: "qwen3-8b", disabled: false });
    // Without the catalog entry: the fallback name, and Get cannot start.
    const bare = modelNote(input({ catalog: [] }))!;
    expect([bare.recommended, bare.action]).toEqual(["Qwen 3 Medium", { kind: "get", label: "Get Qwen 3 Medium", id: "qwen3-8b", disabled: true }]);
  });

  it("words the fine print by whether another installed model files", () => {
    const short = "Qwen 3 Medium is better at controlling your home, but it does not do Filing.";
    expect(modelNote(input({ installed: [installed("Qwen3-8B-Q4_K_M.gguf", true)] }))!.finePrint).toBe(short);
    expect(modelNote(input({ installed: [installed("Qwen3-8B-Q4_K_M.gguf", true), installed("filer.gguf", true)] }))!.finePrint).toBe(
      `${short.slice(0, -1)}. Filing works again when you switch back to T(filer.gguf). Both stay installed.`,
    );
  });
});
