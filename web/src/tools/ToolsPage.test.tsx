// The Tools page over a fake call layer: the waiting cards, the save row,
// Test Tools, Turn On, Always allowed, and the model note on a row built for
// the test (the page's own Home Assistant row is always held).

import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { EngineCtx, type EngineContext } from "../engine/context";
import type { CatalogRow, Settings } from "../lib/types";
import { SettingsCtx, type SettingsContext } from "../settings/context";
import type { PresetRow, ServerRow, WaitingEntry } from "./rules";

const answers: Record<string, (args: Record<string, unknown>) => unknown> = {};
const calls: [string, Record<string, unknown>][] = [];
const errors: unknown[] = [];
vi.mock("../lib/bridge", async (orig) => ({
  ...(await orig<typeof import("../lib/bridge")>()),
  call: (cmd: string, args: Record<string, unknown> = {}) => {
    calls.push([cmd, args]);
    const fn = answers[cmd];
    return fn ? Promise.resolve().then(() => fn(args)) : Promise.reject(`Command ${cmd} not found`);
  },
  showError: (e: unknown) => errors.push(e),
}));
const { ToolsPage } = await import("./ToolsPage");
const { ModelNote } = await import("./ModelNote");

vi.setConfig({ testTimeout: 20_000 });

const SETTINGS = { mcp_enabled: false, mcp_auto_approve: false, ask_after_reading: false, theme: "tovrin" } as Settings;
const names = () => calls.map(([c]) => c);
const settle = () => act(async () => new Promise((r) => setTimeout(r, 20)));

