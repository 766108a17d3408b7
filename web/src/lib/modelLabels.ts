// Model labels: the name, maker, tags and notes the household sees for a
// model, the fit labels, the recommendation lists, the prettified name of a
// file Tovrin does not list, its quantisation tag, the plain-name
// replacement for backend texts, and the size formats.

import type { CatalogRow, FitColour, InstalledModel } from "./types";

export interface ModelLabel {
  name: string;
  maker: string | null;
  technical: string;
  tags: string[];
  bestFor: string | null;
  caution: string | null;
  toolsNote: string | null;
  fromList: boolean;
}

interface Friendly {
  name: string;
  maker: string;
  tags: string[];
  bestFor: string;
  caution?: string;
  toolsNote?: string;
}

const FRIENDLY: Record<string, Friendly> = {
  "llama-3.2-1b": {
    name: "Llama 3.2 Tiny",
    maker: "Meta",
    tags: ["Fast"],
    bestFor: "quick answers. It is too small to file documents.",
    caution: "Fast, but it can misread your calendar and other tools. Qwen 3 Small is better with them.",
    toolsNote: "Llama 3.2 Tiny can misread your calendar. Qwen 3 Small is better with tools.",
  },
  "llama-3.2-3b": { name: "Llama 3.2 Small", maker: "Meta", tags: ["Fast"], bestFor: "light everyday chat." },
  "qwen3-4b-instruct-2507": {
    name: "Qwen 3 Small",
    maker: "Alibaba",
    tags: ["Household staff"],
    bestFor: "everyday questions and your household staff.",
  },
  "gemma-3-4b-it": {
    name: "Gemma 3 Small",
    maker: "Google",
    tags: [],
    bestFor: "photos, screenshots and receipts dropped into a chat.",
  },
  "qwen3-8b": {
    name: "Qwen 3 Medium",
    maker: "Alibaba",
    tags: ["Writing"],
    bestFor: "longer writing. It answers without extended thinking.",
  },
  "qwen3-vl-8b": {
    name: "Qwen 3 Vision Medium",
    maker: "Alibaba",
    tags: [],
    bestFor:
      "a second look at a photo. It is slower than Gemma 3 Small and read house photos less well in our tests.",
  },
  "qwen3-vl-30b-a3b": {
    name: "Qwen 3 Vision Large",
    maker: "Alibaba",
    tags: [],
    bestFor: "reading photos. It needs a Mac with 32 GB of memory or more.",
  },
  "hermes-4.3-36b": {
    name: "Hermes 4.3 Large",
    maker: "Nous Research",
    tags: ["Writing", "Reasoning"],
    bestFor: "general questions. It needs a Mac with 32 GB of memory or more.",
  },
  "gpt-oss-120b": {
    name: "gpt-oss Extra Large",
    maker: "OpenAI",
    tags: ["Reasoning", "Writing"],
    bestFor: "general questions. It needs a Mac with 96 GB of memory or more.",
  },
  "qwen2.5-vl-72b": {
    name: "Qwen 2.5 Vision Extra Large",
    maker: "Alibaba",
    tags: [],
    bestFor: "reading photos. It needs a Mac with 64 GB of memory or more.",
  },
};

export const FIT_LABELS: Record<FitColour, string> = {
  green: "Fits this computer",
  yellow: "Fits if other apps are closed",
  red: "Needs a bigger Mac",
};

/** Catalog ids in order of preference. */
export const TEXT_PICKS = ["gpt-oss-120b", "hermes-4.3-36b", "qwen3-4b-instruct-2507", "llama-3.2-3b", "llama-3.2-1b"];
export const VISION_PICKS = ["qwen2.5-vl-72b", "qwen3-vl-30b-a3b", "gemma-3-4b-it"];

/** The fit class of a size on a memory size (0: unknown, "yellow"). */
export function fitClass(sizeBytes: number, memoryBytes: number | null | undefined): FitColour {
  const need = sizeBytes + 1_500_000_000;
  if (!memoryBytes) return "yellow";
  if (memoryBytes * 0.55 >= need) return "green";
  if (memoryBytes * 0.75 >= need) return "yellow";
  return "red";
}

/** "Sees images", the extra tags, then "Files documents". */
export function recordTags(record: { vision: boolean; can_file: boolean }, extra: string[] = []): string[] {
  return [...(record.vision ? ["Sees images"] : []), ...extra, ...(record.can_file ? ["Files documents"] : [])];
}

const withoutVision = (name: string) => name.replace(/ \(vision\)$/, "");

