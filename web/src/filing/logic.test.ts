import { afterEach, describe, expect, it } from "vitest";
import type { EngineStatus, InstalledModel } from "../lib/types";
import type { FilingSuggestion, InboxItem } from "./commands";
import { FILING_CHANGED, copyIntoInbox, waitingCount, waitingText } from "./logic";
import {
  confidenceLabel,
  confidenceSpoken,
  filedText,
  heldText,
  modelProblem,
  rowState,
  summaryLine,
  type RowMemory,
  type RowState,
} from "./rows";

const item = (name: string, skip: InboxItem["skip"] = null): InboxItem => ({ name, bytes: 10, modified_ms: 0, skip });
const suggestion = (folder: string | null, note: string | null = null): FilingSuggestion => ({
  name: "a.pdf",
  folder,
  confidence: folder ? 92 : 40,
  note,
});
const filed = { name: "a.pdf", folder: "Wine", filed_as: "a.pdf" };

describe("row state", () => {
  const cases: [string, InboxItem["skip"], RowMemory | undefined, RowState][] = [
    ["nothing known", null, undefined, "unasked"],
    ["filed beats an error", null, { filed, error: "no" }, "filed"],
    ["filed beats a skip", "ours", { filed }, "filed"],
    ["an error beats a skip", "ours", { error: "no" }, "failed"],
    ["an empty error text still counts", null, { error: "" }, "failed"],
    ["a skip beats asking", "downloading", { asking: true }, "skipped"],
    ["asking beats a suggestion", null, { asking: true, suggestion: suggestion("Wine") }, "asking"],
    ["a folder proposes", null, { suggestion: suggestion("Wine") }, "proposed"],
    ["no folder holds", null, { suggestion: suggestion(null, "Not sure enough about Wine to suggest it.") }, "held"],
  ];
  it.each(cases)("%s", (_what, skip, memory, want) => {
    expect(rowState(item("a.pdf", skip), memory)).toBe(want);
  });
});

describe("summary line", () => {
  const cases: [RowState[], string][] = [
    [[], "Nothing in the Inbox."],
    [["filed", "failed"], "Nothing in the Inbox."],
    [["proposed"], "1 file has somewhere to go."],
    [["proposed", "proposed", "filed"], "2 files have somewhere to go."],
    [["asking"], "1 being read."],
    [["unasked", "held"], "1 not looked at yet and 1 staying here."],
    [
      ["skipped", "held", "unasked", "unasked", "asking", "asking", "proposed", "proposed", "proposed"],
      "3 files have somewhere to go, 2 being read, 2 not looked at yet, 1 staying here and 1 being left alone.",
    ],
  ];
  it.each(cases)("%j", (states, want) => {
    expect(summaryLine(states)).toBe(want);
  });
});

describe("confidence label", () => {
  it.each([
    [100, "Sure"],
    [95, "Sure"],
    [94, "Fairly sure"],
    [85, "Fairly sure"],
    [84, "Not sure"],
    [0, "Not sure"],
  ])("%i is %s", (n, label) => {
    expect(confidenceLabel(n)).toBe(label);
    expect(confidenceSpoken(n)).toBe(`${label}, ${n} out of 100`);
  });
});

describe("row texts", () => {
  it("names the new name of a file renamed in its folder", () => {
    expect(filedText(filed)).toBe("Filed in Wine");
    expect(filedText({ ...filed, filed_as: "a 2.pdf" })).toBe("Filed in Wine as a 2.pdf");
  });
  it("says why a held file stays, or that nothing fits", () => {
    expect(heldText(suggestion(null, "The AI suggested a folder that does not exist."))).toBe(
      "The AI suggested a folder that does not exist.",
    );
    expect(heldText(suggestion(null))).toBe("Nowhere obvious for this one, so it stays here.");
  });
});

describe("model problem", () => {
  const model = (file: string, can_file: boolean, size_bytes: number): InstalledModel => ({
    file,
    size_bytes,
    can_file,
    vision: false,
    catalog_id: null,
    name: null,
    description: null,
    unchecked: false,
    different_file: false,
  });
  const installed = [model("filer.gguf", true, 2e9), model("big.gguf", false, 5e9), model("small.gguf", false, 8e8), model("edge.gguf", false, 4e9)];
  const cases: [string, EngineStatus, ReturnType<typeof modelProblem>][] = [
    ["stopped", { state: "stopped" }, { kind: "off" }],
    ["starting", { state: "starting", model: "filer.gguf" }, { kind: "off" }],
    ["failed", { state: "failed", message: "x" }, { kind: "off" }],
    ["a model that files", { state: "running", model: "filer.gguf", port: 1 }, null],
    ["a big model that failed the test", { state: "running", model: "big.gguf", port: 1 }, { kind: "untested", model: "big.gguf" }],
    ["exactly 4 GB counts as big", { state: "running", model: "edge.gguf", port: 1 }, { kind: "untested", model: "edge.gguf" }],
    ["a small model", { state: "running", model: "small.gguf", port: 1 }, { kind: "small", model: "small.gguf" }],
    ["a model not installed", { state: "running", model: "other.gguf", port: 1 }, { kind: "small", model: "other.gguf" }],
    [
      "another computer's model, even with an installed name",
      { state: "running_remote", model: "filer.gguf", base_url: "http://127.0.0.1:1" },
      { kind: "small", model: "filer.gguf" },
    ],
  ];
  it.each(cases)("%s", (_what, status, want) => {
    expect(modelProblem(status, installed)).toEqual(want);
  });
});

describe("waiting count", () => {
  it("counts only entries that may be filed", () => {
    expect(waitingCount([item("README.txt", "ours")])).toBe(0);
    expect(waitingCount([item("a.pdf"), item("b.part", "downloading"), item("c.jpg")])).toBe(2);
    expect(waitingText(1)).toBe("1 file waits to be filed");
    expect(waitingText(3)).toBe("3 files wait to be filed");
  });
});

describe("copy into the Inbox", () => {
  let heard = 0;
  const hear = () => (heard += 1);
  afterEach(() => {
    window.removeEventListener(FILING_CHANGED, hear);
    heard = 0;
  });

  it("copies in order, says each outcome and tells the page once", async () => {
    window.addEventListener(FILING_CHANGED, hear);
    const asked: string[] = [];
    const add = async (path: string) => {
      asked.push(path);
      if (path.endsWith("letter.docx")) throw "Tovrin cannot read .docx files.";
      return path.includes("scan.pdf") ? "scan 2.pdf" : "receipt.pdf";
    };
    const out = await copyIntoInbox(["/home/you/receipt.pdf", "/home/you/letter.docx", "/home/you/Desktop/scan.pdf/"], add);
    expect(asked).toEqual(["/home/you/receipt.pdf", "/home/you/letter.docx", "/home/you/Desktop/scan.pdf/"]);
    expect(out).toEqual({
      copied: ["Copied receipt.pdf to your Inbox.", "Copied scan.pdf to your Inbox as scan 2.pdf."],
      failed: ["letter.docx was not copied. Tovrin cannot read .docx files."],
      names: ["receipt.pdf", "scan 2.pdf"],
    });
    expect(heard).toBe(1);
  });

  it("tells the page nothing when no file landed", async () => {
    window.addEventListener(FILING_CHANGED, hear);
    const out = await copyIntoInbox(["/x/a.app"], async () => {
      throw "refused";
    });
    expect(out.failed).toEqual(["a.app was not copied. refused"]);
    expect(heard).toBe(0);
  });
});
