import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { NavigationCtx, type NavigationContext } from "../lib/context";
import { fileLabel } from "../lib/modelLabels";
import { CATALOG, installedRecord } from "../preview/state";
import type { CatalogRow, EngineStatus } from "../lib/types";
import { EngineCtx, type EngineContext } from "./context";
import { useFirstItemFocus } from "./menuItems";
import { useMenuPopup } from "./menus";
import { EngineStatusRow } from "./StatusRow";

afterEach(() => cleanup());

const FILES = ["Qwen3-8B-Q4_K_M.gguf", "my-model-Q5_K_S.gguf"];
const catalog = CATALOG.map((m) => ({ ...m, fit: "green", downloaded: true })) as CatalogRow[];
const installed = FILES.map(installedRecord);

function show(status: EngineStatus) {
  const chooseModel = vi.fn(() => Promise.resolve());
  const stopEngine = vi.fn(() => Promise.resolve());
  const label = (f: string) => fileLabel(f, installed.find((m) => m.file === f), catalog);
  const engine = {
    status,
    live: status.state === "running",
    models: FILES,
    loadProgress: null,
    build: null,
    labelFor: label,
    titleFor: (f: string) => label(f).name,
    techNameFor: (f: string) => label(f).technical,
    chooseModel,
    stopEngine,
  } as unknown as EngineContext;
  const nav = { setPage: vi.fn(), setWorkshopSection: vi.fn() } as unknown as NavigationContext;
  render(
    <NavigationCtx.Provider value={nav}>
      <EngineCtx.Provider value={engine}>
        <EngineStatusRow />
      </EngineCtx.Provider>
    </NavigationCtx.Provider>,
  );
  return { chooseModel, stopEngine };
}

const button = () => screen.getByRole("button", { name: /Off|On ·/ });
const focusedText = () => document.activeElement?.textContent;

describe("the engine status row's menu", () => {
  it("turns the AI on with the model chosen, moving through the models with the arrows", async () => {
    const { chooseModel } = show({ state: "stopped" });
    fireEvent.click(button());
    expect(button().getAttribute("aria-expanded")).toBe("true");
    const first = await screen.findByText("Qwen 3 Medium");
    expect(first.closest("[role=menuitem]")).toBe(document.activeElement);
    expect(screen.getByText("Turn on with")).toBeTruthy();
    fireEvent.keyDown(document.activeElement!, { key: "ArrowDown" });
    expect(focusedText()).toContain("My Model");
    fireEvent.keyDown(document.activeElement!, { key: "ArrowDown" });
    expect(focusedText()).toContain("Qwen 3 Medium");
    fireEvent.click(document.activeElement!);
    expect(chooseModel).toHaveBeenCalledWith("Qwen3-8B-Q4_K_M.gguf");
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("names the running model with its maker line, offers the others and Turn Off, and closes on Escape", async () => {
    const { stopEngine } = show({ state: "running", model: FILES[0]!, port: 1 });
    expect(button().textContent).toBe("On · Qwen 3 Medium");
    fireEvent.click(button());
    const menu = screen.getByRole("menu", { name: "Engine" });
    expect(menu.textContent).toContain("by Alibaba · Writing");
    expect(menu.textContent).toContain("Switch to");
    expect(focusedText()).toContain("My Model");
    fireEvent.keyDown(document.activeElement!, { key: "End" });
    expect(focusedText()).toBe("Turn Off");
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(button());
    fireEvent.click(button());
    await act(async () => fireEvent.click(screen.getByText("Turn Off")));
    expect(stopEngine).toHaveBeenCalledTimes(1);
  });
});

/** A popup menu whose items are drawn only when `arrive` is pressed. */
function LateMenu() {
  const menu = useMenuPopup();
  const [arrived, setArrived] = useState(false);
  return (
    <div ref={menu.root} onKeyDown={menu.onKeyDown}>
      <button ref={menu.button} type="button" onClick={() => menu.setOpen(true)}>
        Open
      </button>
      <button type="button" onClick={() => setArrived(true)}>
        arrive
      </button>
      {menu.open && arrived ? <LateItems /> : null}
    </div>
  );
}

function LateItems() {
  const menu = useFirstItemFocus();
  return (
    <div role="menu" ref={menu}>
      <button type="button" role="menuitem" disabled>
        Off
      </button>
      <button type="button" role="menuitem">
        First
      </button>
      <button type="button" role="menuitem">
        Second
      </button>
    </div>
  );
}

it("a menu's items that arrive after it opened take the focus on the first enabled one", () => {
  render(<LateMenu />);
  fireEvent.click(screen.getByText("Open"));
  expect(document.activeElement?.textContent).not.toBe("First");
  fireEvent.click(screen.getByText("arrive"));
  expect(focusedText()).toBe("First");
  fireEvent.keyDown(document.activeElement!, { key: "ArrowDown" });
  expect(focusedText()).toBe("Second");
});

it("says why the engine is off when it closed on its own, and only then", () => {
  show({
    state: "stopped",
    message: "The AI closed on its own. It starts again with your next message.\n\nDetails: llama-server ended with signal 9 (SIGKILL).",
  });
  expect(button().textContent).toBe("Off");
  const alert = screen.getByRole("alert");
  expect(alert.querySelector("summary")?.textContent).toBe("The AI closed on its own. It starts again with your next message.");
  expect(screen.getByLabelText("Error details").textContent).toBe("Details: llama-server ended with signal 9 (SIGKILL).");
  cleanup();
  show({ state: "stopped" });
  expect(screen.queryByRole("alert")).toBeNull();
});
