import { describe, expect, it } from "vitest";
import { layout_name } from "../house/plan/layouts";
import type { HouseholdMember } from "../lib/types";
import {
  appendWhoLivesHere,
  householdNotes,
  memberSlug,
  membersAfterWhoForm,
  membersFromForm,
  textHash,
  uniqueMemberId,
  whoFormOfMembers,
  type WhoFormState,
} from "./setupText";

describe("textHash", () => {
  it.each([
    ["", "811c9dc5"],
    ["a", "e40c292c"],
    ["foobar", "bf9cf968"],
    ["é", "6c0b6c44"], // one code unit 0xe9; over its UTF-8 bytes it would be 1e9de8c1
  ])("%j", (text, hash) => expect(textHash(text)).toBe(hash));

  it("works over code units, not bytes", () => {
    const byHand = (units: number[]) => {
      let h = 2166136261;
      for (const u of units) h = Math.imul(h ^ u, 16777619) >>> 0;
      return h.toString(16).padStart(8, "0");
    };
    expect(textHash("☃😀")).toBe(byHand([0x2603, 0xd83d, 0xde00]));
  });
});

describe("memberSlug and unique ids", () => {
  it.each([
    ["Grand Pa!", "grand-pa"],
    ["  Sam  ", "sam"],
    ["!!!", "member"],
    ["Zoë-Anne", "zo-anne"],
    ["", "member"],
  ])("%j", (name, slug) => expect(memberSlug(name)).toBe(slug));

  it.each([
    ["sam", [], "sam"],
    ["sam", ["sam"], "sam-2"],
    ["sam", ["sam", "sam-2"], "sam-3"],
    ["owner", [], "owner-2"],
  ])("%s among %j", (id, taken, want) => expect(uniqueMemberId(id, taken)).toBe(want));

  it("never gives two members one id", () => {
    const members = membersFromForm({
      name: "  ",
      others: [
        { name: "Sam", role: "kid" },
        { name: " sam ", role: "adult" },
        { name: "", role: "kid" },
        { name: "Owner", role: "adult" },
      ],
      about: "",
    });
    expect(members).toEqual([
      { id: "owner", name: "Me", role: "adult", agents: null },
      { id: "sam", name: "Sam", role: "kid", agents: null },
      { id: "sam-2", name: "sam", role: "adult", agents: null },
      { id: "owner-2", name: "Owner", role: "adult", agents: null },
    ]);
  });
});

describe("the Who lives here? sheet", () => {
  // Members made in setup and on the Members page, with staff and badges.
  const owner: HouseholdMember = { id: "owner", name: "Alex", role: "adult", agents: ["home-chef"], color: "teal", initials: "AL" };
  const sam: HouseholdMember = { id: "sam", name: "Sam", role: "kid", agents: [], color: "plum" };
  const robin: HouseholdMember = { id: "robin", name: "Robin", role: "adult", agents: null };
  const household = [owner, sam, robin];

  it("opens with the owner's name and every other member", () => {
    expect(whoFormOfMembers(household, "Pat Doe")).toEqual({
      name: "Alex",
      others: [
        { id: "sam", name: "Sam", role: "kid" },
        { id: "robin", name: "Robin", role: "adult" },
      ],
      about: "",
    });
    expect(whoFormOfMembers([sam], " Pat Doe ").name).toBe("Pat");
  });

  // The form the sheet opened with for `open`, changed by the household; the
  // members as they are at the save, and what the save keeps.
  interface Case {
    name: string;
    open?: HouseholdMember[];
    change?: (form: WhoFormState) => WhoFormState;
    now?: HouseholdMember[];
    want: HouseholdMember[];
  }
  const kim: HouseholdMember = { id: "kim", name: "Kim", role: "adult", agents: null };
  it.each<Case>([
    { name: "saved unchanged", want: household },
    {
      name: "a person added",
      change: (f) => ({ ...f, others: [...f.others, { name: " Sam ", role: "adult" }] }),
      want: [owner, sam, robin, { id: "sam-2", name: "Sam", role: "adult", agents: null }],
    },
    {
      name: "a row renamed and one made a kid",
      change: (f) => ({ ...f, others: [{ ...f.others[0], name: "Samantha" }, { ...f.others[1], role: "kid" }] }),
      want: [owner, { ...sam, name: "Samantha" }, { ...robin, role: "kid" }],
    },
    { name: "a name emptied", change: (f) => ({ ...f, others: [{ ...f.others[0], name: " " }, f.others[1]] }), want: household },
    { name: "a row removed", change: (f) => ({ ...f, others: [f.others[1]] }), want: [owner, robin] },
    { name: "the first name changed", change: (f) => ({ ...f, name: " Alexis " }), want: [{ ...owner, name: "Alexis" }, sam, robin] },
    {
      name: "a member added elsewhere while the sheet was open",
      change: (f) => ({ ...f, others: [f.others[0]] }),
      now: [...household, kim],
      want: [owner, sam, kim],
    },
    { name: "no owner yet", open: [sam], want: [{ id: "owner", name: "Pat", role: "adult", agents: null }, sam] },
  ])("$name", ({ open = household, change = (f) => f, now = open, want }) => {
    const opened = whoFormOfMembers(open, "Pat Doe");
    expect(membersAfterWhoForm(now, opened, change(structuredClone(opened)))).toEqual(want);
  });
});