function preset(patch: Partial<PresetRow> = {}): PresetRow {
  return {
    id: "demo",
    title: "Demo",
    summary: "A demo tool.",
    reaches: "Nowhere.",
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

function engine(patch: Partial<EngineContext> = {}): EngineContext {
  return {
    status: { state: "stopped" },
    hardware: null,
    catalog: [],
    installed: [],
    progress: {},
    titleFor: (f: string) => `Title of ${f}`,
    chooseModel: vi.fn(() => Promise.resolve()),
    downloadCatalog: vi.fn(() => Promise.resolve()),
    ...patch,
  } as unknown as EngineContext;
}

let saved: Settings[] = [];
function show(saveAnswer = "Saved") {
  saved = [];
  const ctx = {
    settings: SETTINGS,
    saveSettings: (next: Settings) => {
      saved.push(next);
      return Promise.resolve(saveAnswer);
    },
  } as unknown as SettingsContext;
  return render(
    <EngineCtx.Provider value={engine()}>
      <SettingsCtx.Provider value={ctx}>
        <ToolsPage />
      </SettingsCtx.Provider>
    </EngineCtx.Provider>,
  );
}

const FILES: ServerRow = { name: "files", endpoint: { transport: "stdio", command: "npx", args: ["-y", "fs", "/r"] }, disabled: false };
const WEB: ServerRow = { name: "web", endpoint: { transport: "http", url: "http://127.0.0.1:9/mcp" }, disabled: false };
const waitingFor = (name: string, patch: Partial<WaitingEntry> = {}): WaitingEntry => ({
  name,
  kind: "a program on this computer",
  runs: "npx -y fs /r",
  settings: [],
  fingerprint: `fp-${name}`,
  ...patch,
});

beforeEach(() => {
  calls.length = 0;
  errors.length = 0;
  for (const k of Object.keys(answers)) delete answers[k];
  answers.mcp_waiting = () => [];
  answers.mcp_servers = () => [];
  answers.preset_list = () => [];
  answers.tools_always = () => [];
});
afterEach(() => cleanup());

describe("the Tools page", () => {
  it("shows each waiting entry, and Allow It reloads both lists whatever the answer", async () => {
    let waiting = [
      waitingFor("files"),
      waitingFor("web", { kind: "a server at an address", runs: "http://127.0.0.1:9/mcp", settings: ["A", "B"] }),
    ];
    answers.mcp_waiting = () => waiting;
    answers.mcp_servers = () => [FILES, { ...WEB, disabled: true }];
    answers.mcp_allow = (a) => {
      if (a.name === "web") throw "web changed in mcp.json since this page showed it.";
      waiting = waiting.filter((w) => w.name !== a.name);
      return null;
    };
    show();
    const files = await screen.findByRole("region", { name: "files is waiting" });
    const web = screen.getByRole("region", { name: "web is waiting" });
    expect(within(files).getByText("Runs:")).toBeTruthy();
    expect(files.querySelector("[data-also-given]")).toBeNull();
    expect(within(web).getByText("Connects to:")).toBeTruthy();
    expect(web.querySelector("[data-also-given]")!.textContent).toBe("Also given: A, B.");
    await settle();
    const rows = () => [...document.querySelectorAll("[data-server] .server-line")].map((e) => e.textContent);
    expect(rows()).toEqual(["files · npx -y fs /r · waiting for you", "web · Streamable HTTP · http://127.0.0.1:9/mcp · off"]);
    expect(document.querySelector("[data-server-tools]")).toBeNull();

    calls.length = 0;
    fireEvent.click(within(files).getByRole("button", { name: "Allow It" }));
    await settle();
    expect(names()).toEqual(["mcp_allow", "mcp_waiting", "mcp_servers"]);
    expect(calls[0][1]).toEqual({ name: "files", fingerprint: "fp-files" });
    expect(screen.queryByRole("region", { name: "files is waiting" })).toBeNull();
    expect(rows()[0]).toBe("files · npx -y fs /r");

    calls.length = 0;
    fireEvent.click(within(web).getByRole("button", { name: "Allow It" }));
    await settle();
    expect(names()).toEqual(["mcp_allow", "mcp_waiting", "mcp_servers"]);
    expect(document.querySelector("[data-allow-error]")!.textContent).toBe("web changed in mcp.json since this page showed it.");
  });

  it("shows the example with no servers, and an mcp.json mistake as the server error", async () => {
    show();
    await screen.findByText(/^No tools added yet\./);
    expect(document.querySelector("[data-server-empty] pre")!.textContent).toContain('"@modelcontextprotocol/server-filesystem"');
    cleanup();
    answers.mcp_servers = () => {
      throw "mcp.json has a mistake. Details: expected a value at line 1";
    };
    show();
    expect((await screen.findByRole("alert")).textContent).toBe("mcp.json has a mistake. Details: expected a value at line 1");
  });

  it("runs Test Tools in order and lists each server's tools; a failure shows its text and empties the tools", async () => {
    answers.mcp_servers = () => [FILES, WEB];
    answers.mcp_restart = () => null;
    answers.mcp_tools = () => [{ server: "files", name: "read_file", description: "", input_schema: {} }];
    show();
    await screen.findByText("files");
    calls.length = 0;
    const button = screen.getByRole("button", { name: "Test Tools" });
    let release = () => {};
    answers.mcp_restart = () => new Promise((r) => (release = () => r(null)));
    fireEvent.click(button);
    await settle();
    expect(button.textContent).toBe("Testing…");
    // It keeps the focus while the test runs, and a second press does nothing.
    expect(button.getAttribute("aria-disabled")).toBe("true");
    fireEvent.click(button);
    release();
    await settle();
    expect(names()).toEqual(["mcp_restart", "mcp_tools", "mcp_servers", "mcp_waiting"]);
    const tools = () => [...document.querySelectorAll("[data-server]")].map((e) => e.querySelector("[data-server-tools]")?.textContent);
    expect(tools()).toEqual(["read_file", "no tools found"]);
    expect(button.textContent).toBe("Test Tools");

    answers.mcp_restart = () => null;
    answers.mcp_tools = () => {
      throw "files could not start: npx was not found";
    };
    fireEvent.click(button);
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("files could not start: npx was not found");
    expect(tools()).toEqual(["no tools found", "no tools found"]);
  });

  it("shows the later switches only while tools are on, and the save row's three states", async () => {
    show();
    await settle();
    const note = () => document.querySelector(".save-note")!.textContent;
    expect(screen.queryByLabelText("Let low-risk tools run without asking")).toBeNull();
    expect(screen.getByRole("button", { name: "Save" })).toBeTruthy();
    fireEvent.click(screen.getByLabelText("Let the AI use tools (some reach the internet)"));
    fireEvent.click(screen.getByLabelText("Let low-risk tools run without asking"));
    expect(screen.getByLabelText("Ask again after reading documents")).toBeTruthy();
    expect(note()).toBe("Changed, not saved yet.");
    fireEvent.click(screen.getByRole("button", { name: "Save Changes" }));
    await settle();
    expect(saved).toEqual([{ ...SETTINGS, mcp_enabled: true, mcp_auto_approve: true }]);
    expect(note()).toBe("Saved");
    await act(async () => new Promise((r) => setTimeout(r, 1600)));
    expect(note()).toBe("Changed, not saved yet.");
    cleanup();

    show("could not write settings.json");
    await settle();
    fireEvent.click(screen.getByLabelText("Let the AI use tools (some reach the internet)"));
    fireEvent.click(screen.getByRole("button", { name: "Save Changes" }));
    await settle();
    expect(note()).toBe("could not write settings.json");
  });

  it("Turn On switches tools on and saves the edited copy with its other edits; a failure stays on the card", async () => {
    let fail = true;
    answers.preset_list = () => [preset(), preset({ id: "held", title: "Held", held: "Not yet." })];
    answers.preset_enable = () => {
      if (fail) throw "Demo is not available yet.";
      return preset({ configured: true });
    };
    show();
    const card = await waitForCard("demo");
    expect(document.querySelector("[data-held-note]")!.textContent).toBe("Held is not in this version of Tovrin.");
    expect(card.querySelector("[data-preset-badge]")!.textContent).toBe("Not set up");
    fireEvent.click(within(card).getByRole("button", { name: "Turn On" }));
    await settle();
    expect(within(card).getByRole("alert").textContent).toBe("Demo is not available yet.");
    expect(saved).toEqual([]);

    fail = false;
    // An unsaved edit elsewhere: the copy saved whole keeps it.
    fireEvent.click(screen.getByLabelText("Let the AI use tools (some reach the internet)"));
    fireEvent.click(screen.getByLabelText("Ask again after reading documents"));
    fireEvent.click(screen.getByLabelText("Let the AI use tools (some reach the internet)"));
    calls.length = 0;
    fireEvent.click(within(card).getByRole("button", { name: "Turn On" }));
    await settle();
    expect(saved).toEqual([{ ...SETTINGS, mcp_enabled: true, ask_after_reading: true }]);
    expect(names()).toEqual(["preset_enable", "mcp_waiting", "mcp_servers"]);
    const after = (await waitForCard("demo"))!;
    expect(after.querySelector("[data-preset-badge]")!.textContent).toBe("On");
    expect(within(after).getByRole("button", { name: "Check Connection" })).toBeTruthy();
  });

  it("keeps Turn On for an address server disabled until an address and a token are there", async () => {
    answers.preset_list = () => [preset({ needs_url: true, needs_token: true }), preset({ id: "kept", title: "Kept", needs_url: true, has_token: true })];
    show();
    const card = await waitForCard("demo");
    const on = within(card).getByRole("button", { name: "Turn On" }) as HTMLButtonElement;
    fireEvent.change(within(card).getByLabelText("Demo address"), { target: { value: "http://ha.local:8123" } });
    expect(on.disabled).toBe(true);
    fireEvent.change(within(card).getByLabelText("Demo access token"), { target: { value: "tok" } });
    expect(on.disabled).toBe(false);
    const kept = await waitForCard("kept");
    expect(within(kept).getByLabelText("Kept access token").getAttribute("placeholder")).toMatch(/^Token kept/);
    fireEvent.change(within(kept).getByLabelText("Kept address"), { target: { value: "http://ha.local:8123" } });
    expect((within(kept).getByRole("button", { name: "Turn On" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("lists always-allowed tools and Stop Allowing says so; a failure goes to an error notice", async () => {
    let rows = [{ server: "files", tool: "read_file", fingerprint: "f", routine: null }];
    let stopped = false;
    // The list read after a stop is held: the row goes with the stop's own answer.
    answers.tools_always = () => (stopped ? new Promise(() => undefined) : rows);
    answers.tools_always_stop = () => {
      stopped = true;
      return null;
    };
    show();
    expect(await screen.findByText("read_file from files")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Stop Allowing read_file" }));
    await settle();
    expect(document.querySelector("[data-always-status]")!.textContent).toBe("read_file will ask again.");
    expect(screen.getByText("No tools yet. Choose Always Allow on a tool's card to add one.")).toBeTruthy();
    cleanup();
    answers.tools_always = () => rows;

    rows = [{ server: "files", tool: "read_file", fingerprint: "f", routine: null }];
    answers.tools_always_stop = () => {
      throw "could not write tools-always.json";
    };
    show();
    fireEvent.click(await screen.findByRole("button", { name: "Stop Allowing read_file" }));
    await settle();
    expect(errors).toEqual(["could not write tools-always.json"]);
    expect(document.querySelector("[data-always-status]")!.textContent).toBe("");
  });
});

async function waitForCard(id: string): Promise<HTMLElement> {
  await screen.findAllByText(/./);
  for (let i = 0; i < 50; i += 1) {
    const el = document.querySelector<HTMLElement>(`[data-preset="${id}"]`);
    if (el) return el;
    await settle();
  }
  throw new Error(`no card ${id}`);
}

describe("the model note on a card that is not held", () => {
  const row = preset({ proven_models: ["Qwen3-8B-Q4_K_M.gguf"] });
  const entry = { id: "qwen3-8b", name: "Qwen 3 Medium", file: "Qwen3-8B-Q4_K_M.gguf", downloaded: true } as CatalogRow;

  it("shows the model gate with Use, and the info panel on its button", () => {
    const ctx = engine({ status: { state: "running", model: "small.gguf", port: 1 }, catalog: [entry] });
    render(
      <EngineCtx.Provider value={ctx}>
        <ModelNote row={row} />
      </EngineCtx.Provider>,
    );
    expect(document.querySelector("[data-model-line]")!.textContent).toBe("Model: Title of small.gguf i");
    expect(document.querySelector("[data-model-gate=model]")!.textContent).toContain(
      "Home Assistant needs a bigger model. The model you are using now (Title of small.gguf) is good for everyday chat. Controlling your home is harder: it has to pick the right device, the right setting and the right number, every time. Smaller models make too many mistakes at that. Qwen 3 Medium is the smallest we recommend. It is about 5 GB.",
    );
    fireEvent.click(screen.getByRole("button", { name: "Use Qwen 3 Medium" }));
    expect(ctx.chooseModel).toHaveBeenCalledWith("Qwen3-8B-Q4_K_M.gguf");
    const info = screen.getByRole("button", { name: "Why the model matters" });
    expect(info.getAttribute("aria-expanded")).toBe("false");
    fireEvent.click(info);
    expect(info.getAttribute("aria-expanded")).toBe("true");
    expect(screen.getByText("Bigger models make fewer mistakes with your home.")).toBeTruthy();
  });

  it("shows only the memory gate below the floor, and nothing for a held row", () => {
    const ctx = engine({ hardware: { chip: "", total_ram_bytes: 15_999_999_999, apple_silicon: false }, catalog: [entry] });
    render(
      <EngineCtx.Provider value={ctx}>
        <ModelNote row={row} />
        <ModelNote row={{ ...row, id: "held", held: "It cannot be turned on." }} />
      </EngineCtx.Provider>,
    );
    expect(document.querySelectorAll("[data-model-note]")).toHaveLength(1);
    expect(document.querySelector("[data-model-gate=memory]")!.textContent).toBe(
      "Home Assistant control needs a computer with at least 16 GB of memory, because the bigger model will not fit. Everything else in Tovrin still works.",
    );
    expect(screen.queryByRole("button", { name: /^Use / })).toBeNull();
  });
});
