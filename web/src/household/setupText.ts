// First-run setup's rules: the help areas, the household notes text and its
// later update, the text hash, and the members made from the form.

import type { HouseholdMember } from "../lib/types";

export interface Person {
  name: string;
  role: "adult" | "kid";
  /** The member the row was opened with; none for a row added in the form. */
  id?: string;
}

export interface WhoFormState {
  name: string;
  others: Person[];
  about: string;
}

export interface HelpArea {
  id: string;
  label: string;
  staff: string | null;
  folders: string[];
  hint: string;
}

export const HELP_AREAS: HelpArea[] = [
  { id: "meals", label: "Meals and groceries", staff: "home-chef", folders: ["Recipes", "Receipts/Groceries"], hint: "Your Home Chef cooks from your own recipes." },
  { id: "money", label: "Money and receipts", staff: "home-accountant", folders: ["Receipts"], hint: "Your Home Accountant reads your receipts and bank statements." },
  { id: "property", label: "The home's paperwork", staff: "property-records", folders: ["Property"], hint: "Property Records reads the insurance policy, mortgage or lease, tax notice and manuals." },
  { id: "school", label: "School and learning", staff: "family-educator", folders: ["Textbooks"], hint: "Your Family Educator quizzes and tutors from your own class notes." },
  { id: "garden", label: "Garden and yard", staff: "garden-lawn", folders: ["Garden"], hint: "Garden & Lawn works from your plant notes and your frost dates." },
  { id: "network", label: "Home network and devices", staff: null, folders: [], hint: "Scan your network and see the devices on it, in Household > Devices." },
  { id: "work", label: "Work and projects", staff: null, folders: [], hint: "The Workshop's Console and Builder are for projects." },
  { id: "calendar", label: "Family calendar and kids' activities", staff: null, folders: [], hint: "Choose which calendars on this computer Tovrin may read, in Workshop > Tools." },
];

/** The union of the picked areas' folders, in table order. */
export function foldersFor(focus: string[]): string[] {
  const out: string[] = [];
  for (const area of HELP_AREAS) {
    if (!focus.includes(area.id)) continue;
    for (const f of area.folders) if (!out.includes(f)) out.push(f);
  }
  return out;
}

/** FNV-1a over the text's UTF-16 code units, as 8 lowercase hex digits. */
export function textHash(text: string): string {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return h.toString(16).padStart(8, "0");
}

export function memberSlug(name: string): string {
  const slug = name.toLowerCase().replace(/[^a-z0-9]+/g, "-").replace(/^-+|-+$/g, "");
  return slug === "" ? "member" : slug;
}

export const OWNER_ID = "owner";

/** The id itself when free, else with "-2", "-3" and so on; "owner" is never free. */
export function uniqueMemberId(id: string, taken: Iterable<string>): string {
  const used = new Set(taken);
  used.add(OWNER_ID);
  if (!used.has(id)) return id;
  for (let n = 2; ; n++) if (!used.has(`${id}-${n}`)) return `${id}-${n}`;
}

export function membersFromForm(form: WhoFormState): HouseholdMember[] {
  const out: HouseholdMember[] = [{ id: OWNER_ID, name: form.name.trim() || "Me", role: "adult", agents: null }];
  for (const p of form.others) {
    const name = p.name.trim();
    if (!name) continue;
    out.push({ id: uniqueMemberId(memberSlug(name), out.map((m) => m.id)), name, role: p.role, agents: null });
  }
  return out;
}

/** The "Who lives here?" sheet's form: the owner's name (else the user's first name) and every other member. */
export function whoFormOfMembers(members: HouseholdMember[], userName: string | null): WhoFormState {
  const owner = members.find((m) => m.id === OWNER_ID);
  const name = owner?.name ?? userName?.trim().split(/\s+/)[0] ?? "";
  const others = members.filter((m) => m.id !== OWNER_ID).map((m) => ({ id: m.id, name: m.name, role: m.role }));
  return { name, others, about: "" };
}

/** A member with the name and role its row changed; a name emptied keeps the old one. */
function changedMember(member: HouseholdMember, opened: Person | undefined, row: Person): HouseholdMember {
  const name = row.name.trim();
  const renamed = name !== "" && row.name !== opened?.name;
  const reroled = row.role !== opened?.role;
  if (!renamed && !reroled) return member;
  return { ...member, ...(renamed ? { name } : {}), ...(reroled ? { role: row.role } : {}) };
}

