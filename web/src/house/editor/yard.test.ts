import { describe, expect, it } from "vitest";
import { fixture } from "./test-plan";
import { nudge } from "./edit";
import { nudge_feature, place_area, place_feature, turn_fence, PAST_EDGE } from "./yard";

// A living room facing a lawn, its front door on the south side at its last tile.
const house = (more: Record<string, unknown> = {}, lawn: [number, number, number, number] = [2, 5, 12, 6]) =>
  fixture([["living", "living", 2, 2, 4, 3], ["lawn", "lawn", ...lawn]], { frontDoor: { roomId: "living", side: "s", at: 3.5 }, ...more });
const step = (dx: number, dy: number) => ({ dx, dy, dw: 0, dh: 0 });
const wider = (dw: number) => ({ dx: 0, dy: 0, dw, dh: 0 });

describe("placing landscaping", () => {
  it("Enter puts a tree on the lawn tile nearest the front steps, then anywhere", () => {
    const p = house({}, [9, 5, 1, 1]);
    const first = place_feature(p, "tree", null);
    expect(first.ok && first.house.features!.at(-1)).toMatchObject({ id: "tree-1", name: "Tree 1", x: 9.5, y: 5.5 });
    if (!first.ok) return;
    const second = place_feature(first.house, "tree", null);
    // The steps are at tile (5, 5): the nearest free tile is beside them.
    expect(second.ok && second.house.features!.at(-1)).toMatchObject({ id: "tree-2", x: 4.5, y: 5.5 });
  });

  it.each([
    [{ x: 3.2, y: 3.4 }, "The living is in the way. Click another spot."],
    [{ x: 5.5, y: 5.5 }, "The front steps are in the way. Click another spot."],
    [{ x: 25, y: 3 }, PAST_EDGE],
    [{ x: 9.9, y: 8.1 }, "Shrub 1 is in the way. Click another spot."],
  ])("a click at %j is refused: %s", (point, reason) => {
    const p = house({ features: [{ id: "shrub-1", kind: "shrub", name: "Shrub 1", x: 10.5, y: 8.5 }] });
    expect(place_feature(p, "mailbox", point)).toEqual({ ok: false, reason });
  });

  it("names the first mailbox Mailbox and stores a fence as a line", () => {
    const p = house();
    const m = place_feature(p, "mailbox", { x: 10, y: 9 });
    expect(m.ok && m.house.features!.at(-1)).toMatchObject({ id: "mailbox-1", name: "Mailbox", x: 10.5, y: 9.5 });
    const f = place_feature(p, "fence", { x: 10, y: 9 });
    expect(f.ok && f.house.features!.at(-1)).toMatchObject({ id: "fence-1", x: 9, y: 9.5, w: 3, h: 0 });
  });
});

describe("yard areas", () => {
  it("a pool in the middle of a lawn leaves four lawns, the biggest keeping its id", () => {
    const p = house({}, [2, 6, 12, 7]);
    const r = place_area(p, "pool", { x: 8, y: 9 });
    expect(r.ok).toBe(true);
    if (!r.ok) return;
    const lawns = r.house.rooms.filter((x) => x.kind === "lawn").map(({ id, x, y, w, h }) => ({ id, x, y, w, h }));
    expect(lawns).toEqual([
      { id: "lawn", x: 2, y: 6, w: 12, h: 2 },
      { id: "lawn-2", x: 2, y: 11, w: 12, h: 2 },
      { id: "lawn-3", x: 2, y: 8, w: 5, h: 3 },
      { id: "lawn-4", x: 11, y: 8, w: 3, h: 3 },
    ]);
    expect(r.house.rooms.find((x) => x.id === r.id)).toMatchObject({ kind: "pool", name: "Pool", x: 7, y: 8, w: 4, h: 3 });
  });

  it("an area covering a lawn whole unplaces what was on it", () => {
    const p = house({ devices: [{ id: "cam", name: "Cam", kind: "camera", roomId: "lawn" }] }, [8, 8, 3, 3]);
    const r = place_area(p, "patio", { x: 9, y: 9 });
    expect(r.ok && r.house.rooms.some((x) => x.id === "lawn")).toBe(false);
    expect(r.ok && r.house.devices[0].roomId).toBe(null);
    expect(place_area(p, "deck", { x: 3, y: 3 })).toEqual({ ok: false, reason: "The living is in the way. Click another spot." });
  });
});

