// The rules of the file screens, kept apart from the components: which
// files are text files, how the Artifacts page groups them, sizes and the
// delete warnings, the recent files and their titles, the folder counts
// wording, and which folders a staff member reads or the household's focus
// lights.

import type { FolderNode } from "../household/commands";
import { foldersFor } from "../household/setupText";
import { FILE_MANAGER } from "../lib/keys";
import { FOLDER_NOTES } from "../lib/texts";
import type { FileRow } from "./commands";
import { capitalise, plural } from "../lib/helpers";

/** The button that shows a file in the file manager. */
export const REVEAL_LABEL = `Reveal in ${FILE_MANAGER}`;

// ------------------------------------------------------------------ text files

/** A name the Artifacts page and the recent files open as text. */
export function isTextFile(name: string): boolean {
  return /\.(md|txt|json|csv|log)$/i.test(name);
}

// ------------------------------------------------------------------ Artifacts groups

interface FixedGroup {
  prefix: string;
  title: string;
  note: string;
  open: boolean;
}

export const FIXED_GROUPS: FixedGroup[] = [
  { prefix: "Routines/output", title: "Routine output", note: "What your scheduled routines produced.", open: true },
  { prefix: "Exports", title: "Chat exports", note: "Chats you saved as text files.", open: true },
  { prefix: "Console", title: "Console transcripts", note: "Sessions you saved from the Console.", open: true },
  { prefix: "Agents", title: "Staff files", note: "One file for each staff member.", open: false },
  { prefix: "Household", title: "Household", note: "Your house map and member profiles.", open: false },
  { prefix: "Memory", title: "Memory", note: "What Tovrin looks up, and the log of replaced facts.", open: false },
];

export const OTHER_FILES = { title: "Other files", note: "Files at the top of your Tovrin folder." };

export const NOTHING_YET = "Nothing yet. Export a chat, save a console transcript, or let a routine run.";

export interface ArtifactGroup {
  /** The group's own folder ("" for the files at the top). */
  folder: string;
  title: string;
  note: string | null;
  openAtFirst: boolean;
  files: FileRow[];
}

const byNewest = (a: FileRow, b: FileRow) => b.modified_ms - a.modified_ms || a.path.localeCompare(b.path);

/** The listing's files that the Artifacts page shows. */
export function artifactFiles(rows: FileRow[]): FileRow[] {
  return rows.filter((r) => !r.is_dir && isTextFile(r.name));
}

/** The Artifacts page's groups in their order, each newest first. */
export function groupArtifacts(files: FileRow[]): ArtifactGroup[] {
  const fixed = new Map<string, ArtifactGroup>();
  const folders = new Map<string, ArtifactGroup>();
  const other: ArtifactGroup = { folder: "", title: OTHER_FILES.title, note: OTHER_FILES.note, openAtFirst: false, files: [] };
  for (const file of files) {
    const g = FIXED_GROUPS.find((x) => file.path.startsWith(`${x.prefix}/`));
    if (g) {
      let group = fixed.get(g.prefix);
      if (!group) fixed.set(g.prefix, (group = { folder: g.prefix, title: g.title, note: g.note, openAtFirst: g.open, files: [] }));
      group.files.push(file);
      continue;
    }
    const parts = file.path.split("/");
    if (parts.length > 1) {
      const name = parts[0]!;
      let group = folders.get(name);
      if (!group) folders.set(name, (group = { folder: name, title: name, note: null, openAtFirst: false, files: [] }));
      group.files.push(file);
      continue;
    }
    other.files.push(file);
  }
  const all = [...fixed.values(), ...folders.values(), other];
  for (const g of all) g.files.sort(byNewest);
  const out = FIXED_GROUPS.map((g) => fixed.get(g.prefix)).filter((g): g is ArtifactGroup => g !== undefined);
  out.push(...[...folders.values()].sort((a, b) => byNewest(a.files[0]!, b.files[0]!)));
  if (other.files.length > 0) out.push(other);
  return out;
}

/** True when none of routine output, chat exports and console transcripts has a file. */
export function nothingYet(groups: ArtifactGroup[]): boolean {
  const made = new Set(["Routines/output", "Exports", "Console"]);
  return !groups.some((g) => made.has(g.folder) && g.files.length > 0);
}

/** The folders between a group's own folder and the file, "" when the file lies directly in it. */
export function foldersBetween(group: ArtifactGroup, file: FileRow): string {
  const inner = group.folder === "" ? file.path : file.path.slice(group.folder.length + 1);
  const parts = inner.split("/");
  return parts.slice(0, -1).join("/");
}

