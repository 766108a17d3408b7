import { describe, expect, it } from "vitest";
import type { HousePlan } from "../plan/kinds";
import { normalise_house } from "../plan/model";
import { first_json_object, json_pieces } from "./extract";
import { counted_rooms, drawing_prompt, expected_rooms, floor_area, merge_drawn, draw_outcome_text } from "./draw";
import { ProgressMeter, expected_length, overall_fraction, pass_fraction, sketch_share } from "./progress";
import { apply_edits, apply_preview, change_prompt, preview_edits, read_edits } from "./changes";

const plan = (value: unknown): HousePlan => {
  const r = normalise_house(value);
  if (!r.ok) throw new Error(r.error);
  return r.house;
};

const HOME = plan({
  name: "Elm Street", style: "single", grid: { cols: 16, rows: 10 },
  rooms: [
    { id: "kitchen", name: "Kitchen", kind: "kitchen", x: 2, y: 3, w: 4, h: 4 },
    { id: "living", name: "Living room", kind: "living", x: 6, y: 3, w: 6, h: 4 },
    { id: "lawn", name: "Lawn", kind: "lawn", x: 0, y: 0, w: 16, h: 3 },
  ],
  devices: [{ id: "tv", name: "TV", kind: "tv", roomId: "living" }, { id: "hub", name: "Hub", kind: "hub", roomId: "kitchen" }],
  staff: [{ agentId: "chef", roomId: "kitchen" }],
});

describe("reading JSON out of a reply", () => {
  it.each([
    ["prose around it", 'Sure! Here it is: {"rooms": []} Hope that helps.', { rooms: [] }],
    ["a fenced block", '```json\n{"name": "A", "rooms": [1]}\n```', { name: "A", rooms: [1] }],
    ["braces and quotes inside strings", '{"name": "The {big} \\"house\\"", "rooms": []}', { name: 'The {big} "house"', rooms: [] }],
    ["a trailing comma", '{"rooms": [{"id": "a",},],}', { rooms: [{ id: "a" }] }],
    ["several objects: the first that parses", '{broken {"a": 1} {"b": 2}', { a: 1 }],
    ["no object at all", "I cannot draw that.", null],
  ])("%s", (_name, reply, want) => {
    expect(first_json_object(reply)).toEqual(want);
  });

  it("collects every piece, searching inside a broken one and flagging it", () => {
    const got = json_pieces('[{"change": "roof", "roof": "flat"}] then {"change": "rename", "room": "x" "name": "y", {"op": "remove", "room": "z"}}');
    expect(got.values).toEqual([[{ change: "roof", roof: "flat" }], { op: "remove", room: "z" }]);
    expect(got.unread).toBe(true);
  });
});

