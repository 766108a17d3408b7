import {
  byteCount,
  catalogLabel,
  countText,
  decimalGB,
  fileLabel,
  fitClass,
  makerLine,
  memoryGB,
  plainNamePairs,
  prettyFileName,
  quantTag,
  recommendedIds,
  withPlainNames,
} from "./modelLabels";
import { MODEL_NAMES, fileTitle } from "./modelNames";
import { CATALOG, GIB, catalogFit, installedRecord } from "../preview/state";
import type { CatalogRow, InstalledModel } from "./types";

const rowsFor = (ram: number): CatalogRow[] =>
  CATALOG.map((m) => ({ ...m, fit: catalogFit(m, ram), downloaded: false }));

describe("prettified file names and quantisation tags", () => {
  it.each([
    ["Qwen3-8B-Q4_K_M.gguf", "Qwen3 8B", "Q4_K_M"],
    ["gemma-3-4b-it-Q4_K_M.gguf", "Gemma 3 4B Instruct", "Q4_K_M"],
    ["Llama-3.2-1B-Instruct-Q4_K_M.GGUF", "Llama 3.2 1B Instruct", "Q4_K_M"],
    ["Qwen2.5-72B-Instruct-Q4_K_M-00001-of-00003.gguf", "Qwen2.5 72B Instruct", "Q4_K_M"],
    ["mistral-7b-chat.iq4_xs.gguf", "Mistral 7B Chat", "IQ4_XS"],
    ["gpt-oss-120b-MXFP4.gguf", "Gpt Oss 120B", "MXFP4"],
    ["phi_3__mini_bf16.gguf", "Phi 3 Mini", "BF16"],
    ["model-f16-gguf.gguf", "Model", "F16"],
    // "Q4x" is not followed by a separator, so it is no tag and stays.
    ["Q4x-tiny.gguf", "Q4x Tiny", null],
    ["Q8_0.gguf", "Q8_0.gguf", "Q8_0"],
    ["--.gguf", "--.gguf", null],
  ])("%s reads %j with tag %j", (file, pretty, tag) => {
    expect(prettyFileName(file)).toBe(pretty);
    expect(quantTag(file)).toBe(tag);
  });
});

describe("model labels", () => {
  const catalog = rowsFor(16 * GIB);

  it("labels catalog rows by their friendly entry, with the row's tags around the entry's", () => {
    const gemma = catalogLabel(catalog.find((r) => r.id === "gemma-3-4b-it")!);
    expect(gemma).toMatchObject({ name: "Gemma 3 Small", maker: "Google", technical: "Gemma 3 4B", fromList: true });
    expect(gemma.tags).toEqual(["Sees images", "Files documents"]);
    const tiny = catalogLabel(catalog.find((r) => r.id === "llama-3.2-1b")!);
    expect(tiny.tags).toEqual(["Fast"]);
    expect(tiny.caution).toMatch(/^Fast, but it can misread your calendar/);
    expect(makerLine(tiny)).toBe("by Meta · Fast");
    const unknown = catalogLabel({ ...catalog[0]!, id: "new-model", name: "New Model (vision)", vision: true, can_file: false });
    expect(unknown).toMatchObject({ name: "New Model", maker: null, technical: "New Model", tags: ["Sees images"], bestFor: null });
  });

  it.each<[string, Partial<InstalledModel> | null, string, string, string, boolean]>([
    ["Qwen3-8B-Q4_K_M.gguf", {}, "Qwen 3 Medium", "Qwen3 8B", "by Alibaba · Writing", true],
    // A file with a catalog name but another size has no catalog entry.
    ["Qwen3-8B-Q4_K_M.gguf", { catalog_id: null, name: null, different_file: true }, "Qwen3 8B", "Qwen3 8B", "Not from the Tovrin list", false],
    // An id without a catalog row but with a friendly entry keeps the friendly name.
    ["Qwen3-8B-Q4_K_M.gguf", { name: "Qwen3 8B (vision)" }, "Qwen 3 Medium", "Qwen3 8B", "by Alibaba · Writing", true],
    ["my-model-Q5_K_S.gguf", { catalog_id: null, name: null, can_file: true }, "My Model", "My Model", "Not from the Tovrin list · Files documents", false],
  ])("%s as %j is titled %j", (file, change, name, technical, maker, fromList) => {
    const info = change ? { ...installedRecord(file), size_bytes: 1, ...change } : undefined;
    const rows = change && "name" in change && change.name?.endsWith("(vision)") ? catalog.filter((r) => r.id !== "qwen3-8b") : catalog;
    const label = fileLabel(file, info, rows);
    expect([label.name, label.technical, makerLine(label), label.fromList]).toEqual([name, technical, maker, fromList]);
  });
});

