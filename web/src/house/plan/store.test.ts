import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { HousePlan } from "./kinds";
import { layout_for } from "./layouts";
import { migrate_house } from "./migrate";
import { HISTORY_LIMIT, HouseStore, SAVE_DELAY_MS } from "./store";

const base = () => migrate_house(layout_for("single").plan);

interface Rig {
  store: HouseStore;
  calls: { name: string; args: Record<string, unknown> | undefined }[];
  fail: Record<string, string>;
  notices: (string | null)[];
  clock: { now: number };
  field: { el: unknown };
  saves: () => HousePlan[];
}

function rig(loaded: unknown = null, fail: Record<string, string> = {}): Rig {
  const calls: Rig["calls"] = [];
  const clock = { now: 1_000 };
  const field = { el: null as unknown };
  const notices: (string | null)[] = [];
  const store = new HouseStore({
    call: async (name, args) => {
      calls.push({ name, args });
      if (fail[name]) throw new Error(fail[name]);
      return name === "household_load" ? structuredClone(loaded) : null;
    },
    now: () => clock.now,
    log: () => undefined,
    field: () => field.el,
    saveNotice: (text) => notices.push(text),
  });
  const saves = () => calls.filter((c) => c.name === "household_save").map((c) => c.args!.house as HousePlan);
  return { store, calls, fail, notices, clock, field, saves };
}

/** A rig whose plan is loaded (the single-storey layout). */
async function loaded(): Promise<Rig> {
  const r = rig(base());
  await r.store.load();
  return r;
}

const named = (r: Rig, name: string, merge = false) => r.store.set_house((p) => ({ ...p!, name }), { merge });
const name = (r: Rig) => r.store.current()?.name;

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("history", () => {
  it("merges letters typed in one field, and a pause over 600 ms starts a new step", async () => {
    const r = await loaded();
    const first = name(r);
    const input = {};
    r.field.el = input;
    for (const [i, text] of ["H", "Ho", "Hom", "Home"].entries()) {
      r.clock.now += i === 0 ? 0 : 300;
      named(r, text);
    }
    r.clock.now += 601;
    named(r, "Home 2");
    r.store.undo();
    expect(name(r)).toBe("Home");
    r.store.undo();
    expect(name(r)).toBe(first);
    expect(r.store.snapshot().canUndo).toBe(false);
  });

  it("merges held-arrow repeats without a field, but not plain changes", async () => {
    const r = await loaded();
    named(r, "a");
    for (let i = 0; i < 10; i++) {
      r.clock.now += 50;
      named(r, `a${i}`, true);
    }
    r.clock.now += 50;
    named(r, "b");
    r.store.undo();
    expect(name(r)).toBe("a9");
    r.store.undo();
    expect(r.store.snapshot().canUndo).toBe(false);
  });

  it("keeps 60 steps: the 61st change drops the oldest", async () => {
    const r = await loaded();
    for (let i = 1; i <= HISTORY_LIMIT + 1; i++) {
      r.clock.now += 1_000;
      named(r, `n${i}`);
    }
    let undone = 0;
    while (r.store.snapshot().canUndo) {
      r.store.undo();
      undone++;
    }
    expect(undone).toBe(HISTORY_LIMIT);
    expect(name(r)).toBe("n1");
  });

  it("redoes what was undone, and a new change clears the redo list", async () => {
    const r = await loaded();
    named(r, "one");
    r.clock.now += 1_000;
    named(r, "two");
    r.store.undo();
    expect(name(r)).toBe("one");
    r.store.redo();
    expect(name(r)).toBe("two");
    r.store.undo();
    r.clock.now += 1_000;
    named(r, "three");
    expect(r.store.snapshot().canRedo).toBe(false);
    r.store.redo();
    expect(name(r)).toBe("three");
  });

  it("takes the lock as a step of its own", async () => {
    const r = await loaded();
    expect(r.store.current()?.locked).toBe(false);
    r.store.set_lock(true);
    expect(r.store.current()?.locked).toBe(true);
    r.store.undo();
    expect(r.store.current()?.locked).toBe(false);
  });
});

describe("saving", () => {
  it("saves a burst of changes once, 400 ms after the last, with the last plan", async () => {
    const r = await loaded();
    for (const text of ["a", "ab", "abc"]) {
      named(r, text);
      await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS - 100);
    }
    expect(r.saves()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(100);
    expect(r.saves().map((p) => p.name)).toEqual(["abc"]);
  });

  it("saves undo and redo too, and a failed save leaves the next change to save again", async () => {
    const r = rig(base(), { household_save: "disk full" });
    await r.store.load();
    named(r, "x");
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    r.store.undo();
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    expect(r.saves().map((p) => p.name)).toEqual(["x", base().name]);
    expect(r.store.current()?.name).toBe(base().name);
  });

  it("tells the household why a save was refused, until a later save goes through", async () => {
    const why = "the house plan is larger than the 5 MiB a house file may hold: it takes 13.3 MiB";
    const r = rig(base(), { household_save: why });
    await r.store.load();
    named(r, "x");
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    expect(r.notices).toEqual([`The house was not saved. ${why}`]);
    delete r.fail.household_save;
    named(r, "y");
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    expect(r.notices).toEqual([`The house was not saved. ${why}`, null]);
  });
});

describe("loading", () => {
  it.each([
    ["nothing saved", null],
    ["a plan that cannot be read", { version: 7, rooms: "many" }],
  ])("shows no plan for %s, and neither copies nor saves", async (_, value) => {
    const r = rig(value);
    await r.store.load();
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS * 2);
    expect(r.store.current()).toBeNull();
    expect(r.calls.map((c) => c.name)).toEqual(["household_load"]);
  });

  it("keeps a copy of an old plan first, then saves the migrated plan once, with nothing to undo", async () => {
    const old = structuredClone(layout_for("two-storey").plan) as Partial<HousePlan>;
    delete old.features;
    delete old.yardRing;
    const r = rig(old);
    await r.store.load();
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    expect(r.calls.map((c) => c.name)).toEqual(["household_load", "household_keep_copy", "household_save"]);
    expect(r.calls[1].args).toEqual({ tag: "pre-rc9" });
    expect(r.saves()[0].features?.length).toBeGreaterThan(0);
    expect(r.store.snapshot().canUndo).toBe(false);
    // The saved plan loads again with nothing left to migrate.
    const again = rig(r.saves()[0]);
    await again.store.load();
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    expect(again.calls.map((c) => c.name)).toEqual(["household_load"]);
  });

  it("still shows and saves the migrated plan when the copy cannot be kept", async () => {
    const old = structuredClone(base()) as Partial<HousePlan>;
    delete old.features;
    const r = rig(old, { household_keep_copy: "no room" });
    await r.store.load();
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    expect(r.saves()).toHaveLength(1);
    expect(r.store.current()?.features).toBeDefined();
  });

  it.each([
    ["placed devices load locked", "living", true],
    ["nothing placed loads unlocked", null, false],
  ])("a plan without a lock state: %s", async (_, roomId, locked) => {
    const plan = structuredClone(base()) as Partial<HousePlan>;
    delete plan.locked;
    delete plan.unlockedWith;
    plan.devices = [{ id: "tv", name: "TV", kind: "tv", roomId: roomId as string | null }];
    const r = rig(plan);
    await r.store.load();
    expect(r.store.current()?.locked).toBe(locked);
  });

  it("loads once however often it is asked", async () => {
    const r = rig(base());
    await Promise.all([r.store.load(), r.store.load()]);
    await r.store.load();
    expect(r.calls.filter((c) => c.name === "household_load")).toHaveLength(1);
  });
});
