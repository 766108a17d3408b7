import { describe, expect, it } from "vitest";
import type { HousePlan } from "../plan/kinds";
import { layout_for } from "../plan/layouts";
import { lock_house, unlock_house } from "../plan/model";
import { pick_layout, start_over } from "../editor/pick";
import { house_next_step, stage_description } from "./steps";

const staff = [
  { id: "builder", name: "Builder" },
  { id: "home-chef", name: "Chef" },
  { id: "home-accountant", name: "Accountant" },
];
const single = () => unlock_house(layout_for("single").plan);
const device = (id: string, roomId: string | null) => ({ id, name: id.toUpperCase(), kind: "tv" as const, roomId });

describe("house_next_step", () => {
  const locked = (patch: Partial<HousePlan>) => ({ ...lock_house(single()), ...patch });
  it.each<[string, HousePlan | null, string | null]>([
    ["no plan", null, "build"],
    ["a plan with no rooms", { ...single(), rooms: [] }, "build"],
    ["rooms, unlocked", single(), "lock"],
    ["locked, no devices", locked({ devices: [] }), "devices"],
    ["locked, a device unplaced", locked({ devices: [device("tv", "living"), device("pc", null)] }), "devices"],
    ["locked, a device in a room that is gone", locked({ devices: [device("tv", "attic")] }), "devices"],
    ["devices placed, staff not", locked({ devices: [device("tv", "living")], staff: [{ agentId: "home-chef", roomId: "kitchen" }] }), "staff"],
    [
      "everyone placed (the Builder never counts)",
      locked({ devices: [device("tv", "living")], staff: [{ agentId: "home-chef", roomId: "kitchen" }, { agentId: "home-accountant", roomId: "living" }] }),
      null,
    ],
  ])("%s", (_, plan, next) => {
    expect(house_next_step(plan, staff).next).toBe(next);
  });

  it("counts what is placed", () => {
    const plan = locked({ devices: [device("tv", "living"), device("pc", null)], staff: [{ agentId: "home-chef", roomId: "kitchen" }, { agentId: "builder", roomId: "kitchen" }] });
    expect(house_next_step(plan, staff)).toMatchObject({ locked: true, devices: { total: 2, placed: 1 }, staff: { total: 2, placed: 1 } });
  });
});

it("describes the stage in one line, singular and plural", () => {
  const plan = { ...single(), floors: 1, devices: [device("tv", "living")], staff: [{ agentId: "home-chef", roomId: "kitchen" }] };
  expect(stage_description(plan, staff)).toBe(`${plan.rooms.length} rooms on 1 floor, 1 device, 1 of 2 staff placed`);
  const one = { ...plan, rooms: plan.rooms.slice(0, 1), floors: 2, devices: [] };
  expect(stage_description(one, staff)).toBe("1 room on 2 floors, 0 devices, 0 of 2 staff placed");
});

describe("picking a layout", () => {
  it("without a plan makes the layout the plan, named My home and up to date", () => {
    const plan = pick_layout(null, layout_for("apartment"));
    expect(plan.name).toBe("My home");
    expect(plan.style).toBe("apartment");
    expect(plan.features).toBeDefined();
  });

  it("keeps the household's name, devices, vehicles and staff, unplacing what has no room of that id", () => {
    const mine: HousePlan = {
      ...layout_for("two-storey").plan,
      name: "Maple Street",
      devices: [{ ...device("tv", "living"), x: 1, y: 1 }, device("cam", "office")],
      staff: [{ agentId: "home-chef", roomId: "kitchen" }, { agentId: "home-accountant", roomId: "office" }],
      vehicles: [{ id: "van", name: "Van", kind: "car", ev: false, color: "#ffffff", roomId: "garage" }],
      frontDoor: { roomId: "hall", side: "s", at: 1 },
      openWalls: [{ floor: 0, dir: "v", x: 3, y: 3, len: 1 }],
    };
    const plan = pick_layout(mine, layout_for("single"));
    expect(plan.name).toBe("Maple Street");
    expect(plan.style).toBe("single");
    expect(plan.rooms.map((r) => r.id)).toEqual(expect.arrayContaining(["living", "kitchen"]));
    expect(plan.devices).toEqual([{ ...device("tv", "living"), x: 1, y: 1 }, device("cam", null)]);
    expect(plan.staff).toEqual([{ agentId: "home-chef", roomId: "kitchen" }]);
    expect(plan.vehicles?.map((v) => v.id)).toEqual(["van"]);
    expect(plan.openWalls).toBeUndefined();
    expect(plan.openings).toEqual([]);
    // The front door and landscaping come from the new rooms, not the old plan.
    expect(plan.frontDoor?.roomId).not.toBe(undefined);
    expect(plan.frontDoor).not.toEqual(mine.frontDoor);
  });

  it("takes the layout's vehicles when the plan had none", () => {
    const { vehicles: _v, ...mine } = layout_for("apartment").plan;
    expect(pick_layout(mine as HousePlan, layout_for("single")).vehicles).toEqual(layout_for("single").plan.vehicles);
  });
});

it("Start Over empties the rooms and staff and keeps the devices, unplaced", () => {
  const plan = start_over({ ...layout_for("two-storey").plan, devices: [device("tv", "living")], staff: [{ agentId: "home-chef", roomId: "kitchen" }] });
  expect(plan).toMatchObject({ rooms: [], staff: [], floors: 1, openings: [], devices: [device("tv", null)] });
  for (const key of ["stairs", "frontDoor", "features", "openWalls"]) expect(plan).not.toHaveProperty(key);
});