describe("drawing", () => {
  it("writes the prompt's lines for a plan with rooms and devices", () => {
    const text = drawing_prompt(HOME, [{ id: "builder", name: "Builder" }, { id: "chef", name: "Chef" }], null);
    const lines = text.split("\n");
    expect(lines[0]).toMatch(/^You convert a description of a home/);
    expect(lines[7]).toBe("RoomKind is one of: living, kitchen, dining, bedroom, bathroom, office, garage, hall, laundry, outdoor, patio, deck, lawn, garden, pool, driveway, walkway, other.");
    expect(lines[9]).toContain("each floor is 16 columns (x from 0 to 15) by 10 rows (y from 0 to 9).");
    expect(lines[9]).toContain("Typical sizes: bedroom 4x3");
    expect(lines).toContain("Agents: chef (Chef)");
    expect(lines).toContain(
      'Devices: copy this array into the output. You may change a device\'s roomId to a room in your layout; change nothing else. [{"id":"tv","name":"TV","kind":"tv","roomId":"living"},{"id":"hub","name":"Hub","kind":"hub","roomId":"kitchen"}]',
    );
    expect(lines[lines.length - 1]).toBe(
      'Existing layout (keep rooms the user did not ask to change): kitchen:kitchen f0 2,3 4x4; living:living f0 6,3 6x4; lawn:lawn f0 0,0 16x3. Its style is "single"; keep that unless the description says the home is a different kind.',
    );
  });

  it("writes the prompt's lines for an empty plan with a floor area", () => {
    const area = floor_area(150, "sqm");
    expect(area).toEqual({ sqft: 1615, tiles: 179 });
    const lines = drawing_prompt(null, [], area).split("\n");
    expect(lines[9]).not.toContain("Typical sizes");
    expect(lines[11]).toMatch(/^Scale: one tile is 3 feet square/);
    expect(lines[14]).toBe(
      "This home has about 1615 square feet of floor indoors, which is 179 tiles at 9 square feet each. Add up w times h for every indoor room on every floor and make that total come to about 179. Yards, patios, decks, driveways and the garage do not count toward it.",
    );
    expect(lines[15]).toContain("A row may not pass column 15.");
    expect(lines).toContain("Agents: none, so staff is [].");
    expect(lines[lines.length - 1]).toBe('Devices: output "devices": [].');
  });

  it.each([
    [150, "sqft", null], [20000, "sqft", { sqft: 20000, tiles: 2222 }], [20001, "sqft", null], [0, "sqm", null], [NaN, "sqft", null],
  ] as const)("floor area %s %s", (v, unit, want) => expect(floor_area(v, unit)).toEqual(want));

  it.each([
    ["two bedrooms", 2], ["a 2-car garage", 1], ["bath room", 1], ["a three-bedroom house", 0],
    ["three bedrooms, two full bathrooms, a kitchen and a lawn", 7], ["ten bedrooms and 12 offices", 20],
  ])("counts the rooms in %j", (text, n) => expect(counted_rooms(text)).toBe(n));

  it("expects at least four rooms", () => expect(expected_rooms("a kitchen")).toBe(4));

  it("merges a drawn plan: earlier devices kept and re-roomed, the earlier name for My home, stairs below the floor count", () => {
    const earlier = plan({
      ...HOME, floors: 2,
      stairs: [{ id: "s1", kind: "straight", x: 1, y: 1, floor: 0, dir: "n" }, { id: "s2", kind: "straight", x: 1, y: 1, floor: 1, dir: "n" }],
    });
    const drawn = plan({
      name: "My home", floors: 1,
      rooms: [{ id: "den", name: "Den", kind: "living", x: 0, y: 0, w: 5, h: 4 }, { id: "kitchen", name: "Kitchen", kind: "kitchen", x: 5, y: 0, w: 4, h: 4 }],
      devices: [{ id: "tv", name: "Television", kind: "tv", roomId: "den" }],
      staff: [{ agentId: "chef", roomId: "kitchen" }],
    });
    const merged = merge_drawn(earlier, drawn);
    expect(merged.name).toBe("Elm Street");
    expect(merged.devices.map((d) => [d.id, d.name, d.roomId])).toEqual([["tv", "TV", "den"], ["hub", "Hub", "kitchen"]]);
    expect(merged.stairs?.map((s) => s.id)).toEqual(["s1"]);
    expect(merge_drawn(earlier, { ...drawn, name: "Oak Lodge" }).name).toBe("Oak Lodge");
    expect(merge_drawn(null, drawn)).toBe(drawn);
  });

  it("says what was drawn, or why not", () => {
    const base = { drawn: 0, passes: 1, pictures: 0, stopped: false, rooms: 0, notes: [], remembered: "", unread: [], remaining: 0 };
    expect(draw_outcome_text({ ...base, remembered: "Sorry." })).toBe("The AI did not give back a house. Sorry.");
    expect(draw_outcome_text({ ...base, stopped: true })).toBe("Stopped before anything was drawn.");
    expect(draw_outcome_text({ ...base, drawn: 1, rooms: 5, notes: ["Moved Den.", "Moved Den."] })).toBe("Drew 5 rooms. Moved Den.");
  });
});

