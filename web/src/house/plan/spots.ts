// Where devices stand inside their room, for the stage and for the plan
// edits that split a room (kept apart from the stage so edits need no 3D).

import type { HouseDevice, HouseRoom } from "./kinds";

type Vec = { x: number; y: number };

/** Where the k-th device of a room stands, in tiles. */
export function device_spot(room: Pick<HouseRoom, "x" | "y" | "w" | "h">, device: Pick<HouseDevice, "x" | "y">, k: number): Vec {
  if (device.x !== undefined && device.y !== undefined) {
    const cx = Math.min(Math.max(device.x + 0.5, 0.5), room.w - 0.5);
    const cy = Math.min(Math.max(device.y + 0.5, 0.5), room.h - 0.5);
    return { x: room.x + cx, y: room.y + cy };
  }
  const n = Math.max(1, Math.floor(room.w - 1));
  const col = k % n;
  const row = Math.floor(k / n);
  return { x: room.x + 0.7 + col, y: room.y + room.h - 0.7 - Math.min(row, Math.max(0, room.h - 2)) };
}
