import { describe, expect, it } from "vitest";
import type { HouseDevice, HousePlan } from "../plan/kinds";
import { empty_plan, ip_number, merge_scan, new_device_name, next_sort, presence, sort_devices, WEEK_MS, type LanRow } from "./merge";

const NOW = 1_800_000_000_000;
const DAY = 86_400_000;

const row = (over: Partial<LanRow>): LanRow => ({
  ip: "192.168.1.20", mac: "aa:bb:cc:00:00:01", hostname: "", vendor: "Unknown", kind: "unknown",
  online: true, self: false, gateway: false, ...over,
});

const device = (over: Partial<HouseDevice>): HouseDevice => ({ id: "d", name: "D", kind: "unknown", roomId: null, ...over });

const plan_with = (devices: HouseDevice[], rooms: HousePlan["rooms"] = []): HousePlan => ({ ...empty_plan(), rooms, devices });

describe("merge_scan", () => {
  it("keeps the household's name, type and room on a rescan and refreshes the rest", () => {
    const before = plan_with([
      device({ id: "dev-tv", name: "Big screen", kind: "tv", roomId: "living", mac: "aa:bb:cc:00:00:01", ip: "192.168.1.5", vendor: "LG", hostname: "old.local", seen: NOW - DAY }),
      device({ id: "dev-gone", name: "Old phone", kind: "phone", mac: "aa:bb:cc:00:00:09", online: true, seen: NOW - 2 * DAY, roomId: "hall" }),
      device({ id: "dev-manual", name: "Hand-made", kind: "light" }),
    ]);
    const after = merge_scan(before, [row({ ip: "192.168.1.20", hostname: "", vendor: "Unknown", kind: "computer" })], NOW);
    expect(after.devices).toEqual([
      device({ id: "dev-tv", name: "Big screen", kind: "tv", roomId: "living", mac: "aa:bb:cc:00:00:01", ip: "192.168.1.20", vendor: "LG", hostname: "old.local", online: true, seen: NOW }),
      device({ id: "dev-gone", name: "Old phone", kind: "phone", mac: "aa:bb:cc:00:00:09", online: false, seen: NOW - 2 * DAY, roomId: "hall" }),
      device({ id: "dev-manual", name: "Hand-made", kind: "light" }),
    ]);
    expect(before.devices[0].ip).toBe("192.168.1.5");
  });

  it.each([
    ["an unknown kind takes the scan's", "unknown", "printer", "printer"],
    ["a chosen kind stays", "speaker", "printer", "speaker"],
    ["an unknown answer changes nothing", "unknown", "unknown", "unknown"],
  ])("%s", (_, had, scanned, want) => {
    const after = merge_scan(plan_with([device({ mac: "aa:bb:cc:00:00:01", kind: had as HouseDevice["kind"] })]), [row({ kind: scanned, vendor: "HP", hostname: "new.local" })], NOW);
    expect(after.devices[0]).toMatchObject({ kind: want, vendor: "HP", hostname: "new.local" });
  });

  it("matches by address when a device has no hardware address, and appends new ones", () => {
    const after = merge_scan(plan_with([device({ id: "x", name: "Kept", ip: "10.0.0.7" })]), [
      row({ mac: "", ip: "10.0.0.7", vendor: "Sonos" }),
      row({ mac: "00:1B:63:0A:0B:0C", ip: "10.0.0.8", vendor: "Apple", kind: "phone", hostname: "Johns-iPhone.local" }),
    ], NOW);
    expect(after.devices.map((d) => [d.id, d.name, d.kind, d.roomId, d.online, d.seen])).toEqual([
      ["x", "Kept", "unknown", null, true, NOW],
      ["dev-001B630A0B0C", "Johns-iPhone", "phone", null, true, NOW],
    ]);
  });

  it("leaves out the hardware address and host name of a new device the scan has none for", () => {
    const after = merge_scan(null, [row({ mac: "", ip: "10.0.0.9", hostname: "", vendor: "Unknown" })], NOW);
    expect(after.devices).toStrictEqual([
      { id: "dev-10009", name: "10.0.0.9", kind: "unknown", roomId: null, ip: "10.0.0.9", vendor: "Unknown", online: true, seen: NOW },
    ]);
  });

  it("makes a plan without rooms when there is no house", () => {
    const after = merge_scan(null, [row({ gateway: true, kind: "router" }), row({ self: true, mac: "", ip: "192.168.1.9", kind: "computer" })], NOW);
    expect(after.name).toBe("My home");
    expect(after.floors).toBe(1);
    expect(after.rooms).toEqual([]);
    expect(after.staff).toEqual([]);
    expect(after.devices.map((d) => [d.id, d.name])).toEqual([["dev-aabbcc000001", "Router"], ["dev-19216819", "This computer"]]);
  });
});