describe("progress", () => {
  const hints = { devices: 0, staff: 0, rooms: 4 };
  it("never goes back, through every stage and a reply that makes the expected length jump", () => {
    const meter = new ProgressMeter();
    const shown: number[] = [];
    for (let t = 0; t <= 4000; t += 150) shown.push(meter.show(pass_fraction("describe", { stage: "reading", elapsed: t, reply: "" }, hints)));
    let reply = "";
    for (let i = 0; i < 40; i++) {
      reply += i === 30 ? '"devices": [],' : '{"kind": "bedroom", "x": 1},';
      shown.push(meter.show(pass_fraction("describe", { stage: "sketching", elapsed: 0, reply }, hints)));
    }
    shown.push(meter.show(pass_fraction("describe", { stage: "checking", elapsed: 0, reply }, hints)));
    shown.push(meter.show(pass_fraction("describe", { stage: "raising", elapsed: 2000, reply }, hints)));
    for (let i = 1; i < shown.length; i++) expect(shown[i]).toBeGreaterThanOrEqual(shown[i - 1]);
    expect(shown[0]).toBe(0);
    expect(shown[shown.length - 1]).toBe(1);
    expect(Math.max(...shown.slice(0, 27))).toBeLessThanOrEqual(0.08);
  });

  it("follows the sketching curve and the expected length", () => {
    expect(sketch_share(50, 100)).toBe(0.5);
    expect(sketch_share(85, 100)).toBeCloseTo(0.85);
    expect(sketch_share(1000, 100)).toBeLessThan(1);
    expect(expected_length("describe", "", { devices: 1, staff: 2, rooms: 6 })).toBe(45 + 70 + 60 + 666);
    expect(expected_length("describe", 'xx"devices"', { devices: 1, staff: 0, rooms: 6 })).toBe(2 + 115);
    expect(expected_length("change", "", hints)).toBe(260);
    expect(overall_fraction(0.5, 1, 4)).toBe(0.375);
  });
});

