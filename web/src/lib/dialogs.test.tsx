import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { confirmDialog, promptDialog, resetNoticesForTests } from "./notices";
import { DialogHost } from "./dialogs";

beforeEach(() => {
  resetNoticesForTests();
  document.body.innerHTML = '<div id="root"><button id="outside">outside</button><div id="host"></div></div>';
});
afterEach(() => cleanup());

function mount() {
  return render(<DialogHost />, { container: document.getElementById("host")! });
}

describe("confirmation", () => {
  it("starts a destructive one on Cancel; Escape answers false; the backdrop does nothing", async () => {
    mount();
    const outside = document.getElementById("outside")!;
    outside.focus();
    let answer: Promise<boolean> = Promise.resolve(true);
    act(() => {
      answer = confirmDialog({ title: "Delete this chat?", message: "It goes for good.", action: "Delete", destructive: true });
    });
    const dialog = screen.getByRole("alertdialog");
    expect(dialog.getAttribute("aria-modal")).toBe("true");
    expect(document.activeElement?.textContent).toBe("Cancel");
    expect(outside.closest("[inert]")).not.toBeNull();
    fireEvent.mouseDown(dialog);
    expect(screen.queryByRole("alertdialog")).not.toBeNull();
    act(() => {
      fireEvent.keyDown(document, { key: "Escape" });
    });
    await expect(answer).resolves.toBe(false);
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(outside.closest("[inert]")).toBeNull();
    expect(document.activeElement).toBe(outside);
  });

  it("starts a plain one on its action and answers true", async () => {
    mount();
    let answer: Promise<boolean> = Promise.resolve(false);
    act(() => {
      answer = confirmDialog({ title: "Connect?", action: "Connect" });
    });
    expect(document.activeElement?.textContent).toBe("Connect");
    act(() => {
      fireEvent.click(document.activeElement!);
    });
    await expect(answer).resolves.toBe(true);
  });

  it("keeps Tab inside the dialog", () => {
    mount();
    act(() => {
      void confirmDialog({ title: "Leave without saving?", action: "Leave", destructive: true });
    });
    const [cancel, leave] = screen.getAllByRole("button").filter((b) => b.closest('[role="alertdialog"]'));
    expect(document.activeElement).toBe(cancel);
    fireEvent.keyDown(document, { key: "Tab" });
    expect(document.activeElement).toBe(leave);
    fireEvent.keyDown(document, { key: "Tab" });
    expect(document.activeElement).toBe(cancel);
    fireEvent.keyDown(document, { key: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(leave);
  });
});

describe("prompt", () => {
  it("disables its action while blank and answers the text, or null from the backdrop", async () => {
    mount();
    let answer: Promise<string | null> = Promise.resolve(null);
    act(() => {
      answer = promptDialog({ title: "Rename chat", action: "Rename", label: "Title", value: "Old" });
    });
    const field = screen.getByLabelText("Title") as HTMLInputElement;
    const rename = screen.getByRole("button", { name: "Rename" });
    fireEvent.change(field, { target: { value: "  " } });
    expect(rename.hasAttribute("disabled")).toBe(true);
    fireEvent.change(field, { target: { value: "Garden beds" } });
    act(() => {
      fireEvent.click(rename);
    });
    await expect(answer).resolves.toBe("Garden beds");

    let second: Promise<string | null> = Promise.resolve("x");
    act(() => {
      second = promptDialog({ title: "Name", action: "OK", label: "Name" });
    });
    act(() => {
      fireEvent.mouseDown(screen.getByRole("dialog"));
    });
    await expect(second).resolves.toBeNull();
  });
});
