import { describe, expect, it } from "vitest";
import { argumentText, cardButtons, cardExplanation, foldedLines } from "./card";
import { addRequest, readToolRequest, removeRequest } from "./logic";

const request = (id: string, extra: Record<string, unknown> = {}) =>
  readToolRequest({ id, server: "files", tool: "write_file", arguments: {}, action: null, choices: ["once", "deny"], run: "r1", staff: null, reads: false, ...extra })!;

describe("approval card rules", () => {
  it.each([
    [["once", "chat", "always", "deny"], ["Allow Once", "Allow for This Chat", "Always Allow", "Deny"]],
    [["once", "always", "deny"], ["Allow Once", "Always Allow", "Deny"]],
    [["deny", "once"], ["Deny", "Allow Once"]],
    [[], ["Allow Once", "Deny"]],
    [["maybe", "once"], ["Allow Once"]],
    [["maybe"], ["Allow Once", "Deny"]],
  ])("buttons for %j", (choices, labels) => {
    expect(cardButtons(choices).map((b) => b.label)).toEqual(labels);
  });

  it.each([
    [["once", "always", "deny"], true, "This tool changes your own files, and Tovrin keeps a copy for 30 days so you can put them back."],
    [["once", "deny"], true, "This tool only reads, but the file may be private or Tovrin cannot tell where it is, so it asks every time."],
    [["once", "deny"], false, "This tool may reach outside this computer or make a change Tovrin cannot put back, so it asks every time."],
  ])("explanation for %j reads=%s", (choices, reads, text) => {
    expect(cardExplanation(choices, reads)).toBe(text);
  });

  it("folds only a block of more than 12 lines with always offered", () => {
    const twelve = argumentText({ a: Array.from({ length: 8 }, (_, i) => i) }); // 12 lines
    const thirteen = argumentText({ a: Array.from({ length: 9 }, (_, i) => i) });
    expect(twelve.split("\n")).toHaveLength(12);
    expect(foldedLines(["once", "always", "deny"], twelve)).toBeNull();
    expect(foldedLines(["once", "always", "deny"], thirteen)).toBe(13);
    expect(foldedLines(["once", "deny"], thirteen)).toBeNull();
  });

  it("reads a payload and keeps the list in arrival order", () => {
    expect(readToolRequest({ server: "x" })).toBeNull();
    expect(request("a", { choices: "once", reads: 1 })).toMatchObject({ choices: [], reads: false, staff: null });
    let list = addRequest([], request("a"));
    list = addRequest(list, request("b"));
    list = addRequest(list, request("a", { action: "again" }));
    expect(list.map((r) => [r.id, r.action])).toEqual([["a", "again"], ["b", null]]);
    expect(removeRequest(list, "a").map((r) => r.id)).toEqual(["b"]);
    expect(removeRequest(list, "zz")).toBe(list);
  });
});
