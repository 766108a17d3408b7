// Preview branches for the household's files, its staff and its house.

import type { StaffMember } from "../lib/types";
import { addPreviewBranches, fail, switchOn } from "./backend";

const ROOT = "/Users/you/Tovrin";
const READ_LIMIT = 400_000;
/** The most a whole read takes, as a save's change check. */
const WHOLE_LIMIT = 10_000_000;
const MODIFIED_MS = 1_780_000_000_000;
const MIN = 60_000;

// Word for word the backend's refusal.
export const FILE_CHANGED =
  "This file changed after you opened it, so Tovrin did not save over it. Your typing is still in the box. Reload replaces your typing with the file as it is now, so copy what you want to keep first.";

interface Version {
  stamp: number;
  text: string;
}

const files = new Map<string, string>([
  ["Routines/routines.json", JSON.stringify({ routines: [] }, null, 2)],
  ["Household/members.json", JSON.stringify({ members: [{ id: "owner", name: "Alex", role: "adult", agents: null }] }, null, 2)],
  ["Memory/memory.md", "# Memory\n\n- [2026-09-01] The bins go out on Tuesday night.\n- [2026-09-03] Recycling goes out every other week.\n"],
  ["Exports/Garden beds.txt", "Garden beds\n\nYou: Which beds get the morning sun?\n"],
]);
const versions = new Map<string, Version[]>([
  [
    "Memory/memory.md",
    [
      { stamp: Date.now() - 3 * 24 * 60 * MIN, text: "# Memory\n" },
      { stamp: Date.now() - 20 * MIN, text: "# Memory\n\n- [2026-08-30] The bins go out on Monday night.\n" },
    ],
  ],
]);
// More files for the file screens: routine output, a recipe, a grocery export.
if (switchOn("mockArtifacts")) {
  files.set("Routines/output/Weekly meal plan.md", "# Weekly meal plan\n\n| Day | Dinner |\n| --- | --- |\n| Monday | Lentil soup |\n| Tuesday | Tacos |\n");
  files.set("Recipes/Pancakes.md", "# Pancakes\n\n- 1 cup flour\n- 1 egg\n");
  files.set("Receipts/Groceries/march.csv", "date,shop,total\n2026-03-02,Corner Market,42.10\n");
}
if (switchOn("mockManyFiles")) {
  for (let i = 1; i <= 12; i++) files.set(`Exports/Chat ${String(i).padStart(2, "0")}.txt`, `Chat ${i}\n`);
}

/** When each demo file changed: the demo files a few hours apart, a saved file now. */
const modified = new Map<string, number>([...files.keys()].map((rel, i) => [rel, Date.now() - (i + 1) * 150 * MIN]));

const clean = (rel: unknown) => String(rel ?? "").replace(/^\/+/, "");

/** The demo files, for other preview branches. */
export function demoFile(rel: string): string | undefined {
  return files.get(rel);
}

export function writeDemoFile(rel: string, text: string): string {
  const old = files.get(rel);
  if (old !== undefined) {
    const list = versions.get(rel) ?? [];
    const newest = list.reduce((m, v) => Math.max(m, v.stamp), 0);
    list.push({ stamp: Math.max(Date.now(), newest + 1), text: old });
    versions.set(rel, list);
  }
  files.set(rel, text);
  modified.set(rel, Date.now());
  return `${ROOT}/${rel}`;
}

function firstLine(text: string): string {
  return text.split("\n").map((l) => l.trim()).find((l) => l !== "" && l !== "---") ?? "";
}

function version(args: Record<string, unknown>): Version {
  const rel = clean(args.rel);
  const v = (versions.get(rel) ?? []).find((x) => x.stamp === Number(args.stampMs));
  if (!v) fail("no version of that file from that moment");
  return v;
}