/** A size in B, KB, MB or GB (thousands). */
export function sizeText(bytes: number): string {
  if (bytes < 1_000) return `${bytes} B`;
  if (bytes < 1_000_000) return `${Math.round(bytes / 1_000)} KB`;
  if (bytes < 1_000_000_000) return `${(bytes / 1_000_000).toFixed(1)} MB`;
  const gb = bytes / 1_000_000_000;
  return gb < 10 ? `${gb.toFixed(1)} GB` : `${Math.round(gb)} GB`;
}

/** The delete confirmation's message: whether a copy is kept depends on where the file is and its size. */
export function deleteMessage(file: Pick<FileRow, "path" | "size_bytes">): string {
  const unkept = ["Exports/", "Artifacts/", "Routines/output/"].some((p) => file.path.startsWith(p)) || file.size_bytes > 1_000_000;
  return unkept
    ? `Tovrin will delete ${file.path}. No copy is kept.`
    : `Tovrin will delete ${file.path}. A copy is kept in ~/Library/Application Support/Tovrin/history.`;
}

// ------------------------------------------------------------------ recent files

/** A path the recent files never show: the application's own files and hidden ones. */
export function leftOutOfRecent(path: string): boolean {
  const parts = path.split("/");
  if (parts.some((p) => p.startsWith("."))) return true;
  const lower = path.toLowerCase();
  if (lower === "mcp.json" || lower === "house.md" || lower === "routines/routines.json") return true;
  if (lower.startsWith("routines/history/")) return true;
  return parts.length > 1 && ["agents", "memory", "beta"].includes(parts[0]!.toLowerCase());
}

export const RECENT_COUNT = 5;

/** The newest changed files of the household folder, at most five. */
export function recentFiles(rows: FileRow[]): FileRow[] {
  return rows
    .filter((r) => !r.is_dir && !leftOutOfRecent(r.path))
    .sort((a, b) => b.modified_ms - a.modified_ms)
    .slice(0, RECENT_COUNT);
}

/** A file's title in the recent files: its name without the extension, in plain words. */
export function recentTitle(name: string): string {
  const dot = name.lastIndexOf(".");
  const stem = dot > 0 ? name.slice(0, dot) : name;
  let title = stem.replace(/[_-]+/g, " ").replace(/\s+/g, " ").trim();
  if (title !== "" && title === title.toLowerCase()) title = capitalise(title);
  return title === "" ? name : title;
}

// ------------------------------------------------------------------ folder trees

export interface CountPart {
  text: string;
  warn: boolean;
}

/** A folder's readability counts as words; an empty list shows as "empty". */
export function folder_count_parts(node: Pick<FolderNode, "readable" | "described" | "pending" | "skipped"> & { over_budget?: boolean }): CountPart[] {
  const out: CountPart[] = [];
  if (node.readable > 0) out.push({ text: `${plural(node.readable, "file")} read`, warn: false });
  if (node.described > 0) out.push({ text: `${plural(node.described, "picture")} described`, warn: false });
  if (node.pending > 0) out.push({ text: `${plural(node.pending, "picture")} to describe`, warn: true });
  if (node.skipped > 0) out.push({ text: `${plural(node.skipped, "file")} not read`, warn: true });
  if (node.over_budget) out.push({ text: "older files not read for each question", warn: true });
  return out;
}

/** The note of a well-known folder on the Folders page, by its exact path. */
export function folder_notes(path: string): string | undefined {
  return Object.prototype.hasOwnProperty.call(FOLDER_NOTES, path) ? FOLDER_NOTES[path] : undefined;
}

/** A staff member's folders as tree paths: "~/Tovrin/Recipes" and "Receipts/Groceries/" become "Recipes" and "Receipts/Groceries". */
export function grantedPaths(folders: unknown): string[] {
  if (!Array.isArray(folders)) return [];
  return folders
    .filter((f): f is string => typeof f === "string")
    .map((f) => f.replace(/^~?\/?Tovrin\//, "").replace(/^\//, "").replace(/\/$/, ""));
}

/** True when a node's path is one of the granted folders or lies inside one. */
export function isGranted(path: string, granted: string[]): boolean {
  return granted.some((g) => path === g || path.startsWith(`${g}/`));
}

/** The folders the household's chosen focus areas name. */
export function litFolders(focus: unknown): Set<string> {
  const areas = Array.isArray(focus) ? focus.filter((f): f is string => typeof f === "string") : [];
  return new Set(foldersFor(areas));
}

/** True when a node below this one is lit, so the node starts open. */
export function opensAtFirst(node: FolderNode, lit: Set<string>): boolean {
  return node.children.some((c) => lit.has(c.path) || opensAtFirst(c, lit));
}

/** Beta and everything under it is never read by staff. */
export function isBeta(path: string): boolean {
  return path === "Beta" || path.startsWith("Beta/");
}
