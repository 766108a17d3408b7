// The page root inside the application: a stubbed internals object answers
// commands and lets the test send backend events.

import { act, fireEvent, render, screen } from "@testing-library/react";

import { type Handler, householdFiles, installTestBridge, removeTestBridge } from "../lib/testBridge";

// Each case imports the whole page root afresh; on a busy machine the first
// import alone (transforming every module) can take several seconds.
vi.setConfig({ testTimeout: 30_000 });

const calls: [string, Record<string, unknown>][] = [];
const handlers = new Map<string, Set<Handler>>();
let answers: Record<string, (args: Record<string, unknown>) => unknown> = {};

function emit(event: string, payload: unknown) {
  for (const h of handlers.get(event) ?? []) h({ event, payload });
}

const settings = {
  server_enabled: false, server_port: 9159, lan_enabled: false, api_key: "k", context_length: 0,
  temperature: 0.7, top_p: 0.9, top_k: 40, min_p: 0.05, repeat_penalty: 1.1, max_tokens: 0,
  system_prompt: "", theme: "dusk", mcp_enabled: false, mcp_auto_approve: false, ask_after_reading: false,
  auto_switch: true, parallel_slots: 1, idle_unload_minutes: 30, last_remote: null,
  engine_key_notice_done: false, check_updates: true, dream_every: "weekly", model_mode: "auto",
};

beforeEach(() => {
  calls.length = 0;
  handlers.clear();
  answers = {
    get_settings: () => settings,
    app_info: () => ({ version: "0.1.8", user_name: "Robin Q. Public", tovrin_dir: "/h/Tovrin", data_dir: "/h/d", os: "x", arch: "x", webview: "x" }),
    engine_status: () => ({ state: "running", model: "m.gguf", port: 5 }),
    ...householdFiles({ "Household/members.json": JSON.stringify({ members: [] }), "Household/profile.json": JSON.stringify({ done: true }) }),
    engine_key_notice: () => "Other apps now need the AI's key.",
    set_edit_menu: () => null,
    set_sidebar_shown: () => null,
  };
  installTestBridge(answers, calls, handlers, () => Promise.resolve(null));
});

afterEach(removeTestBridge);

async function start() {
  const { App } = await import("./App");
  await (await import("../lib/lazy")).loadEveryPart();
  const notices = await import("../lib/notices");
  notices.resetNoticesForTests();
  const { NoticeHost } = await import("./notices");
  await act(async () => {
    render(<App />, { container: document.getElementById("root")! });
  });
  await act(async () => {
    await new Promise((r) => setTimeout(r, 0));
  });
  void NoticeHost;
  return notices;
}

const mainPage = () => document.querySelector("[data-main]")!.getAttribute("data-page");
const sent = (cmd: string) => calls.filter(([c]) => c === cmd).map(([, a]) => a);

it("loads the settings' theme, the owner member and the key notice at start", async () => {
  const notices = await start();
  expect(document.documentElement.dataset.theme).toBe("dusk");
  expect(localStorage.getItem("tovrin-theme")).toBe("dusk");
  expect(sent("tovrin_write_text")).toEqual([]);
  expect(notices.noticeSnapshot().showing.map((n) => [n.text, n.stays])).toEqual([
    ["Other apps now need the AI's key.", true],
  ]);
  expect(sent("beta_note_feature")).toEqual([{ name: "chat" }]);
  expect(sent("set_edit_menu")).toEqual([{ undo: null, redo: null }]);
});

it("routes menu choices to pages, the sidebar and the history", async () => {
  await start();
  await act(async () => emit("menu", "page-workshop"));
  expect(mainPage()).toBe("workshop");
  await act(async () => emit("menu", "settings"));
  expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Settings");
  await act(async () => emit("menu", "go-back"));
  expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Models");
  await act(async () => emit("menu", "go-forward"));
  expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Settings");
  await act(async () => emit("menu", "toggle-sidebar"));
  expect(document.querySelector(".shell")!.getAttribute("data-sidebar")).toBe("hidden");
  expect(sent("set_sidebar_shown")).toEqual([{ shown: false }]);
  expect(localStorage.getItem("tovrin-sidebar")).toBe("hidden");
  await act(async () => emit("menu", "go-to-message-box"));
  await act(async () => new Promise<void>((r) => requestAnimationFrame(() => r())));
  expect(mainPage()).toBe("chat");
  expect(document.activeElement?.id).toBe("message-box");
  expect(sent("beta_note_feature").map((a) => a.name)).toEqual(["chat", "workshop.models", "workshop.general", "workshop.models", "workshop.general", "chat"]);
});