const STAFF: StaffMember[] = [
  { id: "builder", name: "Builder", description: "Makes new staff members with you.", folders: [] },
  { id: "family-educator", name: "Family Educator", description: "Quizzes and tutors from your class notes.", folders: ["~/Tovrin/Textbooks"] },
  { id: "garden-lawn", name: "Garden & Lawn", description: "Works from your plant notes and frost dates.", folders: ["~/Tovrin/Garden"] },
  { id: "home-accountant", name: "Home Accountant", description: "Reads your receipts and bank statements.", folders: ["~/Tovrin/Receipts"] },
  {
    id: "home-chef",
    name: "Home Chef",
    description: "Cooks from your own recipes.",
    folders: ["~/Tovrin/Recipes", "~/Tovrin/Receipts/Groceries"],
    always_read: ["~/Tovrin/Recipes/Pantry.md"],
  },
  { id: "property-records", name: "Property Records", description: "Reads the home's paperwork.", folders: ["~/Tovrin/Property"] },
].map((s) => ({ color: null, initials: null, ...s }));

const staff: StaffMember[] = structuredClone(STAFF);

/** The demo staff list itself, for the staff branches. */
export function demoStaff(): StaffMember[] {
  return staff;
}

/** The demo folder names of the household folder. */
export function demoFolderNames(): string[] {
  return TREE_FOLDERS.map(([name]) => name);
}

/** The id a staff member's name gives: lower case, other runs one hyphen. */
export function staffIdFromName(name: string): string {
  return name.toLowerCase().replace(/[^a-z0-9]+/g, "-").replace(/^-+|-+$/g, "");
}