describe("nudging landscaping", () => {
  const fence = (len: number) => house({ features: [{ id: "fence-1", kind: "fence", name: "Fence 1", x: 2, y: 12.5, w: len, h: 0 }] });
  it.each([
    [10, 1, "A fence is 1 to 10 tiles long. Add another fence for more."],
    [1, -1, "A fence is 1 to 10 tiles long. Add another fence for more."],
  ])("a %i-tile fence changed by %i is refused", (len, dw, reason) => {
    expect(nudge_feature(fence(len), "fence-1", wider(dw))).toEqual({ ok: false, reason });
  });

  it("grows, turns and moves a fence", () => {
    const grown = nudge_feature(fence(3), "fence-1", wider(1));
    expect(grown.ok && grown.house.features![0]).toMatchObject({ w: 4, h: 0 });
    const turned = turn_fence(fence(3), "fence-1");
    expect(turned.ok && turned.house.features![0]).toMatchObject({ x: 3.5, y: 11, w: 0, h: 3 });
    expect(nudge_feature(fence(3), "fence-1", { dx: 0, dy: 0, dw: 0, dh: 1 })).toEqual({ ok: false, reason: "A fence is a line: + and − change its length, and R turns it." });
    expect(nudge_feature(fence(3), "fence-1", step(0, 2))).toEqual({ ok: false, reason: "This is at the edge of the plan." });
    expect(turn_fence(house({ features: [{ id: "t", kind: "tree", name: "T", x: 9.5, y: 9.5 }] }), "t")).toEqual({ ok: false, reason: "Only a fence turns." });
  });

  it("keeps a tree out of a room and its size fixed", () => {
    const p = house({ features: [{ id: "t", kind: "tree", name: "T", x: 6.5, y: 3.5 }] });
    expect(nudge_feature(p, "t", step(-1, 0))).toEqual({ ok: false, reason: "The living is in the way." });
    expect(nudge_feature(p, "t", wider(1))).toEqual({ ok: false, reason: "A tree keeps its size." });
    expect(nudge_feature(p, "gone", step(1, 0))).toEqual({ ok: false, reason: "This is no longer in the house." });
  });
});

describe("the front steps", () => {
  it("stepping past the room's corner takes the door to the next side", () => {
    const r = nudge_feature(house(), "front-steps", step(1, 0));
    expect(r.ok && r.house.frontDoor).toEqual({ roomId: "living", side: "e", at: 2.5 });
    const back = nudge_feature(house(), "front-steps", step(-1, 0));
    expect(back.ok && back.house.frontDoor).toEqual({ roomId: "living", side: "s", at: 2.5 });
  });

  it("a long move goes step by step, round the corner", () => {
    const r = nudge(house(), { kind: "feature", id: "front-steps" }, step(-4, 0));
    expect(r.ok && r.house.frontDoor).toEqual({ roomId: "living", side: "w", at: 2.5 });
    // Blocked after two steps: the two are kept.
    const blocked = fixture([["living", "living", 2, 2, 4, 3], ["office", "office", 0, 5, 3, 2], ["lawn", "lawn", 3, 5, 11, 6]], { frontDoor: { roomId: "living", side: "s", at: 3.5 } });
    const part = nudge(blocked, { kind: "feature", id: "front-steps" }, step(-4, 0));
    expect(part.ok && part.house.frontDoor).toEqual({ roomId: "living", side: "s", at: 1.5 });
  });

  it("widened over a shrub takes it; onto the mailbox is refused with its label", () => {
    const shrub = house({ features: [{ id: "shrub-1", kind: "shrub", name: "Shrub 1", x: 4.5, y: 5.5 }], frontDoor: { roomId: "living", side: "s", at: 2.5, width: 2 } });
    const r = nudge(shrub, { kind: "feature", id: "front-steps" }, wider(1));
    expect(r).toMatchObject({ ok: true, message: "1 shrub was in the way and was taken away. Undo brings it back." });
    expect(r.ok && r.house.frontDoor!.width).toBe(3);
    const mail = house({ features: [{ id: "mailbox-1", kind: "mailbox", name: "Mailbox", x: 4.5, y: 5.5 }], frontDoor: { roomId: "living", side: "s", at: 2.5, width: 2 } });
    expect(nudge(mail, { kind: "feature", id: "front-steps" }, wider(1))).toEqual({ ok: false, message: "The front steps would land on the Mailbox. Move the Mailbox first." });
    expect(nudge(mail, { kind: "feature", id: "front-steps" }, wider(2))).toEqual({ ok: false, message: "The front steps are 1 to 3 tiles wide." });
  });
});
