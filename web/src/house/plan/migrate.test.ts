import { describe, expect, it } from "vitest";
import type { HousePlan } from "./kinds";
import { starting_layouts } from "./layouts";
import { normalise_house, settle_loaded_lock } from "./model";
import { derived_front_door } from "./derive";
import { migrate_house, migration_tag, same_plan } from "./migrate";

const read = (value: unknown): HousePlan => {
  const r = normalise_house(value);
  if (!r.ok || r.notes.length) throw new Error(r.ok ? r.notes.join(" ") : r.error);
  return r.house;
};
const rooms = (rows: [string, string, number, number, number, number, string?][]) =>
  rows.map(([id, kind, x, y, w, h, name]) => ({ id, kind, x, y, w, h, ...(name ? { name } : {}) }));

// A small single-storey plan written before landscaping: no features, no yard ring.
const OLD = {
  style: "single", grid: { cols: 16, rows: 12 },
  rooms: rooms([["living", "living", 2, 2, 5, 4], ["hall", "hall", 7, 2, 3, 4], ["garage", "garage", 10, 2, 4, 4], ["drive", "driveway", 10, 6, 4, 4], ["lawn", "lawn", 2, 6, 8, 5, "Front lawn"]]),
};

describe("migrate_house", () => {
  it("gives a plan from before landscaping its yard ring, front door, walkway and landscaping, once", () => {
    const before = settle_loaded_lock(read(OLD));
    expect(migration_tag(before)).toBe("pre-rc9");
    const after = migrate_house(before);
    expect(same_plan(after, before)).toBe(false);
    expect(after.yardRing).toBe(10);
    expect(after.frontDoor).toEqual({ roomId: "hall", side: "s", at: 1.5 });
    const kinds = after.features!.map((f) => f.kind);
    expect(kinds.filter((k) => k === "shrub").length).toBeGreaterThan(0);
    expect(kinds.filter((k) => k === "tree").length).toBe(1);
    expect(kinds.filter((k) => k === "mailbox").length).toBe(1);
    const hall = after.rooms.find((r) => r.id === "hall")!;
    // The walkway runs from the steps over the lawn to the far edge of the ground floor.
    expect(after.features!.find((f) => f.id === "front-walkway")).toEqual({ id: "front-walkway", kind: "walkway", name: "Front walkway", x: hall.x + 1, y: hall.y + hall.h, w: 1, h: 5 });
    expect(migration_tag(after)).toBe("pre-rc12");
    expect(migrate_house(after)).toEqual(after);
  });

  it.each([
    ["pre-rc10", { features: [{ id: "p", kind: "walkway", name: "Path", x: 0, y: 0, front: { length: 2, width: 1 } }], yardRing: 10 }],
    ["pre-rc11", { features: [] }],
    ["pre-rc12", { features: [], yardRing: 2 }],
  ])("tags a plan of its kind %s", (tag, extra) => {
    const before = read({ ...OLD, ...extra, frontDoor: { roomId: "hall", side: "s", at: 1.5 } });
    expect(migration_tag(before)).toBe(tag);
    const after = migrate_house(before);
    expect(migrate_house(after)).toEqual(after);
    expect(after.features!.every((f) => f.front === undefined)).toBe(true);
  });

  it("joins a lawn split around a front walkway room back into one, with its devices and staff", () => {
    const before = read({
      style: "single", grid: { cols: 16, rows: 12 },
      rooms: rooms([
        ["hall", "hall", 5, 2, 4, 3], ["front-walkway", "walkway", 6, 5, 1, 3, "Front walkway"],
        ["lawn", "lawn", 3, 5, 3, 3, "Front lawn"], ["lawn-2", "lawn", 7, 5, 3, 3, "Front lawn 2"], ["garden", "garden", 10, 5, 2, 3, "Front lawn 3"],
      ]),
      devices: [{ id: "lamp", name: "Lamp", roomId: "lawn-2", x: 1, y: 2 }, { id: "cam", name: "Camera", roomId: "front-walkway", x: 0, y: 0 }],
      staff: [{ agentId: "gardener", roomId: "lawn-2" }, { agentId: "walker", roomId: "front-walkway" }],
      features: [], frontDoor: { roomId: "hall", side: "s", at: 1.5 }, yardRing: 10, locked: true,
    });
    const after = migrate_house(before);
    const hall = after.rooms.find((r) => r.id === "hall")!;
    const lawn = after.rooms.find((r) => r.id === "lawn")!;
    expect(after.rooms.map((r) => r.id)).toEqual(["hall", "lawn", "garden"]);
    expect([lawn.name, lawn.x - hall.x, lawn.y - hall.y, lawn.w, lawn.h]).toEqual(["Front lawn", -2, 3, 7, 3]);
    expect(after.devices).toEqual([
      { id: "lamp", name: "Lamp", kind: "unknown", roomId: "lawn", x: 5, y: 2 },
      { id: "cam", name: "Camera", kind: "unknown", roomId: null },
    ]);
    expect(after.staff).toEqual([{ agentId: "gardener", roomId: "lawn" }]);
    expect(after.features).toEqual([{ id: "front-walkway", kind: "walkway", name: "Front walkway", x: hall.x + 1, y: hall.y + 3, w: 1, h: 3 }]);
    expect(migrate_house(after)).toEqual(after);
  });

  it("turns other walkway rooms into plain walkways and stores a derived front door snapped to its tile", () => {
    const before = read({
      style: "two-storey", grid: { cols: 16, rows: 12 }, features: [], yardRing: 10,
      rooms: rooms([["living", "living", 2, 2, 6, 4], ["path", "walkway", 8, 4, 3, 1, "Side path"]]),
    });
    const after = migrate_house(before);
    expect(after.rooms.map((r) => r.id)).toEqual(["living"]);
    expect(after.features![0]).toMatchObject({ id: "path", kind: "walkway", name: "Side path", w: 3, h: 1 });
    expect(after.frontDoor).toEqual(derived_front_door(after));
    expect(after.frontDoor!.at % 1).toBe(0.5);
  });

  it("leaves each starting layout's migrated plan as it is", () => {
    for (const { plan } of starting_layouts()) {
      const once = migrate_house(settle_loaded_lock(plan));
      expect(migrate_house(once), plan.style).toEqual(once);
      expect(read(JSON.parse(JSON.stringify(once))), plan.style).toEqual(once);
    }
  });
});
