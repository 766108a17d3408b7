// Model labels: the name, maker, tags and notes the household sees for a
// model, the fit labels, the recommendation lists and the size formats. The
// names themselves (and the prettified name of a file Tovrin does not list,
// its quantisation tag, the plain-name replacement for backend texts) are in
// modelNames, which the first screen reads without the rest.

import { catalogNames, fileNames } from "./modelNames";
import type { CatalogRow, FitColour, InstalledModel } from "./types";

export { plainNamePairs, prettyFileName, quantTag, withPlainNames, type NamePair } from "./modelNames";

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

/** The rest of a listed model's label; its name is in modelNames. */
interface Friendly {
  maker: string;
  tags: string[];
  bestFor: string;
  caution?: string;
  toolsNote?: string;
}

const FRIENDLY: Record<string, Friendly> = {
  "llama-3.2-1b": {
    maker: "Meta",
    tags: ["Fast"],
    bestFor: "quick answers. It is too small to file documents.",
    caution: "Fast, but it can misread your calendar and other tools. Qwen 3 Small is better with them.",
    toolsNote: "Llama 3.2 Tiny can misread your calendar. Qwen 3 Small is better with tools.",
  },
  "llama-3.2-3b": { maker: "Meta", tags: ["Fast"], bestFor: "light everyday chat." },
  "qwen3-4b-instruct-2507": {
    maker: "Alibaba",
    tags: ["Household staff"],
    bestFor: "everyday questions and your household staff.",
  },
  "gemma-3-4b-it": {
    maker: "Google",
    tags: [],
    bestFor: "photos, screenshots and receipts dropped into a chat.",
  },
  "qwen3-8b": {
    maker: "Alibaba",
    tags: ["Writing"],
    bestFor: "longer writing. It answers without extended thinking.",
  },
  "qwen3-vl-8b": {
    maker: "Alibaba",
    tags: [],
    bestFor:
      "a second look at a photo. It is slower than Gemma 3 Small and read house photos less well in our tests.",
  },
  "qwen3-vl-30b-a3b": {
    maker: "Alibaba",
    tags: [],
    bestFor: "reading photos. It needs a computer with 32 GB of memory or more.",
  },
  "hermes-4.3-36b": {
    maker: "Nous Research",
    tags: ["Writing", "Reasoning"],
    bestFor: "general questions. It needs a computer with 32 GB of memory or more.",
  },
  "gpt-oss-120b": {
    maker: "OpenAI",
    tags: ["Reasoning", "Writing"],
    bestFor: "general questions. It needs a computer with 96 GB of memory or more.",
  },
  "qwen2.5-vl-72b": {
    maker: "Alibaba",
    tags: [],
    bestFor: "reading photos. It needs a computer with 64 GB of memory or more.",
  },
};

export const FIT_LABELS: Record<FitColour, string> = {
  green: "Fits this computer",
  yellow: "Fits if other apps are closed",
  red: "Needs a bigger computer",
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

export function catalogLabel(row: CatalogRow): ModelLabel {
  const f = FRIENDLY[row.id];
  const { name, technical } = catalogNames(row);
  if (!f) {
    return { name, maker: null, technical, tags: recordTags(row), bestFor: null, caution: null, toolsNote: null, fromList: true };
  }
  return {
    name,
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
  const names = fileNames(file, info, catalog);
  if (names.row) return catalogLabel(names.row);
  const { name, technical } = names;
  const tags = info ? recordTags(info) : [];
  const f = names.listedId !== null ? FRIENDLY[names.listedId] : undefined;
  if (f) {
    return {
      name,
      maker: f.maker,
      technical,
      tags: info ? recordTags(info, f.tags) : [...f.tags],
      bestFor: f.bestFor,
      caution: f.caution ?? null,
      toolsNote: f.toolsNote ?? null,
      fromList: true,
    };
  }
  return { name, maker: null, technical, tags, bestFor: null, caution: null, toolsNote: null, fromList: false };
}

/** "by Meta · Fast", or "Not from the Tovrin list". */
export function makerLine(label: ModelLabel): string {
  const head = label.maker ? `by ${label.maker}` : "Not from the Tovrin list";
  return label.tags.length > 0 ? `${head} · ${label.tags[0]}` : head;
}

export function catalogTotalSize(row: { size_bytes: number; mmproj_size: number }): number {
  return row.size_bytes + row.mmproj_size;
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
