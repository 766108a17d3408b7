import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { noticeSnapshot, resetNoticesForTests } from "../lib/notices";
import { previewCall } from "../preview";
import type { Member } from "./logic";
import { CodeBlockHeader } from "./SaveBlock";

const chef = async () => ((await previewCall("list_agents")) as Member[]).find((m) => m.id === "home-chef")!;
const texts = () => noticeSnapshot().showing.map((n) => n.text);

beforeEach(() => resetNoticesForTests());
afterEach(() => cleanup());

describe("the code block header", () => {
  it("saves a recipe once, then reads Saved and stays disabled", async () => {
    const member = await chef();
    render(<CodeBlockHeader language="Recipe" text={"# Lentil soup\n\n- lentils\n"} member={member} copy={() => undefined} />);
    expect(screen.getByText("New recipe, not from your files")).toBeTruthy();
    const button = screen.getByRole("button", { name: "Save to Recipes" });
    await act(async () => {
      fireEvent.click(button);
    });
    expect(button.textContent).toBe("Saved");
    expect((button as HTMLButtonElement).disabled).toBe(true);
    expect(texts()).toContain("Saved in Recipes as Lentil soup.");
    expect(await previewCall("tovrin_read_text", { rel: "Recipes/Lentil soup.md" })).toEqual(["# Lentil soup\n\n- lentils\n", false]);
  });

  it("shows the failure and lets the household try again", async () => {
    const member = { ...(await chef()), id: "gone" };
    render(<CodeBlockHeader language="recipe" text="# Soup" member={member} copy={() => undefined} />);
    const button = screen.getByRole("button", { name: "Save to Recipes" });
    await act(async () => {
      fireEvent.click(button);
    });
    expect(texts()).toContain("Not saved. No staff member with the id gone.");
    expect((button as HTMLButtonElement).disabled).toBe(false);
  });

  it("gives a block without a target the plain header and only Copy code", async () => {
    const member = { ...(await chef()), always_read: [] };
    const copied: string[] = [];
    render(<CodeBlockHeader language="pantry" text="- rice" member={member} copy={(t) => copied.push(t)} />);
    expect(screen.getByText("Pantry")).toBeTruthy();
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(["Copy code"]);
    fireEvent.click(screen.getByRole("button", { name: "Copy code" }));
    expect(copied).toEqual(["- rice"]);
  });
});
