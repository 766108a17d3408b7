// What the staff screens work out themselves: folder names as shown, the
// folder rules of the folders dialog, the figures of a folder, the draft block
// of a Builder reply, and where a recipe or pantry block of a reply is saved.

import type { StaffMember } from "../lib/types";
import { codeLabel } from "../chat/logic";
import { plural } from "../lib/helpers";

export { initials as autoInitials, nameHue } from "../lib/helpers";

/** The figures of one folder as the backend counts them. */
export interface FolderStats {
  folder: string;
  exists: boolean;
  readable: number;
  described: number;
  pending: number;
  skipped: number;
  skipped_kinds: string[];
  over_budget: boolean;
}

/** The staff member record as the staff commands send it. */
export interface Member extends StaffMember {
  description: string;
  folders: string[];
  color?: string | null;
  initials?: string | null;
  model?: string | null;
  always_read?: string[];
}

export function asMember(m: StaffMember): Member {
  return {
    ...m,
    description: typeof m.description === "string" ? m.description : "",
    folders: Array.isArray(m.folders) ? (m.folders as string[]) : [],
  } as Member;
}

/** "~/Tovrin/Receipts/Groceries/" shows as "Receipts/Groceries". */
export function folderDisplayName(entry: string): string {
  return entry.replace(/^~?\/?/, "").replace(/^Tovrin\//, "").replace(/\/+$/, "");
}

/** The last part of a path, trailing "/" removed. */
function lastPart(path: string): string {
  const parts = path.replace(/\/+$/, "").split("/");
  return parts[parts.length - 1] ?? "";
}

/** A full path from the backend ("/home/sam/Tovrin/Wine") as a folder entry ("~/Tovrin/Wine"). */
export function entryFromFullPath(full: string): string {
  const at = full.indexOf("/Tovrin/");
  if (at < 0) return full.endsWith("/Tovrin") ? "~/Tovrin" : full;
  return `~${full.slice(at)}`.replace(/\/+$/, "");
}

export function statsFor(entry: string, stats: FolderStats[] | null): FolderStats | undefined {
  const want = entry.replace(/\/+$/, "");
  return stats?.find((s) => entryFromFullPath(s.folder) === want);
}

/** The entry a typed folder name makes, or the reason it cannot be one. */
export function typedFolder(typed: string): { entry: string } | { error: string } | null {
  const text = typed.trim().replace(/\/+$/, "");
  if (text === "") return null;
  let entry: string;
  if (text.startsWith("~/Tovrin/")) entry = text;
  else if (text.startsWith("~/") || text.startsWith("/")) return { error: "Folders must be inside your Tovrin folder." };
  else entry = `~/Tovrin/${text.replace(/^Tovrin\//, "")}`;
  if (entry.split("/").includes("..")) return { error: "Use a plain folder name." };
  return { entry };
}

/** Ticked folders that lie inside another ticked folder, by display name. */
export function nestedFolders(ticked: string[]): string[] {
  const clean = ticked.map((t) => t.replace(/\/+$/, ""));
  return clean.filter((f) => clean.some((g) => g !== f && f.startsWith(`${g}/`))).map(folderDisplayName);
}

export function nestedNotice(ticked: string[]): string | null {
  const inner = nestedFolders(ticked);
  return inner.length > 0 ? `Already included in a folder above it: ${inner.join(", ")}.` : null;
}

/** Levels below the first inside the household folder ("~/Tovrin/A/B" is 1). */
export function folderDepth(entry: string): number {
  return Math.max(0, folderDisplayName(entry).split("/").length - 1);
}


/** The figure parts of a folder; `kinds` adds the skipped kinds in brackets. */
export function figureParts(s: FolderStats, kinds: boolean): { read: string; pending?: string; skipped?: string; older?: string } {
  if (!s.exists) return { read: "folder missing" };
  let read = plural(s.readable, "file read", "files read");
  if (s.described > 0) read += `, ${plural(s.described, "picture described", "pictures described")}`;
  const out: { read: string; pending?: string; skipped?: string; older?: string } = { read };
  if (s.pending > 0) out.pending = ` · ${plural(s.pending, "picture to describe", "pictures to describe")}`;
  if (s.skipped > 0) {
    out.skipped = ` · ${plural(s.skipped, "file not read", "files not read")}`;
    if (kinds && s.skipped_kinds.length > 0) out.skipped += ` (${s.skipped_kinds.join(", ")})`;
  }
  if (s.over_budget) out.older = " · older files not read for each question";
  return out;
}

export function figureText(s: FolderStats, kinds: boolean): string {
  const p = figureParts(s, kinds);
  return p.read + (p.pending ?? "") + (p.skipped ?? "") + (p.older ?? "");
}

export function skippedTooltip(kinds: string[]): string {
  return `Staff can read .md, .txt, .csv and .json files, PDF (Portable Document Format) files that have text, and pictures once a model has described them. Tovrin cannot read these: ${kinds.join(", ")}`;
}

export type PictureSituation = "no-seeing-model" | "remote" | "seeing-model" | "other";

export function pendingTooltip(situation: PictureSituation): string {
  switch (situation) {
    case "no-seeing-model":
      return "No installed model can see pictures yet. Install one under Workshop > Models, and Tovrin will describe these.";
    case "remote":
      return "No staff member can read these pictures until they are described. Press Describe.";
    case "seeing-model":
      return "No staff member can read these pictures until they are described. Tovrin does it when a model that can see is on and not busy, or press Describe.";
    default:
      return "A staff member cannot read these pictures until a model that can see has looked at them.";
  }
}

/**
 * Which tooltip the pictures waiting in a folder get: the AI on another
 * computer describes on request, an installed model that can see describes
 * when it is idle, and without one there is nothing to describe them with.
 * `installed` is undefined while the model list is not known yet.
 */
export function pictureSituation(state: string, installed: { vision: boolean }[] | undefined): PictureSituation {
  if (state === "running_remote") return "remote";
  if (installed === undefined) return "other";
  return installed.some((m) => m.vision) ? "seeing-model" : "no-seeing-model";
}

/** A model that can see can be asked for descriptions: one installed, or the AI on another computer. */
export function canDescribe(situation: PictureSituation): boolean {
  return situation === "remote" || situation === "seeing-model";
}

/** How many pictures wait in the folders of one member's figures. */
export function pendingPictures(stats: FolderStats[] | null | undefined): number {
  return (stats ?? []).reduce((n, s) => n + (s.exists ? s.pending : 0), 0);
}

export function describeLinkText(pending: number): string {
  return `Describe ${plural(pending, "picture", "pictures")}`;
}

export const DESCRIBE_TITLE =
  "Has a model that can see look at each waiting picture once. Tovrin keeps the descriptions in its own folder, not next to your pictures. A description can be wrong.";

export function describeProgress(p: { done: number; total: number; name: string }): string {
  return `Describing ${p.done} of ${p.total}: ${p.name}`;
}

/** The draft of the first "tovrin-agent" block of a reply, or none. */
export function findAgentDraft(reply: string): string | null {
  const m = /(^|\n)```tovrin-agent[ \t]*\r?\n([\s\S]*?)```/.exec(reply);
  if (!m) return null;
  const draft = m[2]!.trim();
  return draft === "" ? null : draft;
}

export interface SaveTarget {
  kind: "recipe" | "pantry";
  label: string;
}

/** Where a code block of a staff member's reply can be saved, or none. */
export function saveTarget(language: string | null | undefined, member: Member | null | undefined): SaveTarget | null {
  if (!language || !member) return null;
  const lang = language.toLowerCase();
  if (lang === "pantry") {
    const has = (member.always_read ?? []).some((e) => lastPart(e).toLowerCase() === "pantry.md");
    return has ? { kind: "pantry", label: "Make this my pantry" } : null;
  }
  if (lang === "recipe") {
    const first = member.folders[0];
    return first ? { kind: "recipe", label: `Save to ${lastPart(first)}` } : null;
  }
  return null;
}

/** "~/Tovrin/Recipes/Lentil soup 2.md" gives "Saved in Recipes as Lentil soup 2." */
export function savedNotice(path: string): string {
  const parts = path.replace(/\/+$/, "").split("/");
  const file = (parts[parts.length - 1] ?? "").replace(/\.md$/i, "");
  const folder = parts.length >= 2 && parts[parts.length - 2] !== "" ? parts[parts.length - 2]! : "your Tovrin folder";
  return `Saved in ${folder} as ${file}.`;
}

/** The label of a code block's language in its header: the same label the chat gives any code block. */
export function codeLanguageLabel(language: string | null | undefined): string {
  return codeLabel(language).label;
}

/** The header text of a code block with or without a save target. */
export function codeHeaderText(target: SaveTarget | null, language: string | null | undefined): string {
  if (target?.kind === "recipe") return "New recipe, not from your files";
  if (target?.kind === "pantry") return "New pantry list";
  return codeLanguageLabel(language);
}
