// The four steps of the House page and the stage's spoken summary.

import type { HousePlan } from "../plan/kinds";
import { plural } from "../../lib/helpers";

export type HouseStep = "build" | "lock" | "devices" | "staff";

export interface NextStep {
  rooms: number;
  locked: boolean;
  devices: { total: number; placed: number };
  staff: { total: number; placed: number };
  next: HouseStep | null;
}

export interface StaffEntry {
  id: string;
  name: string;
}

/** The Builder drafts staff; it is never placed in a room. */
export const counted_staff = (staff: readonly StaffEntry[]) => staff.filter((s) => s.id !== "builder");

function placed_staff(plan: HousePlan | null, staff: readonly StaffEntry[]): number {
  if (!plan) return 0;
  const rooms = new Set(plan.rooms.map((r) => r.id));
  const placed = new Set(plan.staff.filter((p) => p.roomId !== null && rooms.has(p.roomId)).map((p) => p.agentId));
  return counted_staff(staff).filter((s) => placed.has(s.id)).length;
}

export function house_next_step(plan: HousePlan | null, staff: readonly StaffEntry[]): NextStep {
  const rooms = plan?.rooms.length ?? 0;
  const locked = plan?.locked === true;
  const ids = new Set(plan?.rooms.map((r) => r.id) ?? []);
  const deviceList = plan?.devices ?? [];
  const devices = { total: deviceList.length, placed: deviceList.filter((d) => d.roomId !== null && ids.has(d.roomId)).length };
  const team = { total: counted_staff(staff).length, placed: placed_staff(plan, staff) };
  let next: HouseStep | null = null;
  if (rooms === 0) next = "build";
  else if (!locked) next = "lock";
  else if (devices.total === 0 || devices.placed < devices.total) next = "devices";
  else if (team.placed < team.total) next = "staff";
  return { rooms, locked, devices, staff: team, next };
}


/** What the stage shows, said in one line for a screen reader. */
export function stage_description(plan: HousePlan, staff: readonly StaffEntry[]): string {
  const step = house_next_step(plan, staff);
  return `${plural(step.rooms, "room", "rooms")} on ${plural(plan.floors, "floor", "floors")}, ${plural(plan.devices.length, "device", "devices")}, ${step.staff.placed} of ${step.staff.total} staff placed`;
}
