import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { noticeSnapshot, pressNoticeAction, resetNoticesForTests } from "../lib/notices";
import { previewCall } from "../preview";
import { CHANGED_SINCE_OPENED } from "./commands";
import { CUT_LINE, FileEditor } from "./FileEditor";

const write = (rel: string, text: string) => previewCall("tovrin_write_text", { rel, text });
const read = async (rel: string) => ((await previewCall("tovrin_read_text", { rel })) as [string, boolean])[0];
const box = (rel: string) => screen.getByLabelText(`Contents of ${rel}`) as HTMLTextAreaElement;
const button = (name: string | RegExp) => screen.getByRole("button", { name }) as HTMLButtonElement;
const note = () => document.querySelector("[data-editor-note]")!.textContent;

// Rendering the first case on a busy machine can take several seconds.
vi.setConfig({ testTimeout: 20_000 });

beforeEach(() => resetNoticesForTests());
afterEach(() => cleanup());

describe("the text-file editor", () => {
  it("refuses a save over a file changed meanwhile, keeps the typing, and Reload takes the new text", async () => {
    await write("Notes/conflict.md", "first\n");
    render(<FileEditor rel="Notes/conflict.md" />);
    await waitFor(() => expect(box("Notes/conflict.md").value).toBe("first\n"), { timeout: 5000 });
    expect(button("Save").disabled).toBe(true);
    fireEvent.change(box("Notes/conflict.md"), { target: { value: "my typing\n" } });
    await write("Notes/conflict.md", "someone else\n");
    await act(async () => fireEvent.click(button("Save")));
    expect(note()).toBe(CHANGED_SINCE_OPENED);
    expect(box("Notes/conflict.md").value).toBe("my typing\n");
    expect(button("Save").disabled).toBe(true);
    expect(await read("Notes/conflict.md")).toBe("someone else\n");
    await act(async () => fireEvent.click(button("Reload")));
    expect(box("Notes/conflict.md").value).toBe("someone else\n");
    expect(screen.queryByRole("button", { name: "Reload" })).toBeNull();
  });

  it("shows the missing line for a file not there yet, and saving makes it", async () => {
    const saved: string[] = [];
    render(<FileEditor rel="Notes/new.md" missing="Nothing written here yet." onText={(t) => saved.push(t)} />);
    await waitFor(() => expect(note()).toBe("Nothing written here yet."));
    expect(box("Notes/new.md").value).toBe("");
    fireEvent.change(box("Notes/new.md"), { target: { value: "hello" } });
    expect(note()).toBe("");
    await act(async () => fireEvent.click(button("Save")));
    expect(note()).toBe("Saved");
    expect(await read("Notes/new.md")).toBe("hello");
    expect(saved).toEqual(["hello"]);
  });

  it("shows a read error in the note when no missing line is set", async () => {
    render(<FileEditor rel="Notes/absent.md" />);
    await waitFor(() => expect(note()).toMatch(/No such file or directory/));
  });

  it("Discard Changes puts back the text last saved, not an older version", async () => {
    await write("Notes/discard.md", "one");
    await write("Notes/discard.md", "two");
    const dirty: boolean[] = [];
    render(<FileEditor rel="Notes/discard.md" onDirty={(d) => dirty.push(d)} />);
    await waitFor(() => expect(box("Notes/discard.md").value).toBe("two"), { timeout: 5000 });
    fireEvent.change(box("Notes/discard.md"), { target: { value: "three" } });
    await act(async () => fireEvent.click(button("Save")));
    fireEvent.change(box("Notes/discard.md"), { target: { value: "four" } });
    expect(dirty.at(-1)).toBe(true);
    fireEvent.click(button("Discard Changes"));
    expect(box("Notes/discard.md").value).toBe("three");
    expect(dirty.at(-1)).toBe(false);
    expect(button("Discard Changes").disabled).toBe(true);
  });

  it("restores a version with an Undo that gives the conflict state over new typing", async () => {
    await write("Notes/versions.md", "oldest");
    await write("Notes/versions.md", "middle");
    await write("Notes/versions.md", "newest");
    let saves = 0;
    render(<FileEditor rel="Notes/versions.md" onSaved={() => (saves += 1)} />);
    await waitFor(() => expect(button("Previous Versions (2)").disabled).toBe(false));
    fireEvent.click(button("Previous Versions (2)"));
    const versions = screen.getAllByRole("button").filter((b) => b.hasAttribute("data-version"));
    expect(versions.map((b) => b.querySelector(".file-version-line")!.textContent)).toEqual(["middle", "oldest"]);
    await act(async () => fireEvent.click(versions[1]!));
    await waitFor(() => expect((screen.getByLabelText(/^Version from/) as HTMLTextAreaElement).value).toBe("oldest"));
    await act(async () => fireEvent.click(button("Restore This Version")));
    await waitFor(() => expect(box("Notes/versions.md").value).toBe("oldest"), { timeout: 5000 });
    expect(screen.queryByRole("button", { name: "Restore This Version" })).toBeNull();
    const notice = noticeSnapshot().showing.find((n) => n.text.startsWith("Restored the version from "))!;
    expect(notice.action?.label).toBe("Undo");
    expect(notice.action?.undoName).toBe("Restore Version");
    expect(saves).toBe(1);

    fireEvent.change(box("Notes/versions.md"), { target: { value: "typed after the restore" } });
    await act(async () => {
      pressNoticeAction(notice.id);
      await new Promise((r) => setTimeout(r, 20));
    });
    await waitFor(() => expect(note()).toBe(CHANGED_SINCE_OPENED));
    expect(await read("Notes/versions.md")).toBe("newest");
    expect(box("Notes/versions.md").value).toBe("typed after the restore");
    expect(saves).toBe(2);
    await act(async () => fireEvent.click(button("Reload")));
    expect(box("Notes/versions.md").value).toBe("newest");
  });

  it("shows a file over the read limit read-only with Save off and the long-file line", async () => {
    await write("Notes/long.txt", "x".repeat(500_000));
    render(<FileEditor rel="Notes/long.txt" />);
    await waitFor(() => expect(note()).toBe(CUT_LINE));
    expect(box("Notes/long.txt").value.length).toBe(400_000);
    expect(box("Notes/long.txt").readOnly).toBe(true);
    expect(button("Save").disabled).toBe(true);
  });

  it("read-only shows neither Save, Discard nor versions; the shortcut saves only when asked for", async () => {
    await write("Notes/plain.md", "text");
    const { unmount } = render(<FileEditor rel="Notes/plain.md" readOnly reveal={false} />);
    await waitFor(() => expect(box("Notes/plain.md").value).toBe("text"), { timeout: 5000 });
    expect(screen.queryAllByRole("button")).toEqual([]);
    unmount();
    render(<FileEditor rel="Notes/plain.md" shortcut label="plain notes" />);
    const b = screen.getByLabelText("Contents of plain notes") as HTMLTextAreaElement;
    await waitFor(() => expect(b.value).toBe("text"));
    fireEvent.change(b, { target: { value: "by keyboard" } });
    await act(async () => {
      fireEvent.keyDown(window, { key: "s", ctrlKey: true });
    });
    await waitFor(() => expect(note()).toBe("Saved"));
    expect(await read("Notes/plain.md")).toBe("by keyboard");
  });
});
