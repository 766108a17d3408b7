import { describe, expect, it } from "vitest";
import { FRAMES, fit_box, place_labels, plan_shift, project_box, raise_ms, turning_distance, view_direction, type LabelInput } from "./framing";
import { layout_for } from "../plan/layouts";
import { add_yard_ring } from "../plan/model";

describe("fit", () => {
  const min = { x: -10, y: 0, z: -4 };
  const max = { x: 10, y: 6, z: 4 };

  it.each([
    ["live, wide stage", FRAMES.live, 1.8],
    ["square export", FRAMES.square, 1],
    ["wide export, tall box view", FRAMES.wide, 0.6],
  ])("fills the safe frame (%s) on its tighter side, centred on its offset", (_, frame, aspect) => {
    const dir = view_direction({ x: 0, y: 1 });
    const fit = fit_box(min, max, dir, 32, aspect, frame);
    const p = project_box(min, max, fit.target, dir, fit.distance, 32, aspect);
    const fillX = (p.x1 - p.x0) / 2 / frame.x;
    const fillY = (p.y1 - p.y0) / 2 / frame.y;
    expect(Math.max(fillX, fillY)).toBeCloseTo(1, 2);
    expect(Math.min(fillX, fillY)).toBeLessThanOrEqual(1.0001);
    expect((p.x0 + p.x1) / 2).toBeCloseTo(0, 2);
    expect((p.y0 + p.y1) / 2).toBeCloseTo(frame.offset, 2);
  });

  it("looks from 38° left of the front and 36° up", () => {
    const d = view_direction({ x: 0, y: 1 });
    expect(Math.asin(d.y) * (180 / Math.PI)).toBeCloseTo(36, 5);
    expect(Math.atan2(d.x, d.z) * (180 / Math.PI)).toBeCloseTo(-38, 5);
    // Facing east turns the whole view a quarter round.
    const e = view_direction({ x: 1, y: 0 });
    expect(Math.atan2(e.x, e.z) * (180 / Math.PI)).toBeCloseTo(90 - 38, 5);
  });

  it("a turning clip stands back far enough for every direction", () => {
    const base = view_direction({ x: 0, y: 1 });
    const flat = Math.hypot(base.x, base.z);
    const dirAt = (t: number) => ({ x: Math.sin(t * Math.PI * 2) * flat, y: base.y, z: Math.cos(t * Math.PI * 2) * flat });
    const fit = fit_box(min, max, base, 32, 1, FRAMES.square);
    const far = turning_distance(min, max, dirAt, 32, 1, FRAMES.square, fit.target, fit.distance);
    expect(far).toBeGreaterThan(fit.distance);
    for (let k = 0; k < 48; k += 6) {
      const p = project_box(min, max, fit.target, dirAt(k / 48), far, 32, 1);
      expect(Math.max(Math.abs(p.x0), Math.abs(p.x1))).toBeLessThanOrEqual(FRAMES.square.x + 1e-6);
    }
  });
});

describe("labels", () => {
  const room = (id: string, x: number, y: number, walls = true, area = 10): LabelInput => ({ id, kind: "room", x, y, w: 60, h: 20, walls, area });

  it("lifts a room label above its point by half its height plus 8 pixels", () => {
    const [p] = place_labels([room("a", 100, 100)]);
    expect(p).toMatchObject({ offset: 0, left: 70, top: 100 - 20 - 8 });
  });

  it("moves clashing labels up, then down, and hides one with no free place", () => {
    // Five labels on one point: 0, -1, +1, -2, +2; the sixth has nowhere to go.
    const labels = ["a", "b", "c", "d", "e", "f"].map((id, i) => room(id, 100, 100, true, 60 - i));
    expect(place_labels(labels).map((p) => p.offset)).toEqual([0, -1, 1, -2, 2, null]);
  });

  it("puts rooms with walls and then larger rooms first, and never moves staff labels", () => {
    const staff: LabelInput = { id: "s", kind: "staff", x: 100, y: 92, w: 60, h: 20, walls: true, area: 0 };
    const yard = room("yard", 100, 100, false, 500);
    const small = room("small", 100, 100, true, 4);
    const big = room("big", 100, 100, true, 40);
    const placed = new Map(place_labels([yard, small, staff, big]).map((p) => [p.id, p]));
    expect(placed.get("s")).toMatchObject({ offset: 0, left: 70, top: 72 });
    expect(placed.get("big")!.offset).toBe(-1);
    expect(placed.get("small")!.offset).toBe(1);
    expect(placed.get("yard")!.offset).toBe(-2);
  });

  it("tries the offset a label had last time first", () => {
    const labels = [room("a", 100, 100), room("b", 300, 100)];
    expect(place_labels(labels, new Map([["b", 2]])).map((p) => p.offset)).toEqual([0, 2]);
  });
});

describe("the stage's camera", () => {
  it("follows what most rooms moved by when the plan grows at the left", () => {
    const plan = layout_for("single").plan;
    // A room added far to the left: the yard ring grows the grid and shifts every room right.
    const grown = add_yard_ring({ ...plan, rooms: [...plan.rooms, { ...plan.rooms[0], id: "shed", x: 0, y: 12, w: 2, h: 2 }] });
    const dx = grown.rooms[0].x - plan.rooms[0].x;
    expect(dx).toBeGreaterThan(0);
    const shift = plan_shift(plan, grown);
    expect(shift.x).toBeCloseTo(dx - (grown.grid.cols - plan.grid.cols) / 2);
    expect(plan_shift(plan, plan)).toEqual({ x: 0, z: 0 });
  });

  it("raises each floor 600 ms after the last, over 900 ms, then the roofs", () => {
    expect([raise_ms(0), raise_ms(1), raise_ms(3)]).toEqual([1800, 1800, 3000]);
  });
});
