import {
  autoInitials,
  canDescribe,
  codeHeaderText,
  describeLinkText,
  describeProgress,
  figureText,
  findAgentDraft,
  folderDepth,
  folderDisplayName,
  nameHue,
  nestedNotice,
  pendingPictures,
  pendingTooltip,
  pictureSituation,
  saveTarget,
  savedNotice,
  statsFor,
  typedFolder,
  type FolderStats,
  type Member,
} from "./logic";
import { typedInitials } from "./LookDialog";

const chef: Member = {
  id: "home-chef",
  name: "Home Chef",
  description: "",
  folders: ["~/Tovrin/Recipes/", "~/Tovrin/Receipts/Groceries"],
  always_read: ["~/Tovrin/Recipes/PANTRY.md/"],
};
const bare: Member = { id: "x", name: "X", description: "", folders: [] };

describe("badges", () => {
  it.each([
    ["Home Chef", "HC"],
    ["garden-lawn & more", "GL"],
    ["builder", "Bu"],
    ["", "?"],
  ])("automatic initials of %j are %j", (name, want) => expect(autoInitials(name)).toBe(want));

  it("works the hue out character by character", () => {
    expect(nameHue("ab")).toBe((97 * 31 + 98) % 360);
    expect(nameHue("")).toBe(0);
  });

  it.each([
    ["a b", "AB"],
    ["abc", "AB"],
    [" x ", "X"],
    ["", ""],
  ])("the initials field keeps %j as %j", (typed, want) => expect(typedInitials(typed)).toBe(want));
});

describe("folders", () => {
  it.each([
    ["~/Tovrin/Receipts/Groceries/", "Receipts/Groceries"],
    ["Tovrin/Wine", "Wine"],
    ["/Tovrin/Wine", "Wine"],
    ["~/Tovrin/Recipes", "Recipes"],
  ])("%j shows as %j", (entry, want) => expect(folderDisplayName(entry)).toBe(want));

  it.each([
    ["Tovrin/Wine/", { entry: "~/Tovrin/Wine" }],
    ["  Wine  ", { entry: "~/Tovrin/Wine" }],
    ["~/Tovrin/Cars/Old", { entry: "~/Tovrin/Cars/Old" }],
    ["~/Documents", { error: "Folders must be inside your Tovrin folder." }],
    ["/x", { error: "Folders must be inside your Tovrin folder." }],
    ["Wine/../..", { error: "Use a plain folder name." }],
    ["~/Tovrin/../x", { error: "Use a plain folder name." }],
    ["   ", null],
  ])("typing %j gives %j", (typed, want) => expect(typedFolder(typed)).toEqual(want));

  it("names ticked folders inside other ticked folders", () => {
    expect(nestedNotice(["~/Tovrin/Receipts", "~/Tovrin/Receipts/Groceries"])).toBe(
      "Already included in a folder above it: Receipts/Groceries.",
    );
    expect(nestedNotice(["~/Tovrin/Receipts", "~/Tovrin/ReceiptsOld"])).toBeNull();
    expect(folderDepth("~/Tovrin/Receipts/Groceries")).toBe(1);
    expect(folderDepth("~/Tovrin/Receipts")).toBe(0);
  });

  it("matches a full path from the backend to its entry", () => {
    const row = { folder: "/home/sam/Tovrin/Receipts/Groceries" } as FolderStats;
    expect(statsFor("~/Tovrin/Receipts/Groceries/", [row])).toBe(row);
    expect(statsFor("~/Tovrin/Receipts", [row])).toBeUndefined();
  });
});

