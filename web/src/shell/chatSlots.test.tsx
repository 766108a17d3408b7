// The Chat page's answer view with the staff members' code block header in
// place: recipe and pantry blocks get their save header for the chat's
// staff member, every other block the chat's own language label.

import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { AnswerText } from "../chat/answer";
import { HouseholdCtx, type HouseholdContext } from "../household/context";
import { previewCall } from "../preview";
import "./chatSlots";

const chef = {
  id: "home-chef",
  name: "Home chef",
  description: "Cooks from your recipes.",
  folders: ["~/Tovrin/Recipes/"],
  always_read: ["~/Tovrin/Recipes/pantry.md"],
};

function answer(text: string, agent: unknown) {
  const household = { activeAgent: agent } as unknown as HouseholdContext;
  return render(
    <HouseholdCtx.Provider value={household}>
      <AnswerText text={text} mode="live" />
    </HouseholdCtx.Provider>,
  );
}

const labels = () => [...document.querySelectorAll(".code-label")].map((e) => e.textContent);
const buttons = () => screen.getAllByRole("button").map((b) => b.textContent);

afterEach(() => cleanup());

describe("code blocks in an answer", () => {
  it.each([
    ["Recipe", chef, "New recipe, not from your files", ["Save to Recipes", "Copy code"]],
    ["PANTRY", chef, "New pantry list", ["Make this my pantry", "Copy code"]],
    ["recipe", { ...chef, folders: [] }, "Recipe", ["Copy code"]],
    ["pantry", { ...chef, always_read: [] }, "Pantry", ["Copy code"]],
    ["recipe", null, "Recipe", ["Copy code"]],
    ["py", chef, "Python", ["Copy code"]],
    ["", chef, "Code", ["Copy code"]],
  ])("a %j block in the chat of %j", (lang, agent, label, want) => {
    answer("Here it is.\n\n```" + lang + "\n# Lentil soup\n- lentils\n```\n", agent);
    expect(labels()).toEqual([label]);
    expect(buttons()).toEqual(want);
  });

  it("saves the recipe block's text from the answer into the member's folder", async () => {
    const member = ((await previewCall("list_agents")) as { id: string }[]).find((m) => m.id === "home-chef")!;
    answer("```recipe\n# Pea soup\n- peas\n```", member);
    const save = screen.getByRole("button", { name: /^Save to / });
    await act(async () => {
      fireEvent.click(save);
    });
    expect(save.textContent).toBe("Saved");
    expect(await previewCall("tovrin_read_text", { rel: "Recipes/Pea soup.md" })).toEqual(["# Pea soup\n- peas\n", false]);
  });
});
