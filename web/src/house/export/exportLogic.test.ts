// The export rules on fixed inputs: what the privacy copy leaves out, names,
// texts, the wordmark's place and colour, the pills, the house page's name.

import { normalise_house } from "../plan/model";
import {
  export_stem, house_page_rel, luminance_p95, place_pills, preview_caption, privacy_copy, privacy_note, saved_place, shown_choice, theme_background, wordmark_box, wordmark_colour, wordmark_probe,
} from "./exportLogic";

const plan = () => {
  const r = normalise_house({
    version: 1, name: "The Smiths' house", rooms: [{ id: "k", name: "Kitchen", kind: "kitchen", x: 1, y: 1, w: 4, h: 3, floor: 0 }],
    devices: [{ id: "d1", name: "Sam's phone", kind: "phone", room: "k", ip: "192.0.2.4", mac: "aa:bb:cc:dd:ee:ff", vendor: "Maker" }],
    staff: [{ id: "chef", room: "k" }],
    vehicles: [{ id: "v1", name: "Grandma's car", kind: "car", room: "k" }],
  });
  if (!r.ok) throw new Error(r.error);
  return r.house;
};

describe("privacy_copy", () => {
  it("keeps the rooms and drops the house's, devices', staff and vehicles' names", () => {
    const p = plan();
    p.unlockedWith = { devices: {}, staff: {}, vehicles: {} } as never;
    const copy = privacy_copy(p);
    const text = JSON.stringify(copy);
    for (const secret of ["Smiths", "Sam's phone", "192.0.2.4", "aa:bb", "chef", "Grandma", "unlockedWith"]) expect(text).not.toContain(secret);
    expect(copy.rooms.map((r) => r.name)).toEqual(["Kitchen"]);
    expect(copy.vehicles?.length ?? 0).toBe(p.vehicles?.length ?? 0);
    expect(p.name).toBe("The Smiths' house");
  });
});

describe("the sheet's words", () => {
  it("names files by date, kind, shape and names", () => {
    const d = new Date(2026, 0, 2, 23, 30);
    expect(export_stem({ kind: "picture", shape: "square", roomNames: false }, d)).toBe("house-2026-01-02-picture-square");
    expect(export_stem({ kind: "clip", shape: "wide", roomNames: true }, d)).toBe("house-2026-01-02-clip-wide-names");
  });
  it.each([
    [{ kind: "picture", shape: "square", roomNames: false }, false, "A picture, 2048 by 2048 pixels."],
    [{ kind: "picture", shape: "wide", roomNames: false }, true, "A picture, 2048 by 1280 pixels."],
    [{ kind: "clip", shape: "wide", roomNames: false }, false, "An 8-second clip turning once round the house, 1920 by 1080 pixels, no sound."],
    [{ kind: "clip", shape: "square", roomNames: false }, true, "An 8-second clip turning once round the house, 1080 by 1080 pixels, no sound. The preview holds still because Reduce Motion is on."],
  ] as const)("captions %o", (choice, reduce, text) => expect(preview_caption(choice, reduce)).toBe(text));
  it("says what an export shows, and shows a stored clip as a picture where no clip can be made", () => {
    expect(privacy_note(true)).toContain("shape and room names");
    expect(shown_choice({ kind: "clip", shape: "wide", roomNames: true }, false)).toEqual({ kind: "picture", shape: "wide", roomNames: true });
    expect(saved_place("/home/sam/Tovrin/Exports/house-2026-01-02-picture-square.png")).toEqual({ folder: "~/Tovrin/Exports", name: "house-2026-01-02-picture-square.png" });
  });
});

describe("the wordmark", () => {
  it("sits lower left at the sizes given", () => {
    expect(wordmark_box(2048, 2048)).toEqual({ left: 102, top: 2048 - 154 - 45, w: 266, h: 45 });
    expect(wordmark_box(1920, 1080)).toEqual({ left: 54, top: 1080 - 81 - 39, w: 230, h: 39 });
    const probe = wordmark_probe(1920, 1080);
    expect(probe).toEqual({ left: 54 - 22, top: 1080 - 81 - 39 - 22, w: 230 + 44, h: 39 + 44 });
  });
  it("is black over light pixels and gold over dark ones, by the 95th percentile", () => {
    const px = (values: number[]) => new Uint8ClampedArray(values.flatMap((v) => [v, v, v, 255]));
    expect(wordmark_colour(luminance_p95(px(Array(100).fill(240))))).toBe("black");
    expect(wordmark_colour(luminance_p95(px(Array(100).fill(20))))).toBe("gold");
    // A few bright pixels among dark ones do not make it black.
    expect(wordmark_colour(luminance_p95(px([...Array(97).fill(10), 255, 255, 255])))).toBe("gold");
  });
});

describe("place_pills", () => {
  const measure = (t: string) => t.length * 20;
  it("places larger rooms first, shifts a clashing pill, keeps clear of the wordmark, drops one at the edge", () => {
    const prev = new Map<string, number>();
    const pills = place_pills(
      [
        { id: "small", text: "Hall", x: 1000, y: 1000, area: 4 },
        { id: "big", text: "Living", x: 1000, y: 1000, area: 30 },
        { id: "edge", text: "Porch", x: 20, y: 1000, area: 10 },
        { id: "under-mark", text: "Yard", x: 200, y: 2000 - 100, area: 2 },
      ],
      2048, 2048, measure, prev,
    );
    // The yard's pill would cover the wordmark, so it goes one step up.
    expect(pills.map((p) => [p.id, p.text, p.shift])).toEqual([["big", "LIVING", 0], ["small", "HALL", -1], ["under-mark", "YARD", -1]]);
    expect(prev.get("small")).toBe(-1);
    // Next frame the small room keeps its shift even when 0 would now be free.
    const again = place_pills([{ id: "small", text: "Hall", x: 1000, y: 1000, area: 4 }], 2048, 2048, measure, prev);
    expect(again[0].shift).toBe(-1);
  });
});

describe("the house page", () => {
  it.each([
    ["  ---  ", "Exports/house-2026-01-02.html"],
    ["The Smiths' House!", "Exports/the-smiths-house-2026-01-02.html"],
    ["Café 12", "Exports/caf-12-2026-01-02.html"],
  ])("names %j", (name, rel) => expect(house_page_rel(name, new Date(Date.UTC(2026, 0, 2, 12)))).toBe(rel));
  it("gives each theme its background, and the first to any other", () => {
    expect(theme_background("morning")).toBe("#f2e9cf");
    expect(theme_background("system")).toBe("#0e1631");
  });
});