describe("plain names in backend texts", () => {
  const catalog = rowsFor(16 * GIB);
  const files = ["Qwen3-8B-Q4_K_M.gguf", "my-model-Q5_K_S.gguf"];
  const title = (f: string) => fileLabel(f, installedRecord(f), catalog).name;
  const pairs = plainNamePairs(catalog, files, title);

  it.each([
    ["Auto uses Qwen3-8B-Q4_K_M.gguf for chat.", "Auto uses Qwen 3 Medium for chat."],
    ["Qwen3 8B needs 7.1 GB.", "Qwen 3 Medium needs 7.1 GB."],
    ["Gemma 3 4B (vision) and Qwen3-VL 8B (vision) see.", "Gemma 3 Small and Qwen 3 Vision Medium see."],
    ["my-model-Q5_K_S.gguf is slow", "My Model is slow"],
    ["nothing to change", "nothing to change"],
  ])("%j reads %j", (text, want) => {
    expect(withPlainNames(text, pairs)).toBe(want);
  });

  it("replaces the longest names first and skips empty or unchanged pairs", () => {
    const out = withPlainNames("ab abc", [["ab", "X"], ["abc", "Y"], ["", "Z"], ["c", "c"], ["b", ""]]);
    expect(out).toBe("X Y");
  });
});

describe("size formats", () => {
  it.each([
    [decimalGB, 2_497_281_120, "2.5 GB"],
    [decimalGB, 9_999_999_999, "10.0 GB"],
    [decimalGB, 10_000_000_000, "10 GB"],
    [decimalGB, 63_387_346_208, "63 GB"],
    [memoryGB, 8 * GIB, "8.0 GB"],
    [memoryGB, 9.99 * GIB, "10.0 GB"],
    [memoryGB, 16 * GIB, "16 GB"],
    [memoryGB, 32_768 * 160_000, "4.9 GB"],
    [byteCount, 999, "999 B"],
    [byteCount, 1_499, "1 KB"],
    [byteCount, 999_499, "999 KB"],
    [byteCount, 5_250_000, "5.3 MB"],
    [byteCount, 2_000_000_000, "2.0 GB"],
    [countText, 999, "999"],
    [countText, 12_400, "12K"],
    [countText, 1_250_000, "1.3M"],
  ])("%o of %d is %j", (fmt, n, want) => {
    expect(fmt(n)).toBe(want);
  });
});

describe("fit and recommendations", () => {
  it.each([
    [1_000_000_000, 0, "yellow"],
    [1_000_000_000, 8 * GIB, "green"],
    [4_000_000_000, 8 * GIB, "yellow"],
    [5_000_000_000, 8 * GIB, "red"],
    // Equality counts as the better class.
    [5.5e9 - 1.5e9, 1e10, "green"],
  ])("%d bytes on %d of memory is %s", (size, ram, want) => {
    expect(fitClass(size, ram)).toBe(want);
  });

  it.each([
    [8, ["qwen3-4b-instruct-2507", "gemma-3-4b-it"]],
    [16, ["qwen3-4b-instruct-2507", "gemma-3-4b-it"]],
    [64, ["hermes-4.3-36b", "qwen3-vl-30b-a3b"]],
    [128, ["gpt-oss-120b", "qwen2.5-vl-72b"]],
  ])("on %d GiB the recommended ids are %j", (gib, want) => {
    expect(recommendedIds(rowsFor(gib * GIB))).toEqual(want);
  });

  it("leaves a list out when none of its rows fits", () => {
    const rows = rowsFor(2 * GIB);
    expect(recommendedIds(rows)).toEqual([]);
    expect(recommendedIds(rowsFor(4 * GIB))).toEqual(["llama-3.2-1b"]);
  });
});

describe("the first screen's names and the full labels", () => {
  const catalog = rowsFor(16 * GIB);

  it("list the same models: every named id has its maker and tags", () => {
    for (const id of Object.keys(MODEL_NAMES)) {
      const label = catalogLabel({ ...catalog[0]!, id });
      expect([id, label.name, label.maker !== null]).toEqual([id, MODEL_NAMES[id], true]);
    }
  });

  it.each<[string, Partial<InstalledModel> | null, CatalogRow[]]>([
    ["Qwen3-8B-Q4_K_M.gguf", {}, catalog],
    ["Qwen3-8B-Q4_K_M.gguf", { name: "Qwen3 8B (vision)" }, catalog.filter((r) => r.id !== "qwen3-8b")],
    ["Qwen3-8B-Q4_K_M.gguf", { catalog_id: null, name: null, different_file: true }, catalog],
    ["my-model-Q5_K_S.gguf", null, catalog],
  ])("give %s as %j the same name", (file, change, rows) => {
    const info = change ? { ...installedRecord(file), size_bytes: 1, ...change } : undefined;
    expect(fileTitle(file, info, rows)).toBe(fileLabel(file, info, rows).name);
  });
});
