import { initials, nameHue, timeAgo, capitalise, plural } from "./helpers";
import { outsideUrl } from "./links";
import { nextZoom, storedZoom } from "./zoom";
import { placeFromName, splitPlaceNames } from "./placeNames";

describe("initials", () => {
  it.each([
    ["Home Chef", "HC"],
    ["garden", "Ga"],
    ["", "?"],
    ["Mary-Jo", "MJ"],
    ["ann marie smith", "AM"],
    ["x", "X"],
    ["élan", "Él"],
  ])("%j gives %j", (name, want) => {
    expect(initials(name)).toBe(want);
  });
});

describe("nameHue", () => {
  it("folds each character code into a hue below 360", () => {
    expect(nameHue("")).toBe(0);
    expect(nameHue("a")).toBe(97);
    expect(nameHue("ab")).toBe((97 * 31 + 98) % 360);
    for (const name of ["Home Chef", "Zoë", "Builder 🏠", "x".repeat(500)]) {
      const hue = nameHue(name);
      expect(hue).toBeGreaterThanOrEqual(0);
      expect(hue).toBeLessThan(360);
    }
  });
  it("takes the first UTF-16 unit of a character beyond the basic plane", () => {
    expect(nameHue("🏠")).toBe("🏠".charCodeAt(0) % 360);
  });
});

describe("timeAgo", () => {
  const now = 1_800_000_000_000;
  const s = 1000;
  const min = 60 * s;
  const h = 60 * min;
  it.each([
    [0, "just now"],
    [-5 * s, "just now"],
    [44 * s, "just now"],
    [45 * s, "1 minute ago"],
    [89 * s, "1 minute ago"],
    [90 * s, "2 minutes ago"],
    [59 * min, "59 minutes ago"],
    [89 * min, "1 hour ago"],
    [90 * min, "2 hours ago"],
    [23 * h, "23 hours ago"],
    [30 * h, "yesterday"],
    [36 * h, "2 days ago"],
    [6 * 24 * h, "6 days ago"],
  ])("%i ms ago reads %j", (ago, want) => {
    expect(timeAgo(now - ago, now)).toBe(want);
  });
  it("gives a short date from a week on", () => {
    const text = timeAgo(now - 8 * 24 * h, now);
    expect(text).not.toMatch(/ago|yesterday/);
    expect(text).toMatch(/\d/);
    expect(capitalise("just now")).toBe("Just now");
  });
});

describe("counted words and capitals", () => {
  it.each([
    [1, "room", undefined, "1 room"],
    [0, "room", undefined, "0 rooms"],
    [2, "Gone Device", undefined, "2 Gone Devices"],
    [1, "door or window", "doors or windows", "1 door or window"],
    [3, "door or window", "doors or windows", "3 doors or windows"],
  ])("%i %j reads %j", (n, one, many, want) => {
    expect(plural(n, one, many)).toBe(want);
  });
  it("upper-cases the first letter alone", () => {
    expect(["just now", "élan", "", "TV"].map(capitalise)).toEqual(["Just now", "Élan", "", "TV"]);
  });
});

describe("outside links", () => {
  it.each([
    ["http://example.com/a", "https://example.com/a"],
    ["HTTP://example.com", "https://example.com"],
    ["https://example.com", "https://example.com"],
    ["MAILTO:someone@example.com", "MAILTO:someone@example.com"],
    ["/relative", null],
    ["ftp://x", null],
    ["javascript:alert(1)", null],
  ])("%s -> %s", (href, want) => {
    expect(outsideUrl(href)).toBe(want);
  });
});

describe("zoom steps", () => {
  it.each([
    [1, 1, 1.25],
    [2, 1, 2],
    [0.6, -1, 0.6],
    [1.25, -1, 1],
    [1.75, 0, 1],
    [1.3, 1, 1.25],
  ] as const)("from %d by %d gives %d", (from, dir, want) => {
    expect(nextZoom(from, dir)).toBe(want);
  });
  it("reads a stored value that is not a step as 1", () => {
    localStorage.setItem("tovrin-zoom", "1.3");
    expect(storedZoom()).toBe(1);
    localStorage.setItem("tovrin-zoom", "1.75");
    expect(storedZoom()).toBe(1.75);
    localStorage.removeItem("tovrin-zoom");
  });
});

describe("place names", () => {
  it("links the section names of notices", () => {
    expect(placeFromName("Household > Memory")).toEqual({ page: "household", household: "memory" });
    expect(placeFromName("Workshop > Memory files")).toEqual({ page: "workshop", workshop: "memory" });
    expect(placeFromName("Workshop > Nowhere")).toBeNull();
    const parts = splitPlaceNames("Decide later in Household > Memory or Workshop > Memory files.");
    expect(parts).toEqual([
      "Decide later in ",
      { label: "Household > Memory", target: { page: "household", household: "memory" } },
      " or ",
      { label: "Workshop > Memory files", target: { page: "workshop", workshop: "memory" } },
      ".",
    ]);
  });
});