/**
 * The members after the sheet is saved: what the household changed between
 * the form as it opened and the form now, applied to the members as they are.
 * A row renamed or changed between adult and kid changes that member's name
 * and role, a row removed removes its member, a new row with a name adds a
 * member, and the first name renames the owner (made when there is none).
 * Everything else stays: each member's staff and badge, members added
 * elsewhere meanwhile, and the order.
 */
export function membersAfterWhoForm(members: HouseholdMember[], opened: WhoFormState, form: WhoFormState): HouseholdMember[] {
  const openedRows = new Map(opened.others.flatMap((p) => (p.id ? [[p.id, p] as const] : [])));
  const rows = new Map(form.others.flatMap((p) => (p.id ? [[p.id, p] as const] : [])));
  const ownerName = form.name.trim() || "Me";
  const out: HouseholdMember[] = [];
  if (!members.some((m) => m.id === OWNER_ID)) out.push({ id: OWNER_ID, name: ownerName, role: "adult", agents: null });
  for (const m of members) {
    if (m.id === OWNER_ID) {
      out.push(form.name !== opened.name ? { ...m, name: ownerName } : m);
      continue;
    }
    const row = rows.get(m.id);
    if (row) out.push(changedMember(m, openedRows.get(m.id), row));
    else if (!openedRows.has(m.id)) out.push(m);
  }
  for (const p of form.others) {
    const name = p.name.trim();
    if (p.id || !name) continue;
    out.push({ id: uniqueMemberId(memberSlug(name), out.map((m) => m.id)), name, role: p.role, agents: null });
  }
  return out;
}

/** The local date as year-month-day. */
export function localDate(at: Date): string {
  const p = (n: number) => String(n).padStart(2, "0");
  return `${at.getFullYear()}-${p(at.getMonth() + 1)}-${p(at.getDate())}`;
}

function aboutLines(about: string): string[] {
  return about
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter((l) => l !== "")
    .map((l) => (l.startsWith("- ") || l.startsWith("* ") ? l : `- ${l}`));
}

function peopleLines(name: string, others: Person[]): string[] {
  return [
    `- ${name} (adult, set up Tovrin)`,
    ...others.filter((p) => p.name.trim() !== "").map((p) => `- ${p.name.trim()} (${p.role})`),
  ];
}

/** The household notes setup writes to "Memory/household.md". */
export function householdNotes(
  name: string,
  others: Person[],
  focus: string[],
  about: string,
  layoutName: string | null,
  date: string,
): string {
  const areas = focus.map((id) => HELP_AREAS.find((a) => a.id === id)?.label ?? id);
  const about_ = aboutLines(about);
  const lines = [
    "# Household",
    "",
    `Written by Tovrin's first-run setup on ${date}. Plain text, on this computer only. Edit freely; every chat looks these lines up when a question is about them.`,
    "",
    "## People",
    ...peopleLines(name, others),
    "",
    "## What we want help with",
    ...(areas.length > 0 ? areas.map((a) => `- ${a}`) : ["- (nothing picked yet)"]),
    "",
    "## About us",
    ...(about_.length > 0 ? about_ : ["(nothing written yet)"]),
    "",
    "## Home",
    layoutName ? `${layoutName}; the map is under Household > House.` : "(not described yet)",
    "",
    "## How Tovrin should behave",
    "- Answer briefly and plainly. Ask before assuming.",
    "- Never act outside this computer; suggest, do not act.",
  ];
  return `${lines.join("\n")}\n`;
}

/** What saving "Who lives here?" again writes: the fresh text, or an added section. */
export function appendWhoLivesHere(
  current: string | null,
  starterHash: string | null | undefined,
  fresh: string,
  name: string,
  others: Person[],
  about: string,
  date: string,
): string {
  if (current === null || textHash(current) === starterHash) return fresh;
  const about_ = aboutLines(about);
  const section = [
    `## Who lives here (added from Getting Started on ${date})`,
    "",
    ...peopleLines(name, others),
    ...(about_.length > 0 ? ["", ...about_] : []),
  ];
  return `${current.replace(/\s+$/, "")}\n\n${section.join("\n")}\n`;
}
