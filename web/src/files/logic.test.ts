import type { FolderNode } from "../household/commands";
import type { FileRow } from "./commands";
import {
  artifactFiles,
  deleteMessage,
  folder_count_parts,
  folder_notes,
  foldersBetween,
  grantedPaths,
  groupArtifacts,
  isGranted,
  litFolders,
  nothingYet,
  opensAtFirst,
  recentFiles,
  recentTitle,
  sizeText,
} from "./logic";

const row = (path: string, modified_ms = 1_000, size_bytes = 10, is_dir = false): FileRow => ({
  path,
  name: path.split("/").pop()!,
  is_dir,
  size_bytes,
  modified_ms,
});
const node = (path: string, counts: Partial<FolderNode> = {}, children: FolderNode[] = []): FolderNode => ({
  path,
  name: path.split("/").pop()!,
  readable: 0,
  described: 0,
  pending: 0,
  skipped: 0,
  children,
  ...counts,
});

describe("folder counts wording", () => {
  it.each([
    [{ readable: 3, pending: 1, over_budget: true }, [["3 files read", false], ["1 picture to describe", true], ["older files not read for each question", true]]],
    [{ readable: 1, described: 2, skipped: 1 }, [["1 file read", false], ["2 pictures described", false], ["1 file not read", true]]],
    [{ described: 1, pending: 2, skipped: 4 }, [["1 picture described", false], ["2 pictures to describe", true], ["4 files not read", true]]],
    [{}, []],
  ])("%j", (counts, parts) => {
    expect(folder_count_parts(node("X", counts)).map((p) => [p.text, p.warn])).toEqual(parts);
  });

  it("has notes only for the well-known paths, matched exactly", () => {
    expect(folder_notes("Receipts/Groceries")).toBe("Grocery and food receipts, kept apart so food spending can be granted on its own.");
    expect(folder_notes("receipts")).toBeUndefined();
    expect(folder_notes("constructor")).toBeUndefined();
  });
});

describe("granted and lit folders", () => {
  it("reads a member's folders in every written form and marks what lies inside them", () => {
    const granted = grantedPaths(["~/Tovrin/Recipes", "Receipts/Groceries/", "/Tovrin/Garden", "Tovrin/Wine"]);
    expect(granted).toEqual(["Recipes", "Receipts/Groceries", "Garden", "Wine"]);
    expect(["Recipes", "Receipts/Groceries", "Receipts", "Recipes/Soups", "RecipesOld", "Garden"].map((p) => isGranted(p, granted))).toEqual([
      true,
      true,
      false,
      true,
      false,
      true,
    ]);
  });

  it("lights the focus areas' folders and opens a folder whose child is lit", () => {
    const lit = litFolders(["meals", "network"]);
    expect([...lit]).toEqual(["Recipes", "Receipts/Groceries"]);
    const receipts = node("Receipts", {}, [node("Receipts/Groceries"), node("Receipts/Home")]);
    expect(opensAtFirst(receipts, lit)).toBe(true);
    expect(opensAtFirst(node("Recipes"), lit)).toBe(false);
    expect(opensAtFirst(receipts, litFolders(["money"]))).toBe(false);
    expect(litFolders(undefined).size).toBe(0);
  });
});

describe("Artifacts groups", () => {
  it("groups by the fixed prefixes, then other folders by their newest file, then the top", () => {
    const files = artifactFiles([
      row("Notes/2024/plan.md", 500),
      row("Notes/todo.txt", 900),
      row("Garden/beds.csv", 950),
      row("Memory/memory.md", 100),
      row("Exports/b.txt", 300),
      row("Exports/a.txt", 300),
      row("Routines/output/daily.md", 200),
      row("top.md", 50),
      row("Receipts/scan.pdf", 999),
      row("Notes", 999, 0, true),
    ]);
    const groups = groupArtifacts(files);
    expect(groups.map((g) => [g.title, g.files.map((f) => f.path)])).toEqual([
      ["Routine output", ["Routines/output/daily.md"]],
      ["Chat exports", ["Exports/a.txt", "Exports/b.txt"]],
      ["Memory", ["Memory/memory.md"]],
      ["Garden", ["Garden/beds.csv"]],
      ["Notes", ["Notes/todo.txt", "Notes/2024/plan.md"]],
      ["Other files", ["top.md"]],
    ]);
    expect(groups.map((g) => g.openAtFirst)).toEqual([true, true, false, false, false, false]);
    const notes = groups[4]!;
    expect(notes.note).toBeNull();
    expect(foldersBetween(notes, notes.files[1]!)).toBe("2024");
    expect(foldersBetween(notes, notes.files[0]!)).toBe("");
    expect(groups[5]!.note).toBe("Files at the top of your Tovrin folder.");
    expect(nothingYet(groups)).toBe(false);
  });

  it("says Nothing yet when no chats, transcripts or routine output exist, whatever else there is", () => {
    expect(nothingYet(groupArtifacts([row("Memory/memory.md"), row("Notes/a.md")]))).toBe(true);
    expect(nothingYet(groupArtifacts([row("Console/session.md")]))).toBe(false);
  });

  it.each([
    [0, "0 B"],
    [999, "999 B"],
    [1_000, "1 KB"],
    [12_345, "12 KB"],
    [1_200_000, "1.2 MB"],
    [999_949_999, "999.9 MB"],
    [1_000_000_000, "1.0 GB"],
    [9_940_000_000, "9.9 GB"],
    [25_000_000_000, "25 GB"],
  ])("%d bytes read %s", (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });

  it.each([
    [{ path: "Notes/big.txt", size_bytes: 1_200_000 }, "Tovrin will delete Notes/big.txt. No copy is kept."],
    [{ path: "Exports/chat.txt", size_bytes: 10 }, "Tovrin will delete Exports/chat.txt. No copy is kept."],
    [{ path: "Routines/output/x.md", size_bytes: 10 }, "Tovrin will delete Routines/output/x.md. No copy is kept."],
    [
      { path: "Household/members.json", size_bytes: 1_000_000 },
      "Tovrin will delete Household/members.json. A copy is kept in ~/Library/Application Support/Tovrin/history.",
    ],
  ])("deleting %j warns %s", (file, message) => {
    expect(deleteMessage(file)).toBe(message);
  });
});

describe("recent files", () => {
  it("leaves out the application's own and hidden files, newest first, five at most", () => {
    const rows = [
      row("mcp.json", 99),
      row("HOUSE.md", 98),
      row("Agents/chef/AGENT.md", 97),
      row("Memory/memory.md", 96),
      row("beta/reports/a.json", 95),
      row(".hidden.md", 94),
      row("Notes/.draft.md", 93),
      row("Routines/routines.json", 92),
      row("Routines/history/r.json", 91),
      row("Routines/output/daily.md", 90),
      row("Recipes", 89, 0, true),
      row("memory.md", 10),
      row("a.md", 20),
      row("b.md", 30),
      row("c.pdf", 40),
      row("d.md", 50),
    ];
    expect(recentFiles(rows).map((r) => r.path)).toEqual(["Routines/output/daily.md", "d.md", "c.pdf", "b.md", "a.md"]);
    expect(recentFiles(rows.slice(0, 9))).toEqual([]);
  });

  it.each([
    ["meal_plan-week.md", "Meal plan week"],
    ["README", "README"],
    ["Tax  Notes__2024.txt", "Tax Notes 2024"],
    [".profile", ".profile"],
    ["___.md", "___.md"],
    ["my.notes.md", "My.notes"],
  ])("%s is titled %s", (name, title) => {
    expect(recentTitle(name)).toBe(title);
  });
});
