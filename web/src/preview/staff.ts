// Preview branches for the staff screens: looks, folders, models, saved
// recipe and pantry blocks, and the figures of the demo folders.

import type { StaffMember } from "../lib/types";
import { addPreviewBranches, fail, previewBranch } from "./backend";
import { demoFile, demoFolderNames, demoStaff, readAgentMd, writeDemoFile } from "./household";

const ROOT = "/Users/you/Tovrin";

/** Extra demo folders beyond the tree, with their figures. */
const DEMO_FIGURES: Record<string, { readable: number; described: number; pending: number; skipped: number; skipped_kinds: string[]; over_budget: boolean }> = {
  Recipes: { readable: 14, described: 0, pending: 0, skipped: 0, skipped_kinds: [], over_budget: false },
  Receipts: { readable: 41, described: 3, pending: 2, skipped: 2, skipped_kinds: ["PDF with no text", "heic"], over_budget: true },
  "Receipts/Groceries": { readable: 9, described: 0, pending: 0, skipped: 0, skipped_kinds: [], over_budget: false },
  Garden: { readable: 6, described: 1, pending: 0, skipped: 0, skipped_kinds: [], over_budget: false },
  Textbooks: { readable: 1, described: 0, pending: 0, skipped: 1, skipped_kinds: ["epub"], over_budget: false },
  Property: { readable: 5, described: 0, pending: 0, skipped: 0, skipped_kinds: [], over_budget: false },
};
const made = new Set<string>();

function member(id: unknown): StaffMember {
  const m = demoStaff().find((s) => s.id === String(id ?? ""));
  if (!m) fail(`No staff member with the id ${String(id ?? "")}.`);
  return m;
}

function checkFolder(entry: string): string {
  const f = entry.trim().replace(/\/+$/, "");
  if (!f.startsWith("~/Tovrin/") || f.split("/").includes("..") || f.startsWith("~/Tovrin/Beta")) {
    fail(`A folder must be inside your Tovrin folder. ${entry} is not.`);
  }
  return f;
}

function grantable(): string[] {
  const names = new Set([...demoFolderNames(), ...Object.keys(DEMO_FIGURES), ...made]);
  return [...names].map((n) => `~/Tovrin/${n}`).sort();
}

function stats(entries: string[]) {
  return entries
    .filter((e) => e.startsWith("~/Tovrin/") && !e.split("/").includes(".."))
    .map((e) => {
      const rel = e.replace(/^~\/Tovrin\//, "").replace(/\/+$/, "");
      const exists = grantable().includes(`~/Tovrin/${rel}`);
      const figures = DEMO_FIGURES[rel] ?? { readable: 0, described: 0, pending: 0, skipped: 0, skipped_kinds: [], over_budget: false };
      return { folder: `${ROOT}/${rel}`, exists, ...(exists ? figures : { readable: 0, described: 0, pending: 0, skipped: 0, skipped_kinds: [], over_budget: false }) };
    });
}

/** A demo member's AGENT.md as the backend would write it. */
function agentMdOf(m: StaffMember): string {
  const list = (key: string, items: unknown) =>
    Array.isArray(items) && items.length > 0 ? `${key}:\n${items.map((i) => `  - ${String(i)}`).join("\n")}\n` : "";
  return (
    `---\nname: ${m.name}\ndescription: ${String(m.description ?? "")}\n` +
    (m.color ? `color: "${String(m.color)}"\n` : "") +
    (m.initials ? `initials: "${String(m.initials)}"\n` : "") +
    (m.model ? `model: ${String(m.model)}\n` : "") +
    list("folders", m.folders) +
    list("always_read", m.always_read) +
    `---\n${m.name} answers from the files in its folders and names the file of every fact.\n`
  );
}

const agentFile = (rel: unknown) => /^\/*Agents\/([^/]+)\/AGENT\.md$/.exec(String(rel ?? ""))?.[1];
const readText = previewBranch("tovrin_read_text");
const writeText = previewBranch("tovrin_write_text");

addPreviewBranches({
  tovrin_read_text: (args) => {
    const id = agentFile(args.rel);
    const m = id ? demoStaff().find((s) => s.id === id) : undefined;
    return m ? [agentMdOf(m), false] : readText?.(args);
  },
  tovrin_write_text: (args) => {
    const id = agentFile(args.rel);
    const at = id ? demoStaff().findIndex((s) => s.id === id) : -1;
    if (at < 0) return writeText?.(args);
    const read = readAgentMd(String(args.text ?? ""));
    const old = demoStaff()[at]!;
    demoStaff()[at] = { ...read, id: old.id, color: old.color ?? null, initials: old.initials ?? null };
    return `${ROOT}/${String(args.rel).replace(/^\/+/, "")}`;
  },
  set_agent_look: (args) => {
    const m = member(args.id);
    const color = typeof args.color === "string" && /^#[0-9a-f]{6}$/i.test(args.color) ? args.color.toLowerCase() : null;
    const letters = typeof args.initials === "string" ? Array.from(args.initials.replace(/\s+/g, "")).slice(0, 2).join("").toUpperCase() : "";
    m.color = color;
    m.initials = letters || null;
    return structuredClone(m);
  },
  set_agent_folders: (args) => {
    const m = member(args.id);
    const list = Array.isArray(args.folders) ? args.folders.map((f) => checkFolder(String(f))) : [];
    for (const f of list) made.add(f.replace(/^~\/Tovrin\//, ""));
    m.folders = list;
    return structuredClone(m);
  },
  set_agent_model: (args) => {
    const m = member(args.id);
    const model = typeof args.model === "string" && args.model.endsWith(".gguf") && !/[\\/]/.test(args.model) ? args.model : null;
    if (model) m.model = model;
    else delete m.model;
    return structuredClone(m);
  },
  describe_images_now: (args) => {
    member(args.agentId);
    return { described: 0, unreadable: 0, failed: 0, remaining: 4, stopped: "The AI is off. Turn it on at the bottom left, then try again." };
  },
  describe_images_cancel: () => null,
  grantable_folders: () => grantable(),
  folder_stats: (args) => stats(Array.isArray(args.folders) ? args.folders.map(String) : []),
  agent_folder_stats: (args) => stats((member(args.id).folders as string[] | undefined) ?? []),
  save_agent_file: (args) => {
    const m = member(args.id);
    const text = String(args.text ?? "");
    if (args.kind === "pantry") {
      const entry = ((m.always_read as string[] | undefined) ?? []).find((e) => /(^|\/)pantry\.md$/i.test(e.replace(/\/+$/, "")));
      if (!entry) fail(`${m.name} has no pantry file to write.`);
      writeDemoFile(entry.replace(/^~\/Tovrin\//, ""), text.endsWith("\n") ? text : `${text}\n`);
      return entry;
    }
    if (args.kind !== "recipe") fail(`unknown kind of file: ${String(args.kind)}`);
    const folder = ((m.folders as string[] | undefined) ?? [])[0];
    if (!folder) fail(`${m.name} has no folder to save a recipe in.`);
    const title = (/^#\s+(.+)$/m.exec(text)?.[1] ?? "Recipe").replace(/[\\/:*?"<>|]/g, "").trim() || "Recipe";
    const rel = folder.replace(/^~\/Tovrin\//, "").replace(/\/+$/, "");
    let name = `${title}.md`;
    for (let n = 2; demoFile(`${rel}/${name}`) !== undefined; n++) name = `${title} ${n}.md`;
    writeDemoFile(`${rel}/${name}`, text.endsWith("\n") ? text : `${text}\n`);
    return `${folder.replace(/\/+$/, "")}/${name}`;
  },
});
