import { describe, expect, it } from "vitest";
import { codeLabel } from "./logic";
import { highlight, type TokenKind } from "./highlight";

const kinds = (code: string, lang: string | null) =>
  highlight(code, lang)
    .filter((t) => t.kind !== null)
    .map((t) => [t.kind, t.text] as [TokenKind, string]);

describe("the highlighter", () => {
  it.each<[string, string, string | null, [TokenKind, string][]]>([
    ["typescript from a TSX tag", "interface Bed { n: number; M: MAX } // note", codeLabel("language-TSX").lang, [["keyword", "interface"], ["type", "Bed"], ["type", "number"], ["comment", "// note"]]],
    ["python definitions and triple strings", 'def water(bed):\n    """Doc"""\n    return 0x1F', "python", [["keyword", "def"], ["function", "water"], ["string", '"""Doc"""'], ["keyword", "return"], ["number", "0x1F"]]],
    ["shell commands, variables and word-start comments", "ls $HOME | grep a#b # done", "shell", [["function", "ls"], ["variable", "$HOME"], ["function", "grep"], ["comment", "# done"]]],
    ["json keys before a colon", '{"a": "b", "n": 1.5e3}', "json", [["attr", '"a"'], ["string", '"b"'], ["attr", '"n"'], ["number", "1.5e3"]]],
    ["sql keywords in any case", "Select x FROM t", "sql", [["keyword", "Select"], ["keyword", "FROM"]]],
    ["markup tags, attributes and comments", '<a href="x">t</a><!-- c -->', "markup", [["tag", "<a"], ["attr", "href"], ["string", '"x"'], ["tag", ">"], ["tag", "</a"], ["tag", ">"], ["comment", "<!-- c -->"]]],
    ["numbers with units", "let w = 12px", "javascript", [["keyword", "let"], ["number", "12px"]]],
  ])("%s", (_n, code, lang, want) => {
    expect(kinds(code, lang)).toEqual(want);
  });

  it("leaves an unknown language plain and keeps every character", () => {
    expect(highlight("Get-Item $x", codeLabel("ps1").lang)).toEqual([{ text: "Get-Item $x", kind: null }]);
    const code = "fn main() { let s = \"a\\\"b\"; }";
    expect(highlight(code, "rust").map((t) => t.text).join("")).toBe(code);
  });
});

describe("answer blocks while arriving", () => {
  it("splits at blank lines but keeps fenced code whole", async () => {
    const { markdownBlocks } = await import("./answer");
    expect(markdownBlocks("One.\n\n```py\na\n\nb\n```\n\n- x\n- y")).toEqual(["One.", "```py\na\n\nb\n```", "- x\n- y"]);
  });
});