describe("described changes", () => {
  it("writes the change prompt with the rooms and the request", () => {
    const lines = change_prompt(HOME, "  add a deck  ").split("\n");
    expect(lines).toContain("The home: 1 floor, 16 by 10 tiles. The roof now: the default for the home.");
    expect(lines).toContain('- kitchen: "Kitchen", kitchen, ground floor (floor 0), at x 2, y 3, 4 by 4 tiles');
    expect(lines[lines.length - 3]).toBe("THE CHANGE THE HOUSEHOLD ASKED FOR: add a deck");
  });

  it("reads edits from arrays, objects and changes lists, with aliases and notes", () => {
    const got = read_edits(
      'Here: [{"op": "rename", "id": "kitchen", "name": "galley"}, {"change": "roof", "roof": "Rooftop_Patio"}] and ' +
        '{"changes": {"type": "resize", "room": "living", "w": "7", "h": 3.6}} {"change": "teleport"} {"hello": 1} ' +
        '{"change": "kind", "room": "den", "kind": "spaceship"} [{"change": "roof", "roof": "rooftop"}]',
    );
    expect(got.none).toBe(false);
    expect(got.edits).toEqual([
      { type: "rename", room: "kitchen", name: "Galley" },
      { type: "roof", roof: "rooftop" },
      { type: "resize", room: "living", w: 7, h: 4 },
    ]);
    expect(got.notes).toEqual([
      "A change Tovrin does not make (teleport) was left out.",
      "A change of use came without the room or a kind Tovrin knows (spaceship), so it was not made.",
      "Part of the reply was not a change Tovrin could read, so it was left out.",
    ]);
    expect(read_edits("I would add a deck.").none).toBe(true);
    expect(read_edits('{"changes": []}')).toEqual({ none: false, edits: [], notes: [] });
    expect(read_edits('{"changes": [{"change": "remove", "room": "x"} {"change": "roof"}]}').notes).toContain(
      "Part of the reply could not be read, so a change may be missing.",
    );
  });

  it("adds a deck behind the kitchen, cutting the lawn", () => {
    const { edits } = read_edits('{"changes": [{"change": "add", "name": "deck", "kind": "patio", "next_to": "kitchen", "side": "n", "w": 4, "h": 3}]}');
    const a = apply_edits(HOME, edits);
    const deck = a.plan.rooms.find((r) => r.name === "Deck")!;
    expect(deck).toMatchObject({ id: "deck-f1", kind: "deck", x: 2, y: 0, w: 4, h: 3 });
    expect(a.done).toEqual(["Adds Deck (4 by 3 tiles) behind Kitchen, taking 12 tiles of Lawn."]);
    const lawn = a.plan.rooms.filter((r) => r.kind === "lawn");
    expect(lawn.map((r) => [r.x, r.y, r.w, r.h])).toEqual([[6, 0, 10, 3], [0, 0, 2, 3]]);
    expect(a.skipped).toEqual([]);
  });

  it("moves the house down when a room goes above the plan, and adds a door where the plan lists doors", () => {
    const listed = plan({ ...HOME, rooms: HOME.rooms.filter((r) => r.kind !== "lawn"), openings: [{ id: "d1", roomId: "kitchen", side: "s", at: 1, kind: "door" }], exactOpenings: true });
    const a = apply_edits(listed, [{ type: "add", name: "Office", kind: "office", nextTo: "kitchen", side: "n", w: 3, h: 4 }]);
    expect(a.done).toEqual([
      "To make room, the whole house moves 1 row down and 0 columns right on the plan.",
      "Adds Office (3 by 4 tiles) behind Kitchen.",
      "A door joins Office and Kitchen.",
    ]);
    expect(a.plan.rooms.find((r) => r.id === "office-f1")).toMatchObject({ x: 2, y: 0 });
    expect(a.plan.openings?.at(-1)).toEqual({ id: "office-f1-s-door-2", roomId: "office-f1", side: "s", at: 1, kind: "door" });
  });

  it("refuses a name on two floors, clamps a resize, and reports what it cannot do", () => {
    const two = plan({
      floors: 2, rooms: [
        { id: "bed-1", name: "Bedroom", kind: "bedroom", x: 0, y: 0, w: 4, h: 3, floor: 0 },
        { id: "bed-2", name: "Bedroom", kind: "bedroom", x: 0, y: 0, w: 4, h: 3, floor: 1 },
        { id: "hall", name: "Hall", kind: "hall", x: 0, y: 5, w: 2, h: 2, floor: 0 },
      ],
    });
    const a = apply_edits(two, [
      { type: "rename", room: "bedroom", name: "Guest room" },
      { type: "resize", room: "hall", w: 30, h: 2 },
      { type: "resize", room: "bed-1", h: 6 },
      { type: "remove", room: "attic" },
    ]);
    expect(a.skipped).toEqual([
      "bedroom names more than one room, on different floors, so nothing was done with it. Say which one.",
      "Bedroom (ground floor) cannot be 4 by 6. It would run into Hall (ground floor).",
      "No room called attic.",
    ]);
    expect(a.done).toEqual(["Hall (ground floor) becomes 20 by 2 tiles."]);
    expect(a.plan.grid.cols).toBe(20);
  });

  it("previews, re-checks against a changed plan, and applies", () => {
    const edits = read_edits('{"changes": [{"change": "rename", "room": "living", "name": "Den"}, {"change": "remove", "room": "kitchen"}]}').edits;
    const { preview } = preview_edits(HOME, edits, []);
    expect(preview!.done).toEqual(["Living room is renamed Den.", "Removes Kitchen."]);
    expect(preview!.result.devices.find((d) => d.id === "hub")!.roomId).toBeNull();
    const applied = apply_preview(HOME, preview!);
    expect(applied).toMatchObject({ kind: "apply", text: "2 changes applied." });
    const changed = { ...HOME, rooms: HOME.rooms.filter((r) => r.id !== "kitchen") };
    const again = apply_preview(changed, preview!);
    expect(again.kind).toBe("again");
    expect(again.text).toBe("The house changed after that preview, so nothing was applied. Here are the same changes for the house as it is now. Check them, then choose Apply.");
    if (again.kind === "again") expect(again.preview!.done).toEqual(["Living room is renamed Den."]);
    expect(preview_edits(HOME, [{ type: "rename", room: "living", name: "Living room" }], ["Note."]).text).toBe("Nothing to change. Note.");
  });
});