describe("householdNotes", () => {
  it("writes every section", () => {
    const text = householdNotes("Alex", [{ name: " Sam ", role: "kid" }, { name: " ", role: "adult" }], ["meals", "odd"], "A dog.\n\n  - Two cats\n* fish", layout_name("single"), "2026-03-04");
    expect(text).toBe(
      [
        "# Household",
        "",
        "Written by Tovrin's first-run setup on 2026-03-04. Plain text, on this computer only. Edit freely; every chat looks these lines up when a question is about them.",
        "",
        "## People",
        "- Alex (adult, set up Tovrin)",
        "- Sam (kid)",
        "",
        "## What we want help with",
        "- Meals and groceries",
        "- odd",
        "",
        "## About us",
        "- A dog.",
        "- Two cats",
        "* fish",
        "",
        "## Home",
        "Single-storey house; the map is under Household > House.",
        "",
        "## How Tovrin should behave",
        "- Answer briefly and plainly. Ask before assuming.",
        "- Never act outside this computer; suggest, do not act.",
        "",
      ].join("\n"),
    );
  });

  it("fills the empty sections", () => {
    const text = householdNotes("Me", [], [], "  ", null, "2026-01-02");
    expect(text).toContain("## What we want help with\n- (nothing picked yet)\n");
    expect(text).toContain("## About us\n(nothing written yet)\n");
    expect(text).toContain("## Home\n(not described yet)\n");
    expect(text.endsWith("suggest, do not act.\n")).toBe(true);
  });
});

describe("appendWhoLivesHere", () => {
  const fresh = householdNotes("Alex", [], [], "", null, "2026-01-02");
  const people = [{ name: "Sam", role: "kid" as const }];
  it.each([
    ["no file yet", null, "whatever", fresh],
    ["untouched since setup", "# Household\nold\n", textHash("# Household\nold\n"), fresh],
  ])("%s gives the fresh text", (_n, current, hash, want) => {
    expect(appendWhoLivesHere(current, hash, fresh, "Alex", people, "", "2026-05-06")).toBe(want);
  });

  it("appends a section to a file the household edited", () => {
    const edited = "# Household\nOur notes.\n\n\n";
    expect(appendWhoLivesHere(edited, "00000000", fresh, "Alex", people, "Likes tea", "2026-05-06")).toBe(
      "# Household\nOur notes.\n\n## Who lives here (added from Getting Started on 2026-05-06)\n\n- Alex (adult, set up Tovrin)\n- Sam (kid)\n\n- Likes tea\n",
    );
    expect(appendWhoLivesHere(edited, undefined, fresh, "Alex", [], " ", "2026-05-06")).toBe(
      "# Household\nOur notes.\n\n## Who lives here (added from Getting Started on 2026-05-06)\n\n- Alex (adult, set up Tovrin)\n",
    );
  });
});
