import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { FillMeter, FoldingList, SaveRow, useJustChanged, useSettingsDraft } from "./frame";
import { hasUnsavedChanges } from "./unsaved";
import type { Settings } from "./types";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const items = (n: number) => Array.from({ length: n }, (_, i) => `item ${i + 1}`);

describe("FoldingList", () => {
  it.each([
    [7, 7, null],
    [8, 5, "Show all (8)"],
  ])("%i items show %i at first", (n, shown, button) => {
    render(<FoldingList items={items(n)} render={(t) => <span>{t}</span>} />);
    expect(screen.getAllByRole("listitem")).toHaveLength(shown);
    if (button) expect(screen.getByRole("button").textContent).toBe(button);
    else expect(screen.queryByRole("button")).toBeNull();
  });

  it("opens, closes and names its items with a noun", () => {
    render(<FoldingList items={items(9)} render={(t) => <span>{t}</span>} noun="files" />);
    const button = screen.getByRole("button");
    expect(button.textContent).toBe("Show all 9 files");
    fireEvent.click(button);
    expect(screen.getAllByRole("listitem")).toHaveLength(9);
    expect(button.textContent).toBe("Show fewer files");
  });

  it("stays open while the selected item is past the fold", () => {
    render(<FoldingList items={items(10)} render={(t) => <span>{t}</span>} selected={(t) => t === "item 7"} />);
    expect(screen.getAllByRole("listitem")).toHaveLength(10);
    expect(screen.getByRole("button").hasAttribute("disabled")).toBe(true);
  });
});

describe("FillMeter", () => {
  it.each([
    [100, 1000, "ok", "100 of 1,000 characters", "10%"],
    [850, 1000, "near", "850 of 1,000 characters Nearly full", "85%"],
    [1250, 1000, "over", "1,250 of 1,000 characters Over by 250. Lines that do not fit are skipped.", "100%"],
    [0, 0, "ok", "0 of 0 characters", "0%"],
  ])("%i of %i is %s", (used, budget, level, text, width) => {
    const { container } = render(<FillMeter used={used} budget={budget} />);
    expect(container.querySelector(".fill-meter")!.className).toContain(level);
    expect(container.querySelector(".fill-text")!.textContent).toBe(text);
    expect((container.querySelector(".fill") as HTMLElement).style.width).toBe(width);
    const meter = screen.getByRole("meter");
    expect(meter.getAttribute("aria-valuenow")).toBe(String(Math.min(used, budget)));
    if (level === "over") expect((container.querySelector(".fill-mark") as HTMLElement).style.left).toBe("80%");
  });
});

describe("useJustChanged", () => {
  function Probe({ value }: { value: unknown }) {
    return <span>{useJustChanged(value, 3000) ? "changed" : "quiet"}</span>;
  }
  it("is false at first, true for the duration after a change, restarting on every change", () => {
    vi.useFakeTimers();
    const { rerender } = render(<Probe value={1} />);
    expect(screen.getByText("quiet")).toBeTruthy();
    rerender(<Probe value={2} />);
    expect(screen.getByText("changed")).toBeTruthy();
    act(() => vi.advanceTimersByTime(2000));
    rerender(<Probe value={3} />);
    act(() => vi.advanceTimersByTime(2000));
    expect(screen.getByText("changed")).toBeTruthy();
    act(() => vi.advanceTimersByTime(1000));
    expect(screen.getByText("quiet")).toBeTruthy();
  });
});

describe("settings draft", () => {
  const base = { theme: "tovrin", temperature: 0.7 } as Settings;

  function Draft({ save }: { save: (s: Settings) => Promise<string> }) {
    const [settings] = useState<Settings | null>(base);
    const d = useSettingsDraft({ settings, saveSettings: save });
    return (
      <>
        <button onClick={() => d.setDraft({ ...d.draft!, temperature: 1.2 })}>change</button>
        <SaveRow note={d.note} dirty={d.dirty} onSave={() => void d.save()} />
      </>
    );
  }

  it("shows a refusal for 1.5 seconds and stays dirty", async () => {
    vi.useFakeTimers();
    const save = vi.fn(() => Promise.resolve("The port must be between 1024 and 65535."));
    render(<Draft save={save} />);
    expect(screen.getByRole("button", { name: "Save" })).toBeTruthy();
    expect(hasUnsavedChanges()).toBe(false);
    fireEvent.click(screen.getByText("change"));
    expect(screen.getByRole("status").textContent).toBe("Changed, not saved yet.");
    expect(hasUnsavedChanges()).toBe(true);
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Save Changes" }));
    });
    expect(save).toHaveBeenCalledWith({ ...base, temperature: 1.2 });
    expect(screen.getByRole("status").textContent).toBe("The port must be between 1024 and 65535.");
    act(() => vi.advanceTimersByTime(1500));
    expect(screen.getByRole("status").textContent).toBe("Changed, not saved yet.");
    expect(screen.getByRole("button", { name: "Save Changes" })).toBeTruthy();
    expect(hasUnsavedChanges()).toBe(true);
    cleanup();
    expect(hasUnsavedChanges()).toBe(false);
  });

  it("keeps what was typed while a save was on its way, marked unsaved, and follows the record elsewhere", async () => {
    let release: (() => void) | null = null;
    function Held() {
      const [settings, setSettings] = useState<Settings | null>({ ...base, system_prompt: "" } as Settings);
      const save = (next: Settings) =>
        new Promise<string>((done) => {
          release = () => {
            setSettings({ ...next, theme: "paper" });
            done("Saved");
          };
        });
      const d = useSettingsDraft({ settings, saveSettings: save });
      return (
        <>
          <textarea aria-label="prompt" value={d.draft?.system_prompt ?? ""} onChange={(e) => d.setDraft({ ...d.draft!, system_prompt: e.target.value })} />
          <span data-theme-shown="">{d.draft?.theme}</span>
          <SaveRow note={d.note} dirty={d.dirty} onSave={() => void d.save()} />
        </>
      );
    }
    render(<Held />);
    const box = screen.getByLabelText("prompt") as HTMLTextAreaElement;
    fireEvent.change(box, { target: { value: "Keep answers sh" } });
    fireEvent.click(screen.getByRole("button", { name: "Save Changes" }));
    fireEvent.change(box, { target: { value: "Keep answers short." } });
    await act(async () => release!());
    expect(box.value).toBe("Keep answers short.");
    expect(document.querySelector("[data-theme-shown]")!.textContent).toBe("paper");
    expect(screen.getByRole("button", { name: "Save Changes" })).toBeTruthy();
    expect(hasUnsavedChanges()).toBe(true);
  });
});
