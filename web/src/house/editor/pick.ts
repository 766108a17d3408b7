// Starting again: a layout picked for the plan, and Start Over.

import type { HousePlan } from "../plan/kinds";
import { order_plan } from "../plan/model";
import { migrate_house } from "../plan/migrate";
import type { StartingLayout } from "../plan/layouts";

/**
 * The plan a picked layout makes. With a plan, its name, devices, vehicles
 * and staff stay; what sits in a room the layout lacks becomes unplaced.
 * Either way the result is brought up to date.
 */
export function pick_layout(plan: HousePlan | null, layout: StartingLayout): HousePlan {
  const l = structuredClone(layout.plan);
  if (!plan) return migrate_house({ ...l, name: "My home" });
  const ids = new Set(l.rooms.map((r) => r.id));
  const { frontDoor: _d, features: _f, openWalls: _o, openings: _op, ...kept } = plan;
  const next: HousePlan = {
    ...kept,
    style: l.style,
    rooms: l.rooms,
    floors: l.floors,
    grid: l.grid,
    palette: l.palette,
    ...(l.roof ? { roof: l.roof } : {}),
    ...(l.stairs ? { stairs: l.stairs } : {}),
    openings: [],
    devices: plan.devices.map((d) => {
      if (d.roomId !== null && ids.has(d.roomId)) return d;
      const { x: _x, y: _y, ...rest } = d;
      return { ...rest, roomId: null };
    }),
    staff: plan.staff.filter((s) => s.roomId !== null && ids.has(s.roomId)),
    vehicles: plan.vehicles ? plan.vehicles.map((v) => (v.roomId !== null && ids.has(v.roomId) ? v : { ...v, roomId: null })) : l.vehicles,
  };
  if (!l.stairs) delete next.stairs;
  if (!next.vehicles) delete next.vehicles;
  if (plan.yardRing !== undefined) delete next.yardRing;
  return migrate_house(order_plan(next));
}

/** Start Over: no rooms, staff unplaced, one floor, no openings or stairs; devices stay. */
export function start_over(plan: HousePlan): HousePlan {
  const { frontDoor: _d, features: _f, openWalls: _o, stairs: _s, ...rest } = plan;
  return order_plan({
    ...rest,
    rooms: [],
    staff: [],
    floors: 1,
    openings: [],
    devices: plan.devices.map((d) => {
      const { x: _x, y: _y, ...keep } = d;
      return { ...keep, roomId: null };
    }),
    ...(plan.vehicles ? { vehicles: plan.vehicles.map((v) => ({ ...v, roomId: null })) } : {}),
  });
}