describe("folder figures", () => {
  const base: FolderStats = {
    folder: "/h/Tovrin/A", exists: true, readable: 0, described: 0, pending: 0, skipped: 0, skipped_kinds: [], over_budget: false,
  };
  it.each<[Partial<FolderStats>, boolean, string]>([
    [{ exists: false, readable: 3 }, true, "folder missing"],
    [{ readable: 1 }, true, "1 file read"],
    [{ readable: 2, described: 1 }, true, "2 files read, 1 picture described"],
    [{ readable: 0, described: 2, pending: 1 }, true, "0 files read, 2 pictures described · 1 picture to describe"],
    [{ readable: 4, pending: 3 }, true, "4 files read · 3 pictures to describe"],
    [{ readable: 1, skipped: 1, skipped_kinds: ["epub"] }, true, "1 file read · 1 file not read (epub)"],
    [{ readable: 1, skipped: 3, skipped_kinds: ["PDF with no text", "heic"] }, false, "1 file read · 3 files not read"],
    [{ readable: 5, over_budget: true }, true, "5 files read · older files not read for each question"],
  ])("%j reads %j", (over, kinds, want) => expect(figureText({ ...base, ...over }, kinds)).toBe(want));

  const seeing = { vision: true };
  const blind = { vision: false };
  it.each<[string, { vision: boolean }[] | undefined, string, boolean]>([
    ["stopped", [], "No installed model can see pictures yet. Install one under Workshop > Models, and Tovrin will describe these.", false],
    ["running", [blind], "No installed model can see pictures yet. Install one under Workshop > Models, and Tovrin will describe these.", false],
    ["running_remote", [], "No staff member can read these pictures until they are described. Press Describe.", true],
    ["running_remote", [seeing], "No staff member can read these pictures until they are described. Press Describe.", true],
    [
      "stopped",
      [blind, seeing],
      "No staff member can read these pictures until they are described. Tovrin does it when a model that can see is on and not busy, or press Describe.",
      true,
    ],
    ["stopped", undefined, "A staff member cannot read these pictures until a model that can see has looked at them.", false],
  ])("engine %s with models %j: the pictures tooltip reads %j, Describe shown: %s", (state, installed, tip, describe) => {
    const situation = pictureSituation(state, installed);
    expect(pendingTooltip(situation)).toBe(tip);
    expect(canDescribe(situation)).toBe(describe);
  });

  it("counts the waiting pictures of existing folders for the Describe link", () => {
    const stats = [
      { ...base, pending: 1 },
      { ...base, pending: 2 },
      { ...base, exists: false, pending: 5 },
    ];
    expect(pendingPictures(stats)).toBe(3);
    expect(pendingPictures(null)).toBe(0);
    expect(describeLinkText(1)).toBe("Describe 1 picture");
    expect(describeLinkText(3)).toBe("Describe 3 pictures");
    expect(describeProgress({ done: 2, total: 3, name: "till.png" })).toBe("Describing 2 of 3: till.png");
  });
});

describe("draft blocks", () => {
  const block = (info: string, body: string) => "```" + info + "\n" + body + "```";
  it.each([
    ["two blocks, the second marked", `Here:\n${block("md", "# not it\n")}\n${block("tovrin-agent", "---\nname: A\n---\nDo.\n")}`, "---\nname: A\n---\nDo."],
    ["whitespace after the info string", `x\n${block("tovrin-agent  \t", "  ---\nname: B\n---\n")}`, "---\nname: B\n---"],
    ["an empty block", block("tovrin-agent", "   \n"), null],
    ["no block", "Just words.", null],
    ["another info string that starts alike", block("tovrin-agents", "---\n"), null],
  ])("%s", (_case, reply, want) => expect(findAgentDraft(reply)).toBe(want));
});

describe("save target", () => {
  it.each<[string | null, Member | null, { kind: string; label: string } | null]>([
    ["Recipe", chef, { kind: "recipe", label: "Save to Recipes" }],
    ["PANTRY", chef, { kind: "pantry", label: "Make this my pantry" }],
    ["recipe", bare, null],
    ["pantry", { ...chef, always_read: ["~/Tovrin/Recipes/Stock.md"] }, null],
    ["python", chef, null],
    [null, chef, null],
    ["recipe", null, null],
  ])("%j for %j", (lang, member, want) => expect(saveTarget(lang, member)).toEqual(want));

  it.each([
    ["~/Tovrin/Recipes/Lentil soup 2.md", "Saved in Recipes as Lentil soup 2."],
    ["~/Tovrin/Recipes/Pantry.MD", "Saved in Recipes as Pantry."],
    ["Soup.md", "Saved in your Tovrin folder as Soup."],
  ])("the notice for %j", (path, want) => expect(savedNotice(path)).toBe(want));

  it.each([
    [{ kind: "recipe", label: "" } as const, "recipe", "New recipe, not from your files"],
    [{ kind: "pantry", label: "" } as const, "pantry", "New pantry list"],
    [null, "", "Code"],
    [null, "language-python", "Python"],
    [null, "toml", "TOML"],
    [null, "haskell", "Haskell"],
  ])("the header for %j %j", (target, lang, want) => expect(codeHeaderText(target, lang)).toBe(want));
});
