// The editor while a save is on its way: the save's answer is held until the
// case lets it go, so typing lands between the save's start and its end.
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";

let release: (() => void) | null = null;
vi.mock("../lib/bridge", async (orig) => {
  const real = await orig<typeof import("../lib/bridge")>();
  return {
    ...real,
    call: async (cmd: string, args?: Record<string, unknown>) => {
      const answer = real.call(cmd as never, args as never);
      if (cmd === "tovrin_write_text") await new Promise<void>((go) => (release = go));
      return answer;
    },
  };
});
const { previewCall } = await import("../preview");
const { FileEditor } = await import("./FileEditor");

vi.setConfig({ testTimeout: 20_000 });
afterEach(() => cleanup());

const box = () => screen.getByLabelText("Contents of Memory/held.md") as HTMLTextAreaElement;

it("keeps what was typed after a save began, marked unsaved, and saves it next", async () => {
  await previewCall("tovrin_write_text", { rel: "Memory/held.md", text: "" });
  const dirty: boolean[] = [];
  render(<FileEditor rel="Memory/held.md" onDirty={(d) => dirty.push(d)} />);
  await waitFor(() => expect(box().value).toBe(""), { timeout: 5000 });
  fireEvent.change(box(), { target: { value: "our dog is called Bi" } });
  fireEvent.click(screen.getByRole("button", { name: "Save" }));
  await waitFor(() => expect(release).not.toBeNull());
  fireEvent.change(box(), { target: { value: "our dog is called Biscuit" } });
  await act(async () => release!());
  await waitFor(() => expect(document.querySelector("[data-editor-note]")!.textContent).toBe("Saved"));
  expect(box().value).toBe("our dog is called Biscuit");
  expect(dirty.at(-1)).toBe(true);
  const saveButton = screen.getByRole("button", { name: "Save" }) as HTMLButtonElement;
  expect(saveButton.disabled).toBe(false);
  release = null;
  fireEvent.click(saveButton);
  await waitFor(() => expect(release).not.toBeNull());
  await act(async () => release!());
  await waitFor(() => expect(dirty.at(-1)).toBe(false));
  expect(((await previewCall("tovrin_read_text", { rel: "Memory/held.md" })) as [string])[0]).toBe("our dog is called Biscuit");
});
