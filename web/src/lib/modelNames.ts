// Model names: the name the household sees for a model file or a catalog
// row, the prettified name of a file Tovrin does not list, its quantisation
// tag, and the plain-name replacement for backend texts. The status row and
// the chat read these at once; the rest of a model's label (maker, tags,
// notes) is in modelLabels.

import type { CatalogRow, InstalledModel } from "./types";
import { capitalise } from "./helpers";

/** The friendly name of each catalog id Tovrin lists. */
export const MODEL_NAMES: Record<string, string> = {
  "llama-3.2-1b": "Llama 3.2 Tiny",
  "llama-3.2-3b": "Llama 3.2 Small",
  "qwen3-4b-instruct-2507": "Qwen 3 Small",
  "gemma-3-4b-it": "Gemma 3 Small",
  "qwen3-8b": "Qwen 3 Medium",
  "qwen3-vl-8b": "Qwen 3 Vision Medium",
  "qwen3-vl-30b-a3b": "Qwen 3 Vision Large",
  "hermes-4.3-36b": "Hermes 4.3 Large",
  "gpt-oss-120b": "gpt-oss Extra Large",
  "qwen2.5-vl-72b": "Qwen 2.5 Vision Extra Large",
};

export const withoutVision = (name: string) => name.replace(/ \(vision\)$/, "");

/** The name and technical name of a catalog row. */
export function catalogNames(row: CatalogRow): { name: string; technical: string } {
  const technical = withoutVision(row.name);
  return { name: MODEL_NAMES[row.id] ?? technical, technical };
}

export interface FileNames {
  name: string;
  technical: string;
  /** The catalog row the file is, when the catalog has it. */
  row: CatalogRow | undefined;
  /** The catalog id of a file without a catalog row, when its friendly entry is known. */
  listedId: string | null;
}

/** The names of a model file, from its installed record and the catalog. */
export function fileNames(file: string, info: InstalledModel | undefined, catalog: CatalogRow[]): FileNames {
  const id = info?.catalog_id ?? null;
  const row = id !== null ? catalog.find((r) => r.id === id) : undefined;
  if (row) return { ...catalogNames(row), row, listedId: null };
  const listed = id !== null ? MODEL_NAMES[id] : undefined;
  if (listed !== undefined) {
    return { name: listed, technical: withoutVision(info?.name ?? prettyFileName(file)), row, listedId: id };
  }
  const name = info?.name ?? prettyFileName(file);
  return { name, technical: name, row, listedId: null };
}

/** The name a model file is shown by. */
export function fileTitle(file: string, info: InstalledModel | undefined, catalog: CatalogRow[]): string {
  return fileNames(file, info, catalog).name;
}

const QUANT = /(^|[-_.])((?:I?Q\d(?:_[A-Za-z0-9]+)*)|BF16|MXFP4|FP16|FP32|F16|F32)(?=$|[-_.])/i;

const dropGguf = (file: string) => file.replace(/\.gguf$/i, "");

/** The quantisation tag of a file name in capitals ("Q4_K_M"), or null. */
export function quantTag(file: string): string | null {
  const m = QUANT.exec(dropGguf(file));
  return m ? m[2]!.toUpperCase() : null;
}

/** A readable name for a file without a catalog name: "Qwen3-8B-Q4_K_M.gguf" gives "Qwen3 8B". */
export function prettyFileName(file: string): string {
  let stem = dropGguf(file).replace(/-\d{5}-of-\d{5}$/i, "");
  const m = QUANT.exec(stem);
  if (m) stem = stem.slice(0, m.index) + stem.slice(m.index + m[0].length);
  const words: string[] = [];
  for (const raw of stem.split(/[-_]/)) {
    if (raw === "") continue;
    const lower = raw.toLowerCase();
    if (lower === "gguf") continue;
    if (lower === "it" || lower === "instruct") words.push("Instruct");
    else if (lower === "chat") words.push("Chat");
    else if (/^\d+(\.\d+)?b$/i.test(raw)) words.push(raw.toUpperCase());
    else if (/^[a-z]/.test(raw)) words.push(capitalise(raw));
    else words.push(raw);
  }
  return words.length > 0 ? words.join(" ") : file;
}

export type NamePair = [from: string, to: string];

/** The pairs that turn backend names into the household's model names. */
export function plainNamePairs(catalog: CatalogRow[], files: string[], title: (file: string) => string): NamePair[] {
  const pairs: NamePair[] = [];
  for (const row of catalog) {
    const name = catalogNames(row).name;
    pairs.push([row.file, name], [row.name, name]);
  }
  for (const file of files) pairs.push([file, title(file)]);
  return pairs;
}

export function withPlainNames(text: string, pairs: NamePair[]): string {
  const used = pairs.filter(([from, to]) => from !== "" && to !== "" && from !== to);
  used.sort((a, b) => b[0].length - a[0].length);
  let out = text;
  for (const [from, to] of used) out = out.split(from).join(to);
  return out;
}
