// The Calendars section over the browser preview's calendar branches, with
// the save branch wrapped so every save is noted.

import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { addPreviewBranches, previewBranch, type PreviewBranch } from "../preview/backend";
import { previewCall } from "../preview";
import { CalendarsSection } from "./CalendarsSection";
import type { CalendarState, Choice } from "./logic";

const originals: Record<string, PreviewBranch> = {};
let saves: Choice[][] = [];

beforeAll(async () => {
  await previewCall("calendar_state");
  for (const name of ["calendar_state", "calendar_request", "calendar_save"]) originals[name] = previewBranch(name)!;
});
beforeEach(() => {
  saves = [];
  addPreviewBranches({
    ...originals,
    calendar_save: (args) => {
      saves.push(structuredClone(args.choices as Choice[]));
      return originals.calendar_save(args);
    },
  });
});
afterEach(() => cleanup());

const settle = () => act(async () => new Promise((r) => setTimeout(r, 450)));
const text = () => document.querySelector("[data-calendars]")!.textContent ?? "";
const status = () => screen.getByRole("status").textContent;

describe("the Calendars section", () => {
  it.each([
    ["unavailable", "Calendars are not available in this version of Tovrin.", false],
    ["restricted", "A setting on this computer does not let apps read calendars.", false],
    ["writeOnly", "This computer lets Tovrin add events but not read them.", true],
    ["denied", "Tovrin is not allowed to read calendars.", true],
  ])("shows the %s card", async (access, line, hint) => {
    addPreviewBranches({ calendar_state: (): CalendarState => ({ access: access as CalendarState["access"], calendars: [], choices: [] }) });
    render(<CalendarsSection />);
    await settle();
    expect(text()).toContain(line);
    expect(text().includes("To change that, write fullAccess")).toBe(hint);
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("shows a failing state command as its error, and nothing else", async () => {
    addPreviewBranches({
      calendar_state: () => {
        throw "the calendar reader failed: boom";
      },
    });
    render(<CalendarsSection />);
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("the calendar reader failed: boom");
    expect(text()).not.toContain("Looking at");
  });

  it("asks for access, then lists the accounts in the reader's order and saves ticks and names", async () => {
    render(<CalendarsSection />);
    expect(text()).toContain("Looking at this computer's calendars…");
    await settle();
    expect(text()).toContain("Tovrin has not asked to read calendars yet.");
    const ask = screen.getByRole("button", { name: "Let Tovrin Read Calendars" });
    fireEvent.click(ask);
    expect(ask.textContent).toBe("Waiting for this computer…");
    expect(ask.getAttribute("aria-disabled")).toBe("true");
    await settle();

    const headings = [...document.querySelectorAll(".calendar-group h3")].map((h) => h.textContent);
    expect(headings).toEqual(["iCloud", "work.example", "On this computer"]);
    expect(status()).toBe("");

    // A tick saves at once, with every working choice.
    fireEvent.click(screen.getByRole("checkbox", { name: "Read School" }));
    expect(status()).toBe("Saving…");
    await settle();
    expect(saves).toEqual([
      [
        { id: "demo-family", name: "", enabled: false },
        { id: "demo-school", name: "", enabled: true },
        { id: "demo-work", name: "", enabled: false },
        { id: "demo-birthdays", name: "", enabled: false },
      ],
    ]);
    expect(status()).toBe("Saved.");

    // Leaving a box unchanged saves nothing; a typed name saves once on Enter.
    const name = screen.getByRole("textbox", { name: "Name for Work" });
    fireEvent.focus(name);
    fireEvent.blur(name);
    expect(saves).toHaveLength(1);
    fireEvent.change(name, { target: { value: "  Office " } });
    expect(status()).toBe("A name is saved when you leave its box.");
    fireEvent.keyDown(name, { key: "Enter" });
    fireEvent.blur(name);
    await settle();
    expect(saves).toHaveLength(2);
    expect(saves[1][2]).toEqual({ id: "demo-work", name: "  Office ", enabled: false });
    expect((name as HTMLInputElement).value).toBe("Office");
    expect(status()).toBe("Saved.");
    fireEvent.blur(name);
    expect(saves).toHaveLength(2);
  });

  it("drops a stored choice of a calendar that is gone at the next save", async () => {
    await previewCall("calendar_request");
    await previewCall("calendar_save", {
      choices: [
        { id: "gone", name: "Old", enabled: true },
        { id: "demo-work", name: "Office", enabled: true },
      ],
    });
    render(<CalendarsSection />);
    await settle();
    expect((screen.getByRole("checkbox", { name: "Read Work" }) as HTMLInputElement).checked).toBe(true);
    fireEvent.click(screen.getByRole("checkbox", { name: "Read Birthdays" }));
    await settle();
    expect(saves.at(-1)!.map((c) => c.id)).toEqual(["demo-family", "demo-school", "demo-work", "demo-birthdays"]);
    expect(((await previewCall("calendar_state")) as CalendarState).choices.map((c) => c.id)).not.toContain("gone");
  });

  it("shows a failed save after the words Not saved", async () => {
    await previewCall("calendar_request");
    render(<CalendarsSection />);
    await settle();
    addPreviewBranches({
      calendar_save: () => {
        throw "could not write calendars.json: disk full";
      },
    });
    fireEvent.click(screen.getByRole("checkbox", { name: "Read Family" }));
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("Not saved: could not write calendars.json: disk full");
    expect(status()).toBe("");
  });
});
