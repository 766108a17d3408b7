import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { GUIDES } from "./guides";
import { RELEASE_NOTES, releaseSection } from "./release";

const NOTES = [
  "# Release notes",
  "",
  "## 0.1.10",
  "- **Ten.** x",
  "## 0.1.1 (beta)",
  "",
  "- **One.** y",
  "",
  "## 0.1.0",
  "",
  "## 0.0.9",
  "- nine",
].join("\n");

describe("releaseSection", () => {
  it.each([
    ["0.1.10", "- **Ten.** x"],
    ["0.1.1", "- **One.** y"],
    ["0.1.0", null],
    ["0.0.9", "- nine"],
    ["0.2.0", null],
    ["0.1", null],
  ])("version %s", (version, body) => {
    expect(releaseSection(NOTES, version)).toBe(body);
  });

  it("finds every release of this build's notes", () => {
    for (const v of ["0.1.8", "0.1.7", "0.1.6", "0.1.5", "0.1.4", "0.1.3", "0.1.2", "0.1.1", "0.1.0"]) {
      expect(releaseSection(RELEASE_NOTES, v)).toMatch(/^- \*\*/);
    }
    expect(RELEASE_NOTES.split("\n")[0]).toBe("# Release notes");
  });
});

describe("guides", () => {
  it("are the seven guides in order, each opening with its title", () => {
    expect(GUIDES.map((g) => g.title)).toEqual([
      "Getting started",
      "What Tovrin can do",
      "Household staff",
      "Your home map",
      "Memory and your files",
      "Workshop",
      "Privacy",
    ]);
    for (const g of GUIDES) expect(g.body.startsWith(`# ${g.title}\n`)).toBe(true);
  });

  it("hold the guides folder's bytes, which the chat's help answers are built from too", () => {
    const dir = "../guides";
    const names = readdirSync(dir)
      .filter((n) => /^\d+-.*\.md$/.test(n))
      .sort((a, b) => parseInt(a, 10) - parseInt(b, 10));
    expect(GUIDES.map((g) => g.body)).toEqual(names.map((n) => readFileSync(join(dir, n), "utf8")));
  });
});
