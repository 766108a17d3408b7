import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { ChatCtx, type ChatContext } from "../chat/context";
import { HouseholdCtx, type HouseholdContext } from "../household/context";
import { noticeSnapshot, resetNoticesForTests } from "../lib/notices";
import type { StaffMember } from "../lib/types";
import { DraftCard } from "./DraftCard";

const DRAFT = "---\nname: Bike Shed\ndescription: Keeps the bike notes.\nfolders:\n  - ~/Tovrin/Bikes\n---\nCite file names.";
const reply = (body: string) => "Here is the draft.\n```md\n# not this one\n```\n```tovrin-agent \n" + body + "\n```";

function mount(text: string) {
  const chosen: StaffMember[] = [];
  const value = {
    agents: [],
    setAgents: () => undefined,
    selectAgent: () => undefined,
  } as unknown as HouseholdContext;
  // Add opens a new chat with the member, not the Builder's chat with another member selected.
  const chat = { newChat: (a: StaffMember) => chosen.push(a) } as unknown as ChatContext;
  render(
    <HouseholdCtx.Provider value={value}>
      <ChatCtx.Provider value={chat}>
        <DraftCard reply={text} />
      </ChatCtx.Provider>
    </HouseholdCtx.Provider>,
  );
  return chosen;
}

beforeEach(() => resetNoticesForTests());
afterEach(() => cleanup());

describe("the draft card", () => {
  it("shows the marked block's member and adds it, then opens a chat with it", async () => {
    const chosen = mount(reply(DRAFT));
    await screen.findByText("Draft staff member");
    expect(screen.getByText("reads Bikes")).toBeTruthy();
    expect(document.querySelector("pre")?.textContent).toBe(DRAFT);
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Add This Staff Member" }));
    });
    expect(chosen.map((m) => m.id)).toEqual(["bike-shed"]);
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Add This Staff Member" }));
    });
    expect(noticeSnapshot().showing.map((n) => n.text)).toEqual(["Staff member not added. There is already a staff member called Bike Shed."]);
  });

  it("shows a refused draft's error in place of the card", async () => {
    mount(reply("---\nname: Bad\nfolders:\n  - ~/Documents\n---\nDo."));
    expect((await screen.findByRole("alert")).textContent).toBe("A folder must be inside your Tovrin folder. ~/Documents is not.");
    expect(screen.queryByText("Add This Staff Member")).toBeNull();
  });

  it("shows nothing for a reply without a draft", () => {
    mount("No block here.");
    expect(document.body.textContent).toBe("");
  });
});
