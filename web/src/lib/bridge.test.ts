import { readFileSync } from "node:fs";

afterEach(() => {
  delete window.__TOVRIN_INTERNALS__;
  vi.resetModules();
});

async function loadBridge(internals?: Window["__TOVRIN_INTERNALS__"]) {
  vi.resetModules();
  if (internals) window.__TOVRIN_INTERNALS__ = internals;
  return import("./bridge");
}

function fakeInternals() {
  const handlers = new Map<string, (e: { event: string; payload: unknown }) => void>();
  let resolveListen: ((u: () => void) => void) | null = null;
  const unlisten = vi.fn();
  const internals = {
    invoke: vi.fn((cmd: string, args: object) =>
      cmd === "engine_start" ? Promise.reject("The AI did not start.") : Promise.resolve({ cmd, args }),
    ),
    listen: vi.fn((event: string, handler: (e: { event: string; payload: unknown }) => void) => {
      handlers.set(event, handler);
      return new Promise<() => void>((resolve) => {
        resolveListen = resolve;
      });
    }),
    setZoom: vi.fn(() => Promise.resolve()),
    openFileDialog: vi.fn(() => Promise.resolve(null)),
  };
  return { internals, handlers, unlisten, resolve: () => resolveListen!(unlisten) };
}

describe("errorText", () => {
  it.each([
    ["The AI is off.", undefined, "The AI is off."],
    ["no conversation with that id", "Chat not renamed", "Chat not renamed. no conversation with that id"],
    ["x", "Appearance not saved.", "Appearance not saved. x"],
    ["x", "Download failed:", "Download failed. x"],
    ["x", "Download failed:   ", "Download failed. x"],
    ["x", "Routine not run. ", "Routine not run. x"],
    [new Error("Tovrin cannot read .exe files."), "File not attached", "File not attached. Tovrin cannot read .exe files."],
    [42, "Chat not exported", "Chat not exported. 42"],
    ["x", "", "x"],
  ])("%o with %o", async (failure, context, want) => {
    const { errorText } = await loadBridge();
    expect(errorText(failure, context)).toBe(want);
  });

  it("shows the failure as an error notice that stays, and nothing for a cancelled download", async () => {
    const { showError } = await loadBridge();
    const notices = await import("./notices");
    notices.resetNoticesForTests();
    showError("cancelled", "Download failed");
    showError("disk full", "Download failed");
    const [shown, ...rest] = notices.noticeSnapshot().showing;
    expect(rest).toEqual([]);
    expect(shown).toMatchObject({ text: "Download failed. disk full", kind: "error", stays: true });
  });
});

describe("inside the application", () => {
  it("passes calls and events through the internals object", async () => {
    const fake = fakeInternals();
    const bridge = await loadBridge(fake.internals);
    expect(bridge.inApp).toBe(true);
    await expect(bridge.call("engine_status")).resolves.toEqual({ cmd: "engine_status", args: {} });
    await expect(bridge.call("engine_start", { modelFile: "m.gguf" })).rejects.toBe("The AI did not start.");
    expect(fake.internals.invoke).toHaveBeenCalledWith("engine_start", { modelFile: "m.gguf" });
    await bridge.setWebviewZoom(1.25);
    expect(fake.internals.setZoom).toHaveBeenCalledWith(1.25);
  });

  it("undoes a subscription that resolves after its screen unmounted, and never calls it", async () => {
    const fake = fakeInternals();
    const bridge = await loadBridge(fake.internals);
    const handler = vi.fn();
    const stop = bridge.subscribe("engine-status", handler);
    stop();
    fake.handlers.get("engine-status")!({ event: "engine-status", payload: { state: "stopped" } });
    fake.resolve();
    await Promise.resolve();
    await Promise.resolve();
    expect(fake.unlisten).toHaveBeenCalledTimes(1);
    expect(handler).not.toHaveBeenCalled();
  });

  it("delivers payloads while subscribed and unsubscribes on stop", async () => {
    const fake = fakeInternals();
    const bridge = await loadBridge(fake.internals);
    const handler = vi.fn();
    const stop = bridge.subscribe("menu", handler);
    fake.resolve();
    await Promise.resolve();
    await Promise.resolve();
    fake.handlers.get("menu")!({ event: "menu", payload: "new-chat" });
    expect(handler).toHaveBeenCalledWith("new-chat");
    stop();
    expect(fake.unlisten).toHaveBeenCalledTimes(1);
  });
});

describe("in the browser preview", () => {
  it("answers from the demo backend and resolves unknown commands to nothing", async () => {
    const bridge = await loadBridge();
    expect(bridge.inApp).toBe(false);
    // A call made before the preview is handed over waits for it.
    const early = bridge.call("engine_status");
    bridge.setPreviewBackend(() => import("../preview"));
    await expect(early).resolves.toMatchObject({ state: "running", port: 51234 });
    await expect(bridge.call("mcp_restart" as "beta_state")).resolves.toBeUndefined();
    await expect(bridge.call("activate_app", { bundle: "/Applications/Mail.app" })).rejects.toThrow(
      "/Applications/Mail.app is not running, so there is nothing to switch to",
    );
  });
});

it("keeps the command table typed", () => {
  // Compile-time checks: a misspelt argument key or command does not compile.
  const typed = async (b: typeof import("./bridge")) => {
    // @ts-expect-error wrong argument key
    await b.call("engine_start", { modelfile: "x" });
    // @ts-expect-error missing required arguments
    await b.call("open_external");
    // @ts-expect-error unknown command
    await b.call("no_such_command");
    const status = await b.call("engine_status");
    status.state satisfies string;
  };
  expect(typeof typed).toBe("function");
  expect(readFileSync("src/lib/commands.ts", "utf8")).toContain("interface Commands");
});