it("takes the engine status from its event and saves a new theme", async () => {
  answers.save_settings = () => ({ state: "stopped" });
  await start();
  await act(async () => emit("engine-status", { state: "stopped" }));
  await act(async () => emit("menu", "page-workshop"));
  fireEvent.click(document.querySelector('.sidebar [data-section="appearance"]')!);
  await act(async () => {
    fireEvent.click(document.querySelector('[data-theme-card="light"]')!);
  });
  expect(document.documentElement.dataset.scheme).toBe("light");
  expect(sent("save_settings")).toEqual([{ changes: { theme: "light" } }]);
});

it("shows a failed theme save with its context", async () => {
  answers.save_settings = () => {
    throw "could not write settings.json.tmp: No space left on device (os error 28)";
  };
  const notices = await start();
  await act(async () => emit("menu", "page-workshop"));
  fireEvent.click(document.querySelector('.sidebar [data-section="appearance"]')!);
  await act(async () => {
    fireEvent.click(document.querySelector('[data-theme-card="hearth"]')!);
  });
  expect(document.documentElement.dataset.theme).toBe("hearth");
  expect(notices.noticeSnapshot().showing.map((n) => n.text)).toContain(
    "Appearance not saved. could not write settings.json.tmp: No space left on device (os error 28)",
  );
});

it("opens live links through the backend with https, and nothing else", async () => {
  answers.open_external = () => null;
  await start();
  const box = document.createElement("div");
  box.innerHTML =
    '<div data-live-links><a id="a" href="HTTP://example.com/x">a</a><a id="m" href="mailto:me@example.com">m</a></div>' +
    '<a id="b" href="https://example.com/">b</a><a id="c" data-live-link href="/rel">c</a>';
  document.querySelector("[data-main]")!.append(box);
  for (const id of ["a", "m", "b", "c"]) fireEvent.click(document.getElementById(id)!);
  expect(sent("open_external")).toEqual([{ url: "https://example.com/x" }, { url: "mailto:me@example.com" }]);
});

it("sets the web view's zoom through the host inside the application", async () => {
  const setZoom = vi.fn(() => Promise.resolve());
  window.__TOVRIN_INTERNALS__!.setZoom = setZoom;
  localStorage.setItem("tovrin-zoom", "1.25");
  await start();
  expect(setZoom).toHaveBeenCalledWith(1.25);
  await act(async () => {
    fireEvent.keyDown(window, { key: "=", ctrlKey: true });
  });
  expect(setZoom).toHaveBeenLastCalledWith(1.5);
  expect(document.documentElement.style.zoom).toBe("");
  expect(localStorage.getItem("tovrin-zoom")).toBe("1.5");
});

it("asks before going back from a page with unsaved changes", async () => {
  await start();
  const { addUnsavedCheck } = await import("../lib/unsaved");
  await act(async () => emit("menu", "page-workshop"));
  const remove = addUnsavedCheck(() => true);
  await act(async () => emit("menu", "go-back"));
  const dialog = screen.getByRole("alertdialog");
  expect(dialog.textContent).toContain("Leave without saving?");
  expect(dialog.textContent).toContain("What you typed on this page is not saved yet and will be lost.");
  expect(document.activeElement?.textContent).toBe("Cancel");
  await act(async () => {
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
  });
  expect(mainPage()).toBe("workshop");
  await act(async () => emit("menu", "go-back"));
  await act(async () => {
    fireEvent.click(screen.getByRole("button", { name: "Leave" }));
  });
  expect(mainPage()).toBe("chat");
  remove();
});

it("tells once per chat that a long chat was fitted to the window", async () => {
  const notices = await start();
  const fitted = () =>
    notices.noticeSnapshot().showing.filter((n) => n.text.startsWith("This chat is too long for this computer"));
  await act(async () => emit("context-fitted", 4));
  const first = fitted()[0]?.id;
  await act(async () => emit("context-fitted", 6));
  // Not shown again: the first notice stays as it was (a second one would replace it).
  expect(fitted().map((n) => n.id)).toEqual([first]);
  expect(fitted().map((n) => [n.text, n.stays])).toEqual([
    [
      "This chat is too long for this computer to read at once. Tovrin answers from your latest messages. The whole chat is still here.",
      false,
    ],
  ]);
});

