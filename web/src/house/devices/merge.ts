// What a network scan does to the plan's devices, each device's presence,
// the names of new devices and the table's sort.

import { DEVICE_KINDS, type DeviceKind, type HouseDevice, type HousePlan } from "../plan/kinds";
import { starting_layouts } from "../plan/layouts";
import { unique_id } from "../plan/model";

/** One row of the lan_scan answer. */
export interface LanRow {
  ip: string;
  mac: string;
  hostname: string;
  vendor: string;
  kind: string;
  online: boolean;
  self: boolean;
  gateway: boolean;
}

export const UNKNOWN_VENDOR = "Unknown";
export const WEEK_MS = 604_800_000;

export type Presence = "answers" | "quiet" | "gone";
export const PRESENCE_ORDER: readonly Presence[] = ["answers", "quiet", "gone"];
export const PRESENCE_LABEL: Record<Presence, string> = { answers: "replied", quiet: "quiet", gone: "gone" };
export const PRESENCE_TEXT: Record<Presence, string> = {
  answers: "answered the last scan",
  quiet: "answered in the past week, not this time",
  gone: "no reply for over a week",
};

export function presence(d: Pick<HouseDevice, "online" | "seen">, now: number): Presence {
  if (d.online === true) return "answers";
  if (d.seen !== undefined && now - d.seen < WEEK_MS) return "quiet";
  return "gone";
}

export const device_key = (d: HouseDevice): string => (d.mac ? d.mac : d.ip ? d.ip : d.id);
export const row_key = (r: LanRow): string => (r.mac !== "" ? r.mac : r.ip);

const as_kind = (kind: string): DeviceKind => ((DEVICE_KINDS as readonly string[]).includes(kind) ? (kind as DeviceKind) : "unknown");

/** The name a device gets when a scan first finds it. */
export function new_device_name(row: LanRow): string {
  if (row.self) return "This computer";
  if (row.gateway) return "Router";
  const host = row.hostname.trim().replace(/\.local$/i, "").trim();
  if (host !== "") {
    const parts = host.split(/[-_\s.]+/).filter((p) => p !== "");
    if (parts.some((p) => p.toLowerCase() === "nas")) {
      const others = parts.filter((p) => p.toLowerCase() !== "nas");
      return others.length > 0 ? `Network storage (${others.join(" ")})` : "Network storage";
    }
    return host;
  }
  if (row.vendor !== "" && row.vendor !== UNKNOWN_VENDOR) return `${row.vendor} device`;
  return row.ip;
}

/** The plan a first scan makes when there is no house yet: the first starting layout without rooms or staff. */
export function empty_plan(): HousePlan {
  const base = starting_layouts()[0].plan;
  const plan: HousePlan = { ...structuredClone(base), name: "My home", floors: 1, rooms: [], staff: [], devices: [] };
  // Nothing may point at a room that is not there.
  delete plan.stairs;
  delete plan.openings;
  delete plan.openWalls;
  delete plan.frontDoor;
  if (plan.vehicles) plan.vehicles = plan.vehicles.map((v) => ({ ...v, roomId: null }));
  return plan;
}

/** The plan with the scan's rows merged into its devices, keeping the household's names, types and rooms. */
export function merge_scan(plan: HousePlan | null, rows: readonly LanRow[], now: number): HousePlan {
  const base = plan ?? empty_plan();
  const devices: HouseDevice[] = base.devices.map((d) => ({ ...d }));
  const matched = new Set<HouseDevice>();
  for (const row of rows) {
    const key = row_key(row);
    const found = devices.find((d) => device_key(d) === key);
    if (found) {
      if (row.ip !== "") found.ip = row.ip;
      if (row.hostname !== "") found.hostname = row.hostname;
      if (row.vendor !== "" && row.vendor !== UNKNOWN_VENDOR) found.vendor = row.vendor;
      if (found.kind === "unknown" && as_kind(row.kind) !== "unknown") found.kind = as_kind(row.kind);
      found.online = true;
      found.seen = now;
      matched.add(found);
      continue;
    }
    const id = unique_id(`dev-${key.replace(/[^\p{L}\p{N}]/gu, "")}`, devices.map((d) => d.id));
    // A device's addresses, vendor and host name are left out when the scan has none.
    const d: HouseDevice = {
      id, name: new_device_name(row), kind: as_kind(row.kind), roomId: null,
      ...(row.ip !== "" ? { ip: row.ip } : {}), ...(row.mac !== "" ? { mac: row.mac } : {}),
      ...(row.vendor !== "" ? { vendor: row.vendor } : {}), ...(row.hostname !== "" ? { hostname: row.hostname } : {}),
      online: true, seen: now,
    };
    devices.push(d);
    matched.add(d);
  }
  for (const d of devices) if (d.mac && !matched.has(d)) d.online = false;
  return { ...base, devices };
}

export type SortColumn = "name" | "type" | "room" | "address" | "status";
export const SORT_COLUMNS: readonly { id: SortColumn; label: string }[] = [
  { id: "name", label: "Name" }, { id: "type", label: "Type" }, { id: "room", label: "Room" },
  { id: "address", label: "Address" }, { id: "status", label: "Status" },
];
export interface SortState {
  column: SortColumn;
  dir: "asc" | "desc";
}

/** Pressing a column: the sorted one turns round, another sorts ascending. */
export const next_sort = (s: SortState | null, column: SortColumn): SortState =>
  s && s.column === column ? { column, dir: s.dir === "asc" ? "desc" : "asc" } : { column, dir: "asc" };

/** Four numbers 0..255 as one number; anything else -1. */
export function ip_number(ip: string | undefined): number {
  const parts = (ip ?? "").split(".");
  if (parts.length !== 4 || !parts.every((p) => /^\d{1,3}$/.test(p) && Number(p) <= 255)) return -1;
  return parts.reduce((n, p) => n * 256 + Number(p), 0);
}

type Key = number | string | [number, string];

function sort_key(d: HouseDevice, column: SortColumn, rooms: ReadonlyMap<string, string>, now: number): Key {
  switch (column) {
    case "name":
      return d.name.toLowerCase();
    case "type":
      return d.kind;
    case "room": {
      const name = d.roomId !== null ? rooms.get(d.roomId) : undefined;
      return name === undefined ? [1, ""] : [0, name.toLowerCase()];
    }
    case "address":
      return ip_number(d.ip);
    case "status":
      return PRESENCE_ORDER.indexOf(presence(d, now));
  }
}

function compare_keys(a: Key, b: Key): number {
  if (Array.isArray(a) && Array.isArray(b)) return a[0] - b[0] || compare_keys(a[1], b[1]);
  if (typeof a === "number" && typeof b === "number") return a - b;
  return a < b ? -1 : a > b ? 1 : 0;
}

/** The devices in the table's order; unsorted, the plan's. */
export function sort_devices(devices: readonly HouseDevice[], rooms: readonly { id: string; name: string }[], sort: SortState | null, now: number): HouseDevice[] {
  if (!sort) return [...devices];
  const names = new Map(rooms.map((r) => [r.id, r.name]));
  const sign = sort.dir === "asc" ? 1 : -1;
  return [...devices].sort(
    (a, b) => sign * compare_keys(sort_key(a, sort.column, names, now), sort_key(b, sort.column, names, now)) || a.name.localeCompare(b.name),
  );
}

/** "<a> replied · <q> quiet · <g> gone". */
export function presence_counts(devices: readonly HouseDevice[], now: number): Record<Presence, number> {
  const out: Record<Presence, number> = { answers: 0, quiet: 0, gone: 0 };
  for (const d of devices) out[presence(d, now)]++;
  return out;
}