/** Reads an AGENT.md's front matter as the staff screens do, refusing what they refuse. */
export function readAgentMd(text: string): StaffMember {
  const m = /^---\n([\s\S]*?)\n---\n?([\s\S]*)$/.exec(text.replace(/\r\n/g, "\n"));
  if (!m) fail("The staff file needs a front matter block between two --- lines.");
  const fields: Record<string, string[]> = {};
  let listKey: string | null = null;
  for (const line of m[1]!.split("\n")) {
    const item = /^\s+-\s+(.*)$/.exec(line);
    if (item && listKey) {
      fields[listKey]!.push(item[1]!.trim());
      continue;
    }
    const kv = /^([a-z_]+):\s*(.*)$/.exec(line);
    if (!kv) continue;
    const key = kv[1]!;
    if (key === "name" && fields.name) fail("The staff file has two name lines. Keep one.");
    fields[key] = kv[2]!.trim() === "" ? [] : [kv[2]!.trim()];
    listKey = kv[2]!.trim() === "" ? key : null;
  }
  const name = fields.name?.[0]?.replace(/^["']|["']$/g, "") ?? "";
  if (!name) fail("The staff file needs a name.");
  const id = staffIdFromName(name);
  if (!id) fail("A staff member's name needs a letter or a digit.");
  const folders = (fields.folders ?? []).map((f) => f.replace(/\/+$/, ""));
  for (const f of folders) {
    if (!f.startsWith("~/Tovrin/") || f.split("/").includes("..")) fail(`A folder must be inside your Tovrin folder. ${f} is not.`);
  }
  if (m[2]!.trim() === "") fail("The staff file needs instructions below the front matter.");
  return { id, name, description: fields.description?.[0] ?? "", folders, color: null, initials: null };
}

/** The household folder's folders as the demo tree, with their counts. */
const TREE_FOLDERS: [string, number][] = [
  ["Exports", 1],
  ["Garden", 0],
  ["Household", 2],
  ["Inbox", 0],
  ["Memory", 1],
  ["Property", 0],
  ["Receipts", 0],
  ["Recipes", 0],
  ["Routines", 1],
  ["Textbooks", 0],
];

/** The demo sub-folders, with their pictures waiting and files not read. */
const TREE_CHILDREN: Record<string, [string, number, number][]> = {
  Property: [["Insurance", 0, 0], ["Manuals", 0, 0]],
  Receipts: [["Groceries", 1, 0], ["Utilities", 0, 1]],
};

function demoTree() {
  const readableIn = (dir: string) => [...files.keys()].filter((f) => f.startsWith(`${dir}/`)).length;
  const folder = (path: string, name: string, readable: number, pending = 0, skipped = 0) => ({
    path,
    name,
    readable,
    described: 0,
    pending,
    skipped,
    over_budget: false,
    children: [] as unknown[],
  });
  return TREE_FOLDERS.map(([name, base]) => {
    const kids = (TREE_CHILDREN[name] ?? []).map(([child, pending, skipped]) =>
      folder(`${name}/${child}`, child, readableIn(`${name}/${child}`), pending, skipped),
    );
    const top = folder(name, name, Math.max(base > 0 ? base : 0, readableIn(name)));
    top.pending = kids.reduce((n, k) => n + k.pending, 0);
    top.skipped = kids.reduce((n, k) => n + k.skipped, 0);
    top.children = kids;
    return top;
  });
}

let house: unknown = null;
const houseCopies = new Set<string>();

addPreviewBranches({
  tovrin_list: (args) => {
    const rel = clean(args.rel).replace(/\/+$/, "");
    return [...files.entries()]
      .filter(([p]) => rel === "" || p.startsWith(`${rel}/`))
      .map(([path, text]) => ({ path, name: path.split("/").pop(), is_dir: false, size_bytes: text.length, modified_ms: modified.get(path) ?? MODIFIED_MS }))
      .sort((a, b) => b.modified_ms - a.modified_ms);
  },
  tovrin_read_text: (args) => {
    const rel = clean(args.rel);
    const text = files.get(rel);
    if (text === undefined) fail(`cannot read ${ROOT}/${rel}: No such file or directory (os error 2)`, "missing");
    const limit = args.whole === true ? WHOLE_LIMIT : READ_LIMIT;
    return text.length > limit ? [text.slice(0, limit), true] : [text, false];
  },
  tovrin_write_text: (args) => {
    const rel = clean(args.rel);
    const text = String(args.text ?? "");
    if (args.base !== undefined && args.base !== null && String(args.base) !== (files.get(rel) ?? "")) fail(FILE_CHANGED, "changed_since_opened");
    return writeDemoFile(rel, text);
  },
  tovrin_history: (args) =>
    [...(versions.get(clean(args.rel)) ?? [])]
      .sort((a, b) => b.stamp - a.stamp)
      .map((v) => ({ stamp_ms: v.stamp, bytes: v.text.length, first_line: firstLine(v.text) })),
  tovrin_history_read: (args) => version(args).text,
  tovrin_history_restore: (args) => writeDemoFile(clean(args.rel), version(args).text),
  tovrin_delete: (args) => {
    const agent = /^Agents\/([^/]+)\/?$/.exec(clean(args.rel));
    if (agent) {
      const at = staff.findIndex((s) => s.id === agent[1]);
      if (at >= 0) staff.splice(at, 1);
    }
    files.delete(clean(args.rel));
    modified.delete(clean(args.rel));
    return null;
  },
  tovrin_tree: () => demoTree(),
  list_agents: () => structuredClone(staff),
  create_agent: (args) => {
    const member = readAgentMd(String(args.agentMd ?? ""));
    if (staff.some((s) => s.id === member.id)) fail(`There is already a staff member called ${member.name}.`);
    staff.push(member);
    return structuredClone(member);
  },
  draft_agent: (args) => ({ ...readAgentMd(String(args.agentMd ?? "")), id: "draft" }),
  household_load: () => structuredClone(house),
  household_save: (args) => {
    house = structuredClone(args.house ?? null);
    return structuredClone(house);
  },
  household_keep_copy: (args) => {
    const tag = String(args.tag ?? "");
    if (house === null || houseCopies.has(tag)) return null;
    houseCopies.add(tag);
    return `${ROOT}/Household/house.${tag}.json`;
  },
});
