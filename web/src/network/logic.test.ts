import { newestFirst, shownItems, sizeText } from "./logic";

describe("request sizes", () => {
  it.each([
    [1, "1 B"],
    [999, "999 B"],
    [1000, "1 KB"],
    [1499, "1 KB"],
    [1500, "2 KB"],
    [999_499, "999 KB"],
    [1_000_000, "1.0 MB"],
    [2_450_000, "2.5 MB"],
    [999_999_999, "1000.0 MB"],
    [1_000_000_000, "1.0 GB"],
    [9_949_999_999, "9.9 GB"],
    [10_000_000_000, "10 GB"],
    [12_600_000_000, "13 GB"],
  ])("%d bytes read %s", (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });
});

describe("folding", () => {
  const items = (n: number) => Array.from({ length: n }, (_, i) => i);
  it.each([
    [7, false, 7, false],
    [8, false, 5, true],
    [8, true, 8, true],
    [20, false, 5, true],
  ])("%d items, expanded %s: %d shown, foldable %s", (n, expanded, shown, foldable) => {
    const out = shownItems(items(n), expanded);
    expect(out.shown).toHaveLength(shown);
    expect(out.foldable).toBe(foldable);
  });

  it("lists requests newest first without touching the answer", () => {
    const events = [1, 3, 2].map((t) => ({ timestamp_ms: t, url: `u${t}`, purpose: "p", bytes: 0 }));
    expect(newestFirst(events).map((e) => e.timestamp_ms)).toEqual([3, 2, 1]);
    expect(events.map((e) => e.timestamp_ms)).toEqual([1, 3, 2]);
  });
});
