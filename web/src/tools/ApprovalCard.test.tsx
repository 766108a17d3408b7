// The approval cards against a stubbed bridge: lines, buttons and folding,
// the answer sent, and the Console's cards coming and going with the events.

import { act, fireEvent, render } from "@testing-library/react";

import { type Handler, installTestBridge, removeTestBridge } from "../lib/testBridge";
import { readToolRequest } from "./logic";

// The bridge is read when the modules load, so they load after it is set.
const card = () => import("./ApprovalCard");
const screens = () => import("./screens");
const lazy = () => import("../lib/lazy");

const calls: [string, Record<string, unknown>][] = [];
const handlers = new Map<string, Set<Handler>>();

function emit(event: string, payload: unknown) {
  for (const h of handlers.get(event) ?? []) h({ event, payload });
}

const settle = () =>
  act(async () => {
    for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
  });

const payload = (extra: Record<string, unknown> = {}) => ({
  id: "c1#1", server: "files", tool: "write_file", arguments: { path: "~/Tovrin/a.md" }, action: "Write a.md",
  choices: ["once", "chat", "always", "deny"], run: "r1", staff: null, reads: false, ...extra,
});

beforeEach(() => {
  calls.length = 0;
  handlers.clear();
  installTestBridge({ resolve_tool_call: () => true }, calls, handlers, () => Promise.resolve(null));
});
afterEach(() => removeTestBridge());

describe("approval card", () => {
  it("shows the action, the call, the explanation and one button per choice; a press answers", async () => {
    const { ApprovalCard } = await card();
    const view = render(<ApprovalCard request={readToolRequest(payload())!} />);
    const shown = view.container;
    expect(shown.querySelector(".tool-card-action")?.textContent).toBe("Write a.md");
    expect(shown.querySelector(".tool-card-line")?.textContent).toBe("Tovrin wants to run files/write_file with:");
    expect(shown.querySelector("strong")?.textContent).toBe("files/write_file");
    expect(shown.querySelector("pre")?.textContent).toBe('{\n  "path": "~/Tovrin/a.md"\n}');
    expect([...shown.querySelectorAll("button")].map((b) => b.textContent)).toEqual(["Allow Once", "Allow for This Chat", "Always Allow", "Deny"]);
    expect(shown.querySelector(".tool-card-buttons.wide")).not.toBeNull();
    expect(shown.querySelector("button.primary")?.textContent).toBe("Allow Once");
    expect(shown.querySelector("[data-tool-fold]")).toBeNull();
    fireEvent.click(shown.querySelector('[data-tool-choice="always"]')!);
    await settle();
    expect(calls.filter(([c]) => c === "resolve_tool_call")).toEqual([["resolve_tool_call", { id: "c1#1", choice: "always" }]]);
  });

  it("folds 13 lines with always offered, never without", async () => {
    const { ApprovalCard } = await card();
    const args = { list: Array.from({ length: 9 }, (_, i) => i) };
    const folded = render(<ApprovalCard request={readToolRequest(payload({ arguments: args }))!} />).container;
    const fold = folded.querySelector<HTMLButtonElement>("[data-tool-fold]")!;
    expect(fold.textContent).toBe("Show all 13 lines");
    expect(folded.querySelector("pre.folded")).not.toBeNull();
    fireEvent.click(fold);
    expect(fold.textContent).toBe("Show fewer lines");
    expect(folded.querySelector("pre.folded")).toBeNull();
    const plain = render(<ApprovalCard request={readToolRequest(payload({ arguments: args, choices: ["once", "deny"] }))!} />).container;
    expect(plain.querySelector("[data-tool-fold]")).toBeNull();
    expect(plain.querySelector(".tool-card-buttons.wide")).toBeNull();
  });

  it("on the Console: a run-less request comes with its event and goes with its result", async () => {
    const { ConsoleToolCards } = await screens();
    await (await lazy()).loadEveryPart();
    const view = render(<ConsoleToolCards />);
    await settle();
    act(() => emit("tool-request", payload({ id: "x", run: null, choices: [] })));
    act(() => emit("tool-request", payload({ id: "chat", run: "r2" })));
    expect([...view.container.querySelectorAll("[data-tool-card]")].map((c) => c.getAttribute("data-tool-card"))).toEqual(["x"]);
    expect([...view.container.querySelectorAll("button")].map((b) => b.textContent)).toEqual(["Allow Once", "Deny"]);
    act(() => emit("tool-result", { id: "x", server: "files", tool: "write_file", ok: true, result: "", put_back: null, run: null }));
    expect(view.container.querySelector("[data-tool-card]")).toBeNull();
  });
});