describe("new device names", () => {
  it.each([
    [{ self: true, hostname: "nas.local" }, "This computer"],
    [{ gateway: true, hostname: "x.local" }, "Router"],
    [{ hostname: "NAS-Backup.local" }, "Network storage (Backup)"],
    [{ hostname: "nas.local" }, "Network storage"],
    [{ hostname: "my_nas box.LOCAL" }, "Network storage (my box)"],
    [{ hostname: "  Kitchen-Speaker.Local  " }, "Kitchen-Speaker"],
    [{ hostname: "canvas.local" }, "canvas"],
    [{ hostname: "", vendor: "Sonos" }, "Sonos device"],
    [{ hostname: "", vendor: "Unknown", ip: "192.168.1.44" }, "192.168.1.44"],
  ])("%o → %s", (over, want) => expect(new_device_name(row(over))).toBe(want));
});

describe("presence", () => {
  it.each([
    [{ online: true, seen: NOW - 30 * DAY }, "answers"],
    [{ online: false, seen: NOW - 6 * DAY }, "quiet"],
    [{ online: false, seen: NOW - WEEK_MS + 1 }, "quiet"],
    [{ online: false, seen: NOW - WEEK_MS }, "gone"],
    [{ online: false, seen: NOW - 8 * DAY }, "gone"],
    [{ online: false }, "gone"],
  ])("%o → %s", (d, want) => expect(presence(d, NOW)).toBe(want));
});

describe("sorting", () => {
  const rooms = [{ id: "k", name: "kitchen" }, { id: "b", name: "Bedroom" }];
  const list = [
    device({ id: "1", name: "Zed", kind: "tv", ip: "192.168.1.10", roomId: null, online: true }),
    device({ id: "2", name: "alpha", kind: "phone", ip: "192.168.1.9", roomId: "k", online: false, seen: NOW - DAY }),
    device({ id: "3", name: "Beta", kind: "camera", ip: "192.168.1.100", roomId: "b", online: false, seen: NOW - 9 * DAY }),
    device({ id: "4", name: "Gamma", kind: "tv", ip: "not an address", roomId: "k", online: true }),
  ];
  const order = (column: Parameters<typeof next_sort>[1], dir: "asc" | "desc" = "asc") => sort_devices(list, rooms, { column, dir }, NOW).map((d) => d.name);

  it.each([
    ["name", ["alpha", "Beta", "Gamma", "Zed"]],
    ["type", ["Beta", "alpha", "Gamma", "Zed"]],
    ["room", ["Beta", "alpha", "Gamma", "Zed"]],
    ["address", ["Gamma", "alpha", "Zed", "Beta"]],
    ["status", ["Gamma", "Zed", "alpha", "Beta"]],
  ] as const)("by %s", (column, want) => expect(order(column)).toEqual(want));

  it("reverses the keys but not the names that break ties", () => {
    expect(order("address", "desc")).toEqual(["Beta", "Zed", "alpha", "Gamma"]);
    expect(order("type", "desc")).toEqual(["Gamma", "Zed", "alpha", "Beta"]);
  });

  it("turns round on a second press and starts ascending on another column; unsorted keeps the plan's order", () => {
    const first = next_sort(null, "address");
    expect(first).toEqual({ column: "address", dir: "asc" });
    expect(next_sort(first, "address")).toEqual({ column: "address", dir: "desc" });
    expect(next_sort({ column: "address", dir: "desc" }, "name")).toEqual({ column: "name", dir: "asc" });
    expect(sort_devices(list, rooms, null, NOW).map((d) => d.id)).toEqual(["1", "2", "3", "4"]);
  });

  it.each([["192.168.1.9", 3232235785], ["0.0.0.0", 0], ["256.1.1.1", -1], ["1.2.3", -1], ["", -1], [undefined, -1]])("ip_number(%s)", (ip, n) =>
    expect(ip_number(ip)).toBe(n));
});