it("copies files dropped on the Filing row into the Inbox and says what happened", async () => {
  answers.inbox_add = (a) => {
    if (a.path === "/x/notes.txt") return "notes.txt";
    if (a.path === "/x/scan.pdf") return "scan 2.pdf";
    throw "It is a folder, so it was not copied.";
  };
  const notices = await start();
  const filing = document.querySelector("[data-inbox-drop]")!;
  const dropped = vi.fn();
  const { registerDropTarget } = await import("../lib/unsaved");
  const remove = registerDropTarget({ hover: () => undefined, drop: dropped });
  document.elementFromPoint = () => filing;
  await act(async () => {
    emit("tovrin://drag-drop", { paths: ["/x/notes.txt", "/x/scan.pdf", "/x/Photos"], position: { x: 10, y: 10 } });
    await new Promise((r) => setTimeout(r, 0));
  });
  expect(sent("inbox_add")).toEqual([{ path: "/x/notes.txt" }, { path: "/x/scan.pdf" }, { path: "/x/Photos" }]);
  const shown = notices.noticeSnapshot().showing.map((n) => [n.text, n.kind]);
  expect(shown).toContainEqual([
    "Copied notes.txt to your Inbox. Copied scan.pdf to your Inbox as scan 2.pdf.",
    "info",
  ]);
  expect(shown).toContainEqual(["Photos was not copied. It is a folder, so it was not copied.", "error"]);
  expect(dropped).not.toHaveBeenCalled();
  // Elsewhere the registered drop target takes the files.
  document.elementFromPoint = () => document.querySelector("[data-main]");
  await act(async () => emit("tovrin://drag-drop", { paths: ["/x/a.png"], position: { x: 500, y: 300 } }));
  expect(dropped).toHaveBeenCalledWith(["/x/a.png"]);
  remove();
});

it("re-renders a screen only for the contexts it reads", async () => {
  const { registerScreen } = await import("../lib/screens");
  const { useNavigation } = await import("../lib/context");
  const { useEngine } = await import("../engine/context");
  const renders = { navigation: 0, engine: 0 };
  registerScreen("workshop", "console", function NavigationProbe() {
    renders.navigation++;
    return <p>{useNavigation().workshopSection}</p>;
  });
  await start();
  // Registered once the page's own screens are in, so the probe stands in for the real one.
  registerScreen("workshop", "diagnostics", function EngineProbe() {
    renders.engine++;
    return <p>{useEngine().status.state}</p>;
  });
  await act(async () => emit("menu", "page-workshop"));
  fireEvent.click(document.querySelector('.sidebar [data-section="console"]')!);
  const shown = renders.navigation;
  await act(async () => emit("engine-status", { state: "starting", model: "m.gguf" }));
  await act(async () => emit("engine-queue", { runs: [], slots: 2 }));
  await act(async () => emit("menu", "toggle-sidebar"));
  expect(renders.navigation).toBe(shown);

  fireEvent.click(document.querySelector('.sidebar [data-section="diagnostics"]')!);
  expect(screen.getByText("starting")).toBeTruthy();
  const before = renders.engine;
  await act(async () => emit("engine-queue", { runs: [], slots: 3 }));
  expect(renders.engine).toBe(before + 1);
  await act(async () => emit("routines-changed", []));
  expect(renders.engine).toBe(before + 1);
});

it("marks the Staff view button with the staff who need the household, else a dot while any works", async () => {
  answers.list_agents = () => [
    { id: "home-chef", name: "Home Chef" },
    { id: "builder", name: "Builder" },
  ];
  await start();
  const button = () => document.querySelector<HTMLButtonElement>('[data-view-button="staff"]')!;
  const mark = () => [button().querySelector("[data-view-badge]")?.textContent ?? null, button().querySelector("[data-view-dot]") !== null];
  expect(button().getAttribute("aria-label")).toBe("Staff");
  expect(button().title).toBe("Staff (Ctrl+Alt+1)");
  expect(mark()).toEqual([null, false]);
  await act(async () => emit("run-started", { run: "r1", staff: "home-chef", routine: null }));
  await act(async () => emit("engine-queue", { runs: [{ run: "r1", staff: "home-chef", routine: null }], slots: 1 }));
  expect(button().getAttribute("aria-label")).toBe("Staff, Home Chef is working");
  expect(mark()).toEqual([null, true]);
  await act(async () => emit("run-started", { run: "r2", staff: "builder", routine: null }));
  await act(async () => emit("tool-request", { run: "r1" }));
  await act(async () => emit("tool-request", { run: "r2" }));
  expect(button().getAttribute("aria-label")).toBe("Staff, 2 staff members need you");
  expect(mark()).toEqual(["2", false]);
  await act(async () => emit("tool-result", { run: "r2" }));
  expect(mark()).toEqual(["1", false]);
  await act(async () => emit("run-ended", { run: "r1", staff: "home-chef", routine: null, outcome: "done", ms: 5 }));
  await act(async () => emit("run-ended", { run: "r2", staff: "builder", routine: null, outcome: "done", ms: 5 }));
  expect(mark()).toEqual([null, false]);
});
