import { PlaceHistory, samePlace, type Place } from "./history";

const chat = (id: string | null): Place => ({ page: "chat", household: "house", workshop: "models", chat: id });
const hh = (s: string): Place => ({ page: "household", household: s, workshop: "models", chat: null });
const ws = (s: string): Place => ({ page: "workshop", household: "house", workshop: s, chat: null });

describe("samePlace", () => {
  it("compares only what the page shows", () => {
    expect(samePlace(hh("staff"), { ...hh("staff"), workshop: "engine", chat: "c1" })).toBe(true);
    expect(samePlace(hh("staff"), hh("house"))).toBe(false);
    expect(samePlace(ws("engine"), { ...ws("engine"), household: "memory" })).toBe(true);
    expect(samePlace(chat("c1"), { ...chat("c1"), household: "staff" })).toBe(true);
    expect(samePlace(chat("c1"), chat("c2"))).toBe(false);
    expect(samePlace(chat(null), hh("house"))).toBe(false);
  });
});

describe("PlaceHistory", () => {
  const make = (limit = 100) => new PlaceHistory<Place>(samePlace, limit);

  it("starts empty", () => {
    const h = make();
    expect(h.index).toBe(-1);
    expect(h.canBack()).toBe(false);
    expect(h.canForward()).toBe(false);
    expect(h.peek(0)).toBeUndefined();
    expect(h.move(-1)).toBeUndefined();
  });

  it("goes back and forward, and a new visit drops the forward entries", () => {
    const h = make();
    h.visit(chat(null));
    h.visit(hh("staff"));
    h.visit(hh("house"));
    expect(h.move(-1)).toEqual(hh("staff"));
    expect(h.move(-1)).toEqual(chat(null));
    expect(h.canBack()).toBe(false);
    expect(h.canForward()).toBe(true);
    expect(h.move(-1)).toBeUndefined();
    expect(h.index).toBe(0);
    h.visit(ws("engine"));
    expect(h.entries).toEqual([chat(null), ws("engine")]);
    expect(h.canForward()).toBe(false);
  });

  it("ignores a visit to the current place", () => {
    const h = make();
    h.visit(hh("staff"));
    h.visit({ ...hh("staff"), chat: "c9" });
    expect(h.entries).toHaveLength(1);
  });

  it("drops the oldest entry past the limit", () => {
    const h = make();
    for (let i = 0; i < 101; i++) h.visit(chat(`c${i}`));
    expect(h.entries).toHaveLength(100);
    expect(h.entries[0]).toEqual(chat("c1"));
    expect(h.index).toBe(99);
  });

  it.each([
    // entries, index, chat to forget, entries after, index after
    [["a", "b", "c", "d"], 3, "b", ["a", "c", "d"], 2],
    [["a", "b", "c", "d"], 2, "c", ["a", "b", "d"], 1],
    [["a", "b", "a", "c"], 2, "a", ["b", "c"], 0],
    [["a", "b"], 0, "a", ["b"], -1],
    [["a", "a"], 1, "a", [], -1],
    [["a", "b", "c"], 0, "c", ["a", "b"], 0],
  ])("forget in %j at %i of %s", (ids, index, gone, after, indexAfter) => {
    const h = make();
    for (const id of ids) h.entries.push(chat(id));
    h.index = index;
    h.forget((e) => e.chat === gone);
    expect(h.entries.map((e) => e.chat)).toEqual(after);
    expect(h.index).toBe(indexAfter);
  });
});
