import { previewCall } from "../preview";
import { heldRefusal, readPageFile, TOO_LONG, writePageFile } from "./pagefiles";

const write = (rel: string, text: string) => previewCall("tovrin_write_text", { rel, text });

/** `count` routines as the page saves them, each with a long prompt. */
export function manyRoutines(count: number) {
  return Array.from({ length: count }, (_, i) => ({
    id: `r-${i}`,
    name: `Routine ${i}`,
    enabled: i % 2 === 0,
    cadence: "daily",
    time: "08:00",
    weekday: 1,
    agentId: null,
    prompt: `Check the ${i}th thing. `.repeat(10),
    lastRun: 0,
    lastStatus: "",
  }));
}

describe("reading the page's own files", () => {
  it("reads a file past the editor's 400,000-character cut whole", async () => {
    const routines = manyRoutines(1000);
    await writePageFile("Routines/routines.json", { routines });
    const [, editorCut] = (await previewCall("tovrin_read_text", { rel: "Routines/routines.json" })) as [string, boolean];
    expect(editorCut).toBe(true);
    expect(await readPageFile("Routines/routines.json")).toEqual({ held: false, value: { routines } });
  });

  it("holds a file it could not read whole, and never parses its beginning", async () => {
    // Its first 10,000,000 characters alone are JSON: an empty list.
    await write("Household/members.json", `[]${" ".repeat(10_000_000)}x`);
    expect(await readPageFile("Household/members.json")).toEqual({ held: true, refusal: heldRefusal("Household/members.json", TOO_LONG) });
  });

  it.each([
    ["a missing file", "Household/none.json", null, null],
    ["a file that does not parse", "Household/profile.json", "{ not json", null],
    ["a small file", "Household/profile.json", '{"done":true}', { done: true }],
  ])("reads %s as its value", async (_, rel, text, value) => {
    if (text !== null) await write(rel, text);
    expect(await readPageFile(rel)).toEqual({ held: false, value });
  });
});
