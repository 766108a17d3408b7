import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import type { FolderNode } from "../household/commands";
import { HouseholdCtx, type HouseholdContext } from "../household/context";
import { NavigationCtx, type NavigationContext } from "../lib/context";
import { addPreviewBranches, emit, previewBranch } from "../preview/backend";
import "../preview";
import { FolderPane, FoldersPage, PAGE_EMPTY, PANE_EMPTY } from "./FolderTrees";

const node = (path: string, counts: Partial<FolderNode> = {}, children: FolderNode[] = []): FolderNode => ({
  path,
  name: path.split("/").pop()!,
  readable: 0,
  described: 0,
  pending: 0,
  skipped: 0,
  children,
  ...counts,
});
const TREE = [
  node("Beta", { readable: 2 }, [node("Beta/reports", { readable: 2 })]),
  node("Recipes", { readable: 3, pending: 1, over_budget: true }),
  node("Receipts", { readable: 1 }, [node("Receipts/Groceries", { readable: 1 }), node("Receipts/Home")]),
];

let tree: FolderNode[] = TREE;
let reads = 0;
const original = previewBranch("tovrin_tree");
// Rendering the first case on a busy machine can take several seconds.
vi.setConfig({ testTimeout: 20_000 });

beforeEach(() => {
  tree = TREE;
  reads = 0;
  addPreviewBranches({
    tovrin_tree: () => {
      reads += 1;
      return structuredClone(tree);
    },
  });
});
afterEach(() => {
  cleanup();
  if (original) addPreviewBranches({ tovrin_tree: original });
});

function withContexts(children: ReactNode, household: Partial<HouseholdContext>) {
  const nav = { page: "household", householdSection: "folders", workshopSection: "models" } as unknown as NavigationContext;
  return (
    <NavigationCtx.Provider value={nav}>
      <HouseholdCtx.Provider value={{ agents: [], activeAgent: null, profile: null, ...household } as unknown as HouseholdContext}>
        {children}
      </HouseholdCtx.Provider>
    </NavigationCtx.Provider>
  );
}
const row = (path: string) => document.querySelector(`[data-folder="${path}"]`) as HTMLElement | null;

describe("the Your folders pane", () => {
  it("highlights the open member's folders in every written form, not their parents", async () => {
    const chef = { id: "home-chef", name: "Home Chef", folders: ["~/Tovrin/Recipes", "Receipts/Groceries/"] };
    render(withContexts(<FolderPane />, { agents: [chef], activeAgent: chef }));
    await waitFor(() => expect(row("Recipes")).not.toBeNull(), { timeout: 5000 });
    expect(screen.getByText("Highlighted folders are the ones this staff member can read.")).toBeTruthy();
    expect(row("Recipes")!.hasAttribute("data-granted")).toBe(true);
    expect(row("Receipts")!.hasAttribute("data-granted")).toBe(false);
    expect(row("Recipes")!.querySelector(".folder-counts")!.textContent).toBe(
      "3 files read · 1 picture to describe · older files not read for each question",
    );
    expect([...row("Recipes")!.querySelectorAll(".warn")].map((w) => w.textContent)).toEqual([
      "1 picture to describe",
      "older files not read for each question",
    ]);
    // The pane shows Beta's counts; every folder starts closed.
    expect(row("Beta")!.querySelector(".folder-counts")!.textContent).toBe("2 files read");
    expect(row("Receipts/Groceries")).toBeNull();
    const toggle = screen.getByRole("button", { name: "Expand Receipts" });
    fireEvent.keyDown(toggle, { key: "ArrowRight" });
    expect(row("Receipts/Groceries")!.hasAttribute("data-granted")).toBe(true);
    expect(row("Receipts/Home")!.hasAttribute("data-granted")).toBe(false);
    fireEvent.keyDown(screen.getByRole("button", { name: "Collapse Receipts" }), { key: "ArrowLeft" });
    expect(row("Receipts/Groceries")).toBeNull();
  });

  it.each([
    [{ id: "builder", name: "Builder", folders: [] }, "This staff member reads no folders."],
    [null, "Open a chat with a staff member to see which folders they read."],
  ])("words the line for %j", async (member, line) => {
    render(withContexts(<FolderPane />, { agents: member ? [member] : [], activeAgent: member }));
    await waitFor(() => expect(row("Recipes")).not.toBeNull(), { timeout: 5000 });
    expect(screen.getByText(line)).toBeTruthy();
    expect(document.querySelector("[data-granted]")).toBeNull();
  });

  it("reads the tree again on a finished picture batch only, and on Refresh", async () => {
    render(withContexts(<FolderPane />, {}));
    await waitFor(() => expect(reads).toBe(1));
    tree = [];
    await act(async () => emit("images-described", { done: 1, total: 2, name: "a.png", finished: false }));
    expect(reads).toBe(1);
    await act(async () => emit("images-described", { done: 2, total: 2, name: "", finished: true }));
    await waitFor(() => expect(screen.getByText(PANE_EMPTY)).toBeTruthy());
    expect(reads).toBe(2);
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await waitFor(() => expect(reads).toBe(3));
  });
});

describe("the Folders page", () => {
  it("opens the parents of lit folders, tags them, and shows Beta as not read by staff", async () => {
    render(withContexts(<FoldersPage />, { profile: { focus: ["meals"] } }));
    await waitFor(() => expect(row("Recipes")).not.toBeNull(), { timeout: 5000 });
    expect(row("Recipes")!.querySelector(".start-here")!.textContent).toBe("start here");
    expect(row("Receipts")!.querySelector(".start-here")).toBeNull();
    expect(row("Receipts/Groceries")!.hasAttribute("data-lit")).toBe(true);
    expect(row("Receipts/Groceries")!.querySelector(".folder-note")!.textContent).toMatch(/^Grocery and food receipts/);
    expect(row("Beta")!.querySelector(".folder-counts")!.textContent).toBe("not read by staff");
    expect(row("Beta/reports")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Expand Beta" }));
    expect(row("Beta/reports")!.querySelector(".folder-counts")!.textContent).toBe("not read by staff");
    fireEvent.click(screen.getByRole("button", { name: "Collapse Receipts" }));
    expect(row("Receipts/Groceries")).toBeNull();
  });

  it("says so when there are no folders", async () => {
    tree = [];
    render(withContexts(<FoldersPage />, {}));
    await waitFor(() => expect(screen.getByText(PAGE_EMPTY)).toBeTruthy());
  });
});
