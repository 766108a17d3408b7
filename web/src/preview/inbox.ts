// Preview branches for the Inbox: a few demo documents, suggestions made
// from their names, and filing, putting back, copying in and the Trash kept
// in memory.

import type { Filed, FilingSuggestion, InboxItem, SkipWord, Trashed } from "../filing/commands";
import { addPreviewBranches, fail, sleep, switchOn } from "./backend";
import { demo } from "./state";

const DAY = 86_400_000;
const NOW = 1_797_000_000_000;

const FOLDERS = [
  "Recipes", "Receipts/Groceries", "Receipts/Utilities", "Receipts/Home", "Receipts/Vehicle", "Receipts/Health",
  "Textbooks", "Garden", "Vehicles", "Wine", "Property/Insurance", "Property/Mortgage", "Property/Taxes",
  "Property/Warranties", "Property/Manuals", "Property/Leases",
];
const READABLE = new Set(["md", "txt", "csv", "json", "log", "yaml", "yml", "toml", "html", "xml", "pdf", "png", "jpg", "jpeg", "webp", "gif", "heic", "heif"]);

interface DemoEntry {
  name: string;
  bytes: number;
  modified_ms: number;
  folder?: boolean;
}

/** The demo Inbox, newest first. */
const inbox: DemoEntry[] = switchOn("mockEmptyInbox")
  ? [{ name: "README.txt", bytes: 540, modified_ms: NOW - 30 * DAY }]
  : [
      { name: "grocery-receipt.pdf", bytes: 48_200, modified_ms: NOW - DAY },
      { name: "home-insurance-policy.pdf", bytes: 1_240_000, modified_ms: NOW - 2 * DAY },
      { name: "holiday-photo.jpg", bytes: 2_400_000, modified_ms: NOW - 3 * DAY },
      { name: "setup.dmg", bytes: 80_000_000, modified_ms: NOW - 4 * DAY },
      { name: "README.txt", bytes: 540, modified_ms: NOW - 30 * DAY },
    ];
/** Filed files by folder and name. */
const filedAway = new Map<string, DemoEntry>();
/** Trashed entries by their place in the Trash. */
const trash = new Map<string, DemoEntry>();

function skipOf(name: string, folder: boolean): SkipWord | null {
  const lower = name.toLowerCase();
  if ([".ds_store", ".localized", "desktop.ini"].includes(lower) || lower.startsWith(".")) return "system_junk";
  const ext = lower.includes(".") ? lower.slice(lower.lastIndexOf(".") + 1) : "";
  if (["app", "dmg", "pkg", "iso", "exe", "msi", "deb", "rpm", "mpkg", "appimage"].includes(ext)) return "program";
  if (folder) return "folder";
  if (["crdownload", "part", "download", "partial", "tmp", "opdownload"].includes(ext)) return "downloading";
  if (lower === "readme.md" || lower === "readme.txt") return "ours";
  return null;
}

function freeName(taken: (name: string) => boolean, name: string): string {
  if (!taken(name)) return name;
  const dot = name.lastIndexOf(".");
  const stem = dot > 0 ? name.slice(0, dot) : name;
  const ending = dot > 0 ? name.slice(dot) : "";
  for (let n = 2; n <= 999; n += 1) if (!taken(`${stem} ${n}${ending}`)) return `${stem} ${n}${ending}`;
  return `${stem} duplicate${ending}`;
}

const inInbox = (name: string) => inbox.some((e) => e.name === name);
const take = (name: string): DemoEntry | undefined => {
  const at = inbox.findIndex((e) => e.name === name);
  return at < 0 ? undefined : inbox.splice(at, 1)[0];
};
const put = (entry: DemoEntry) => {
  inbox.push(entry);
  inbox.sort((a, b) => b.modified_ms - a.modified_ms);
};

/** What the demo AI says of a file, by its name. */
function suggestionFor(name: string): FilingSuggestion {
  const lower = name.toLowerCase();
  const pick = (folder: string, confidence: number): FilingSuggestion => ({ name, folder, confidence, note: null });
  if (lower.includes("receipt") || lower.includes("grocer")) return pick("Receipts/Groceries", 97);
  if (lower.includes("policy") || lower.includes("insurance")) return pick("Property/Insurance", 88);
  if (lower.includes("manual")) return pick("Property/Manuals", 93);
  if (lower.includes("recipe")) return pick("Recipes", 95);
  return { name, folder: null, confidence: 20, note: "Nowhere obvious for this one, so it stays here." };
}

function canFile(): boolean {
  const status = demo.status;
  if (status.state !== "running") return false;
  return demo.installed.some((m) => m.file === status.model && m.can_file);
}

addPreviewBranches({
  inbox_list: (): InboxItem[] =>
    inbox.map((e) => ({ name: e.name, bytes: e.bytes, modified_ms: e.modified_ms, skip: skipOf(e.name, e.folder ?? false) })),
  inbox_classify: async (args) => {
    const name = String(args.name ?? "");
    if (demo.status.state === "stopped") fail("The AI is off. Turn it on at the bottom left, then try again.");
    if (!canFile()) fail("This model is too small to file safely. Qwen 3 Small can do it.");
    if (!inInbox(name)) fail(`Tovrin cannot read Inbox/${name}. Details: No such file or directory (os error 2)`);
    await sleep(400);
    return suggestionFor(name);
  },
  inbox_file: (args): Filed => {
    const name = String(args.name ?? "");
    const folder = String(args.folder ?? "");
    if (!FOLDERS.includes(folder)) fail(`Tovrin does not file into ${folder}.`);
    if (skipOf(name, false)) fail(`Tovrin does not offer to move ${name}.`);
    const entry = take(name);
    if (!entry) fail(`${name} is not in your Inbox folder.`);
    const filedAs = freeName((n) => filedAway.has(`${folder}/${n}`), name);
    filedAway.set(`${folder}/${filedAs}`, entry);
    return { name, folder, filed_as: filedAs };
  },
  inbox_unfile: (args) => {
    const filed = args.filed as Filed;
    const entry = filedAway.get(`${filed.folder}/${filed.filed_as}`);
    if (!entry) fail(`${filed.filed_as} is no longer in ${filed.folder}`);
    filedAway.delete(`${filed.folder}/${filed.filed_as}`);
    put({ ...entry, name: freeName(inInbox, filed.name) });
    return null;
  },
  inbox_add: (args) => {
    const path = String(args.path ?? "");
    const name = path.split("/").filter((p) => p !== "").pop() ?? path;
    const ext = name.includes(".") ? name.slice(name.lastIndexOf(".") + 1).toLowerCase() : "";
    if (!READABLE.has(ext)) {
      fail(ext ? `Tovrin cannot read .${ext} files.` : "That file has no extension, such as .txt, so Tovrin cannot tell what it is.");
    }
    const got = freeName(inInbox, name);
    put({ name: got, bytes: 12_000, modified_ms: NOW });
    return got;
  },
  inbox_trash: (args): Trashed => {
    const name = String(args.name ?? "");
    const entry = take(name);
    if (!entry) fail("It is no longer in your Inbox.");
    const where = `/Users/you/.Trash/${freeName((n) => trash.has(`/Users/you/.Trash/${n}`), name)}`;
    trash.set(where, entry);
    return { name, trashed_as: where };
  },
  inbox_untrash: (args) => {
    const record = args.trashed as Trashed;
    const entry = trash.get(record.trashed_as);
    if (!entry) fail("That is not in the Trash.");
    trash.delete(record.trashed_as);
    const name = freeName(inInbox, record.name);
    put({ ...entry, name });
    return name;
  },
});
