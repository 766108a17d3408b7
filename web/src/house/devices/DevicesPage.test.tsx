import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { useSyncExternalStore, type ReactNode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { NavigationCtx, type NavigationContext } from "../../lib/context";
import { HouseCtx, type HouseContext } from "../plan/context";
import type { HouseDevice, HousePlan } from "../plan/kinds";
import { HouseStore } from "../plan/store";
import { empty_plan, type LanRow } from "./merge";

const answers: Record<string, (args: Record<string, unknown>) => unknown> = {};
vi.mock("../../lib/bridge", () => ({
  call: (name: string, args?: Record<string, unknown>) => Promise.resolve().then(() => answers[name]?.(args ?? {})),
  errorText: (e: unknown) => String(e),
}));

const { DevicesPage } = await import("./DevicesPage");

const DAY = 86_400_000;
const row = (over: Partial<LanRow>): LanRow => ({
  ip: "192.168.1.20", mac: "", hostname: "", vendor: "Unknown", kind: "unknown", online: true, self: false, gateway: false, ...over,
});

function Root(props: { store: HouseStore; nav: NavigationContext; children: ReactNode }) {
  const s = props.store;
  const snap = useSyncExternalStore(s.subscribe, s.snapshot);
  const ctx: HouseContext = { ...snap, load: () => s.load(), set_house: s.set_house, set_lock: s.set_lock, undo: s.undo, redo: s.redo };
  return (
    <NavigationCtx.Provider value={props.nav}>
      <HouseCtx.Provider value={ctx}>{props.children}</HouseCtx.Provider>
    </NavigationCtx.Provider>
  );
}

async function show(plan: HousePlan | null) {
  answers.household_load = () => plan;
  answers.household_save = (a) => a.house;
  const store = new HouseStore({ call: (name, args) => Promise.resolve(answers[name]?.(args ?? {})), log: () => {} });
  stores.push(store);
  const nav = { setHouseholdSection: vi.fn() } as unknown as NavigationContext;
  render(
    <Root store={store} nav={nav}>
      <DevicesPage />
    </Root>,
  );
  await act(async () => {
    await store.load();
  });
  return { store, nav };
}

const stores: HouseStore[] = [];
const names = () => screen.getAllByLabelText("Device name").map((el) => (el as HTMLInputElement).value);

afterEach(() => {
  for (const s of stores.splice(0)) s.dispose();
  for (const k of Object.keys(answers)) delete answers[k];
});

describe("Devices screen", () => {
  it("makes a plan without rooms on the first scan with no house", async () => {
    const { store } = await show(null);
    screen.getByText(/^No devices yet\. Press Scan My Network\./);
    answers.lan_scan = () => [
      row({ ip: "192.168.1.1", mac: "aa:00:00:00:00:01", gateway: true, kind: "router", vendor: "Netgear" }),
      row({ ip: "192.168.1.23", self: true, kind: "computer" }),
      row({ ip: "192.168.1.40", mac: "aa:00:00:00:00:40", hostname: "NAS-Backup.local" }),
    ];
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Scan My Network" }));
    });
    const plan = store.current()!;
    expect(plan.name).toBe("My home");
    expect(plan.rooms).toEqual([]);
    expect(names()).toEqual(["Router", "This computer", "Network storage (Backup)"]);
    screen.getByRole("button", { name: "Scan Again" });
    screen.getByText("3 replied · 0 quiet · 0 gone");
    expect(screen.getAllByText("Draw the house first")).toHaveLength(3);
    screen.getByText(/^Last scan .*\.$/);
  });

  it("shows a failed scan's text and keeps the devices", async () => {
    await show({ ...empty_plan(), devices: [{ id: "a", name: "Lamp", kind: "light", roomId: null, online: true }] });
    answers.lan_scan = () => {
      throw "Tovrin could not find a Wi-Fi or Ethernet connection. Is this computer on a network?";
    };
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Scan Again" }));
    });
    expect(screen.getByRole("alert").textContent).toBe("Tovrin could not find a Wi-Fi or Ethernet connection. Is this computer on a network?");
    expect(names()).toEqual(["Lamp"]);
  });

  it("removes the gone devices and sorts the table", async () => {
    const now = Date.now();
    const devices: HouseDevice[] = [
      { id: "a", name: "Ten", kind: "tv", roomId: null, ip: "192.168.1.10", mac: "aa:00:00:00:00:0a", online: false, seen: now - 6 * DAY },
      { id: "b", name: "Nine", kind: "phone", roomId: null, ip: "192.168.1.9", mac: "aa:00:00:00:00:09", online: true, seen: now },
      { id: "c", name: "Old", kind: "printer", roomId: null, ip: "192.168.1.100", mac: "aa:00:00:00:00:64", online: false, seen: now - 8 * DAY },
    ];
    const { store } = await show({ ...empty_plan(), devices });
    screen.getByText("1 replied · 1 quiet · 1 gone");

    fireEvent.click(screen.getByRole("button", { name: "Sort by address" }));
    expect(names()).toEqual(["Nine", "Ten", "Old"]);
    fireEvent.click(screen.getByRole("button", { name: "Sort by address" }));
    expect(names()).toEqual(["Old", "Ten", "Nine"]);
    expect(screen.getByRole("button", { name: "Sort by address" }).textContent).toBe("Address ↓");

    fireEvent.click(screen.getByRole("button", { name: "Remove 1 Gone Device" }));
    expect(store.current()!.devices.map((d) => d.id)).toEqual(["a", "b"]);
    expect(screen.queryByRole("button", { name: /Gone Device/ })).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Remove Ten" }));
    expect(names()).toEqual(["Nine"]);
  });

  it("asks for the lock before devices are placed, and places them once locked", async () => {
    const rooms = [{ id: "k", name: "Kitchen", kind: "kitchen", x: 0, y: 0, w: 4, h: 4, floor: 0, floorColor: "#fff", wallColor: "#fff" }] as HousePlan["rooms"];
    const plan = { ...empty_plan(), rooms, devices: [{ id: "a", name: "Lamp", kind: "light", roomId: null } as HouseDevice] };
    const { nav, store } = await show(plan);
    screen.getByText("Lock the design first to place devices.");
    expect((screen.getByLabelText("Room for Lamp") as HTMLSelectElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Open the House" }));
    expect(nav.setHouseholdSection).toHaveBeenCalledWith("house");
    act(() => store.set_lock(true));
    expect(screen.queryByText("Lock the design first to place devices.")).toBeNull();
    const select = screen.getByLabelText("Room for Lamp") as HTMLSelectElement;
    expect(select.disabled).toBe(false);
    fireEvent.change(select, { target: { value: "k" } });
    expect(store.current()!.devices[0].roomId).toBe("k");
    expect(within(select).getAllByRole("option").map((o) => o.textContent)).toEqual(["Unplaced", "Kitchen"]);
  });
});
