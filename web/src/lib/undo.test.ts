import {
  browser,
  editMenuTitles,
  installEditMenuSync,
  noteTyping,
  offerUndo,
  redoFor,
  resetUndoForTests,
  setPageUndo,
  undoFor,
  undoTarget,
  withdrawUndo,
} from "./undo";

let canUndo = false;
let canRedo = false;

beforeEach(() => {
  resetUndoForTests();
  document.body.innerHTML = '<input id="field" type="text"><button id="btn">b</button><textarea id="ta"></textarea>';
  canUndo = false;
  canRedo = false;
  vi.spyOn(browser, "can").mockImplementation((c: "undo" | "redo"): boolean => (c === "undo" ? canUndo : canRedo));
  vi.spyOn(browser, "run").mockImplementation((): boolean => true);
});
afterEach(() => vi.restoreAllMocks());

const field = () => document.getElementById("field")!;
/** Lets the answers to the Edit-menu calls so far come in. */
const answered = () => new Promise((done) => setTimeout(done, 0));
const button = () => document.getElementById("btn")!;
const type = (el: Element) => {
  const e = new Event("input", { bubbles: true });
  el.dispatchEvent(e);
  noteTyping(e);
};
const openDialog = () => {
  const d = document.createElement("div");
  d.setAttribute("aria-modal", "true");
  document.body.append(d);
};

describe("what undo applies to", () => {
  it.each<[string, () => unknown, string, string | null]>([
    // [description, set-up, element, expected target]
    ["text field, no app entry", () => undefined, "field", "typing"],
    ["outside, nothing", () => undefined, "btn", null],
    ["outside, app entry", () => offerUndo("Delete Chat", () => undefined), "btn", "app"],
    [
      "outside, page handler beats the app entry",
      () => {
        offerUndo("Delete Chat", () => undefined);
        setPageUndo({ canUndo: () => true, undo: () => undefined, canRedo: () => false, redo: () => undefined });
      },
      "btn",
      "page",
    ],
    [
      "outside, page handler with nothing to undo",
      () => {
        offerUndo("Delete Chat", () => undefined);
        setPageUndo({ canUndo: () => false, undo: () => undefined, canRedo: () => false, redo: () => undefined });
      },
      "btn",
      "app",
    ],
    [
      "text field typed after the offer",
      () => {
        offerUndo("Delete Chat", () => undefined);
        canUndo = true;
        type(field());
      },
      "field",
      "typing",
    ],
    [
      "text field typed before the offer",
      () => {
        canUndo = true;
        type(field());
        offerUndo("Delete Chat", () => undefined);
      },
      "field",
      "app",
    ],
    [
      "text field typed after the offer but nothing left to undo",
      () => {
        offerUndo("Delete Chat", () => undefined);
        type(field());
        canUndo = false;
      },
      "field",
      "app",
    ],
    [
      "text field with a dialog open",
      () => {
        offerUndo("Delete Chat", () => undefined);
        openDialog();
      },
      "field",
      "typing",
    ],
    [
      "outside with a dialog open",
      () => {
        offerUndo("Delete Chat", () => undefined);
        openDialog();
      },
      "btn",
      null,
    ],
  ])("%s", (_name, setUp, id, want) => {
    setUp();
    expect(undoTarget(document.getElementById(id))).toBe(want);
  });
});

describe("Edit menu titles", () => {
  it("follows the focus and the typing", () => {
    offerUndo("Delete Chat", () => undefined);
    expect(editMenuTitles(button())).toEqual({ undo: "Undo Delete Chat", redo: null });
    canUndo = true;
    type(field());
    expect(editMenuTitles(field())).toEqual({ undo: "Undo Typing", redo: null });
    canRedo = true;
    expect(editMenuTitles(field()).redo).toBe("Redo Typing");
    setPageUndo({ canUndo: () => true, undo: () => undefined, canRedo: () => true, redo: () => undefined });
    expect(editMenuTitles(button())).toEqual({ undo: "Undo", redo: "Redo" });
  });

  it("names an unnamed app entry plainly", () => {
    offerUndo("", () => undefined);
    expect(editMenuTitles(button()).undo).toBe("Undo");
  });

  it("sends titles only when they change, and again after a failure", async () => {
    const sent: unknown[] = [];
    let failNext = false;
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const stop = installEditMenuSync((t) => {
      sent.push(t);
      if (failNext) {
        failNext = false;
        return Promise.reject("The Edit menu was not built, so Undo and Redo cannot change.");
      }
      return Promise.resolve(null);
    });
    expect(sent).toEqual([{ undo: null, redo: null }]);
    await answered();
    failNext = true;
    const id = offerUndo("Delete Chat", () => undefined);
    expect(sent).toHaveLength(2);
    await answered();
    expect(errors).toHaveBeenCalledWith(
      "Edit menu not updated: The Edit menu was not built, so Undo and Redo cannot change.",
    );
    withdrawUndo(id);
    await answered();
    offerUndo("Delete Chat", () => undefined);
    expect(sent).toHaveLength(4);
    await answered();
    document.body.dispatchEvent(new Event("input", { bubbles: true }));
    expect(sent).toHaveLength(4);
    stop();
  });

  it("sends one call at a time, and after its answer the titles as they are then", async () => {
    const sent: unknown[] = [];
    const answers: (() => void)[] = [];
    const stop = installEditMenuSync((t) => {
      sent.push(t);
      return new Promise((done) => answers.push(() => done(null)));
    });
    const redoable = { canUndo: () => false, undo: () => undefined, canRedo: () => true, redo: () => undefined };
    setPageUndo({ ...redoable, canUndo: () => true, canRedo: () => false });
    setPageUndo(redoable);
    expect(sent).toEqual([{ undo: null, redo: null }]);
    answers[0]();
    await answered();
    expect(sent).toEqual([{ undo: null, redo: null }, { undo: null, redo: "Redo" }]);
    stop();
  });
});

describe("undoing and redoing", () => {
  it("runs the app entry once and clears it", () => {
    const undone = vi.fn();
    offerUndo("Delete Chat", undone);
    expect(undoFor(button())).toBe(true);
    expect(undoFor(button())).toBe(false);
    expect(undone).toHaveBeenCalledTimes(1);
  });

  it("falls back to the app entry when typing has nothing to undo", () => {
    const undone = vi.fn();
    offerUndo("Delete Chat", undone);
    canUndo = true;
    type(field());
    canUndo = false;
    expect(undoFor(field())).toBe(true);
    expect(undone).toHaveBeenCalledTimes(1);
  });

  it("uses the browser for typing, and the page handler outside fields", () => {
    canUndo = true;
    type(field());
    expect(undoFor(field())).toBe(true);
    expect(browser.run).toHaveBeenCalledWith("undo");
    const redo = vi.fn();
    setPageUndo({ canUndo: () => false, undo: () => undefined, canRedo: () => true, redo });
    expect(redoFor(button())).toBe(true);
    expect(redo).toHaveBeenCalled();
    openDialog();
    expect(redoFor(button())).toBe(false);
  });

  it("replaces an older offer and ignores a stale withdrawal", () => {
    const first = vi.fn();
    const second = vi.fn();
    const a = offerUndo("One", first);
    offerUndo("Two", second);
    withdrawUndo(a);
    expect(editMenuTitles(button()).undo).toBe("Undo Two");
    undoFor(button());
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalled();
  });
});