export function catalogLabel(row: CatalogRow): ModelLabel {
  const f = FRIENDLY[row.id];
  const technical = withoutVision(row.name);
  if (!f) {
    return { name: technical, maker: null, technical, tags: recordTags(row), bestFor: null, caution: null, toolsNote: null, fromList: true };
  }
  return {
    name: f.name,
    maker: f.maker,
    technical,
    tags: recordTags(row, f.tags),
    bestFor: f.bestFor,
    caution: f.caution ?? null,
    toolsNote: f.toolsNote ?? null,
    fromList: true,
  };
}

/** The label of a model file, from its installed record and the catalog. */
export function fileLabel(file: string, info: InstalledModel | undefined, catalog: CatalogRow[]): ModelLabel {
  const id = info?.catalog_id ?? null;
  const row = id !== null ? catalog.find((r) => r.id === id) : undefined;
  if (row) return catalogLabel(row);
  const own = withoutVision(info?.name ?? prettyFileName(file));
  const tags = info ? recordTags(info) : [];
  const f = id !== null ? FRIENDLY[id] : undefined;
  if (f) {
    return {
      name: f.name,
      maker: f.maker,
      technical: own,
      tags: info ? recordTags(info, f.tags) : [...f.tags],
      bestFor: f.bestFor,
      caution: f.caution ?? null,
      toolsNote: f.toolsNote ?? null,
      fromList: true,
    };
  }
  const name = info?.name ?? prettyFileName(file);
  return { name, maker: null, technical: name, tags, bestFor: null, caution: null, toolsNote: null, fromList: false };
}

/** "by Meta · Fast", or "Not from the Tovrin list". */
export function makerLine(label: ModelLabel): string {
  const head = label.maker ? `by ${label.maker}` : "Not from the Tovrin list";
  return label.tags.length > 0 ? `${head} · ${label.tags[0]}` : head;
}

export function catalogTotalSize(row: { size_bytes: number; mmproj_size: number }): number {
  return row.size_bytes + row.mmproj_size;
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
  const pieces: string[] = [];
  for (const raw of stem.split(/[-_]/)) {
    if (raw === "") continue;
    const lower = raw.toLowerCase();
    if (lower === "gguf") continue;
    if (lower === "it" || lower === "instruct") pieces.push("Instruct");
    else if (lower === "chat") pieces.push("Chat");
    else if (/^\d+(\.\d+)?b$/i.test(raw)) pieces.push(raw.toUpperCase());
    else if (/^[a-z]/.test(raw)) pieces.push(raw[0]!.toUpperCase() + raw.slice(1));
    else pieces.push(raw);
  }
  return pieces.length > 0 ? pieces.join(" ") : file;
}

export type NamePair = [from: string, to: string];

/** The pairs that turn backend names into the household's model names. */
export function plainNamePairs(catalog: CatalogRow[], files: string[], title: (file: string) => string): NamePair[] {
  const pairs: NamePair[] = [];
  for (const row of catalog) {
    const name = catalogLabel(row).name;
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

/** Decimal gigabytes: "2.5 GB", "21 GB" from 10,000,000,000 bytes. */
export function decimalGB(bytes: number): string {
  const gb = bytes / 1e9;
  return bytes < 1e10 ? `${gb.toFixed(1)} GB` : `${Math.round(gb)} GB`;
}

/** Memory gigabytes of 1,073,741,824 bytes: "8.0 GB", "16 GB". */
export function memoryGB(bytes: number): string {
  const gb = bytes / 1024 ** 3;
  return gb < 10 ? `${gb.toFixed(1)} GB` : `${Math.round(gb)} GB`;
}

export function byteCount(bytes: number): string {
  if (bytes < 1000) return `${bytes} B`;
  if (bytes < 1e6) return `${Math.round(bytes / 1000)} KB`;
  if (bytes < 1e9) return `${(bytes / 1e6).toFixed(1)} MB`;
  return decimalGB(bytes);
}

/** "1.2M", "12K", "999". */
export function countText(n: number): string {
  if (n >= 1e6) return `${(n / 1e6).toFixed(1)}M`;
  if (n >= 1000) return `${Math.round(n / 1000)}K`;
  return String(n);
}

/** From each recommendation list the first green id, else the first yellow one; text model first. */
export function recommendedIds(catalog: CatalogRow[]): string[] {
  const pick = (list: string[]) => {
    const rows = list.map((id) => catalog.find((r) => r.id === id)).filter((r): r is CatalogRow => r !== undefined);
    return (rows.find((r) => r.fit === "green") ?? rows.find((r) => r.fit === "yellow"))?.id;
  };
  return [pick(TEXT_PICKS), pick(VISION_PICKS)].filter((id): id is string => id !== undefined).slice(0, 2);
}
