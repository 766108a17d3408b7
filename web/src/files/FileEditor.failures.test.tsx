// The text-file editor inside the application: what it does with a failed
// read or save follows the failure's kind, whatever the failure's words.

import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";

import { installTestBridge, removeTestBridge } from "../lib/testBridge";
import { CHANGED_SINCE_OPENED } from "./commands";

vi.setConfig({ testTimeout: 20_000 });

// The bridge is read when the modules load, so they load after it is set.
const editor = async (failures: { read?: unknown; save?: unknown }) => {
  installTestBridge(
    {
      tovrin_read_text: () => {
        if (failures.read !== undefined) throw failures.read;
        return ["first\n", false];
      },
      tovrin_write_text: () => {
        throw failures.save;
      },
      tovrin_history: () => [],
    },
    [],
    new Map(),
    () => Promise.resolve(null),
  );
  const { FileEditor } = await import("./FileEditor");
  render(<FileEditor rel="Notes/list.md" missing="Nothing written here yet." />);
};
const note = () => document.querySelector("[data-editor-note]")?.textContent;
const reload = () => screen.queryByRole("button", { name: "Reload" });

afterEach(() => {
  cleanup();
  removeTestBridge();
});

describe("the editor's failures by kind", () => {
  it.each([
    { read: { message: "The list has not been written.", kind: "missing" }, shown: "Nothing written here yet." },
    { read: { message: "Gone (os error 2)", kind: "missing" }, shown: "Nothing written here yet." },
    // The words of a missing file without its kind are a failure like any other.
    { read: "cannot read /h/Tovrin/Notes/list.md: No such file or directory (os error 2)", shown: "cannot read /h/Tovrin/Notes/list.md: No such file or directory (os error 2)" },
    // A kind the page does not know is shown as the failure's text.
    { read: { message: "cannot read it", kind: "elsewhere" }, shown: "cannot read it" },
  ])("a read failing with $read shows $shown", async ({ read, shown }) => {
    await editor({ read });
    await waitFor(() => expect(note()).toBe(shown));
  });

  it.each([
    { save: { message: "Not saved: the file moved on.", kind: "changed_since_opened" }, conflict: true, shown: CHANGED_SINCE_OPENED },
    { save: CHANGED_SINCE_OPENED, conflict: false, shown: CHANGED_SINCE_OPENED },
    { save: { message: "The disk is full.", kind: "missing" }, conflict: false, shown: "The disk is full." },
  ])("a save failing with $save is a conflict: $conflict", async ({ save, conflict, shown }) => {
    await editor({ save });
    const box = (await screen.findByLabelText("Contents of Notes/list.md")) as HTMLTextAreaElement;
    await waitFor(() => expect(box.value).toBe("first\n"));
    fireEvent.change(box, { target: { value: "my typing\n" } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Save" })));
    await waitFor(() => expect(note()).toBe(shown));
    expect(reload() !== null).toBe(conflict);
    expect(box.value).toBe("my typing\n");
  });
});
