import { describe, expect, it } from "vitest";
import { colour_faults } from "./check-colours.mjs";

// A small set of looks: --ink for all, --dim for the light one only, --gap set from a script.
const THEME = {
  path: "src/styles/theme.css",
  text: `/* --old: #fff; is a comment */
:root { --ink: #f8fafc; --edge: rgba(200, 205, 214, 0.12); }
:root[data-theme="light"] { --ink: #0b132b; --dim: #5d6a85; }
@media (prefers-contrast: more) { :root[data-scheme="light"] { --dim: #22335a; } }`,
};
const SCRIPT = { path: "src/house/Stage.tsx", text: `node.style.setProperty("--gap", "4px");` };
const faults = (file) => colour_faults([THEME, SCRIPT, file]);

describe("colour_faults", () => {
  it.each([
    ["a variable every look defines", ".a { color: var(--ink); border: 1px solid var( --edge ); }"],
    ["a length fallback", ".a { height: var(--gap, 8px); }"],
    ["one inside a colour mix", ".a { background: color-mix(in srgb, var(--ink) 12%, transparent); }"],
    ["a name in a comment", "/* color: var(--accent, #2f8f8a); */ .a { color: var(--ink); }"],
  ])("passes %s", (_, text) => {
    expect(faults({ path: "src/a.css", text })).toEqual([]);
  });

  it.each([
    ["a name no look defines", ".a {\n  color: var(--accent);\n}", "src/a.css:2: var(--accent) names a variable no look defines"],
    ["a name only some looks define", ".a { color: var(--dim); }", "src/a.css:1: var(--dim) names a variable only some looks define"],
    ["a commented-out definition", ".a { color: var(--old); }", "src/a.css:1: var(--old) names a variable no look defines"],
    [
      "a hex fallback",
      ".a { color: var(--ink, #fff); }",
      "src/a.css:1: var(--ink, #fff) carries a fallback colour: --ink is defined for every look, so leave the fallback out",
    ],
    [
      "a colour-function fallback",
      ".a { background: var(--edge, rgba(127, 127, 127, 0.2)); }",
      "src/a.css:1: var(--edge, rgba(127, 127, 127, 0.2)) carries a fallback colour: --edge is defined for every look, so leave the fallback out",
    ],
    [
      "a named fallback",
      ".a { background: linear-gradient(var(--ink, transparent) 85%, white); }",
      "src/a.css:1: var(--ink, transparent) carries a fallback colour: --ink is defined for every look, so leave the fallback out",
    ],
    [
      "a fallback to another variable",
      ".a { background: var(--edge, var(--ink)); }",
      "src/a.css:1: var(--edge, var(--ink)) carries a fallback colour: --edge is defined for every look, so leave the fallback out",
    ],
  ])("refuses %s", (_, text, fault) => {
    expect(faults({ path: "src/a.css", text })).toEqual([fault]);
  });

  it("reads the style values of scripts too", () => {
    const tsx = { path: "src/b.tsx", text: `export const A = () => (\n  <path fill="var(--green)" style={{ color: "var(--ink, #fff)" }} />\n);` };
    expect(faults(tsx)).toEqual([
      "src/b.tsx:2: var(--green) names a variable no look defines",
      "src/b.tsx:2: var(--ink, #fff) carries a fallback colour: --ink is defined for every look, so leave the fallback out",
    ]);
  });
});
