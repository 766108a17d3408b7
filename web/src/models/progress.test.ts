import { addSample, percentOf, speedOf, timeLeftText, type Sample } from "./progress";

describe("download samples", () => {
  it("keeps a sample per change or per second, clears on a fall and drops old ones", () => {
    const store = new Map<string, Sample[]>();
    const add = (bytes: number, t: number) => addSample("k", bytes, t, store).map((s) => [s.t, s.bytes]);
    expect(add(0, 0)).toEqual([[0, 0]]);
    expect(add(0, 500)).toEqual([[0, 0]]);
    expect(add(0, 1600)).toEqual([[0, 0], [1600, 0]]);
    expect(add(100, 1700)).toEqual([[0, 0], [1600, 0], [1700, 100]]);
    // Bytes went down: a new download of the same key starts over.
    expect(add(50, 1800)).toEqual([[1800, 50]]);
    add(60, 2000);
    add(70, 20_000);
    // Samples older than 30 seconds go while more than two remain.
    expect(add(80, 31_900)).toEqual([[2000, 60], [20_000, 70], [31_900, 80]]);
    expect(add(90, 32_001)).toEqual([[20_000, 70], [31_900, 80], [32_001, 90]]);
  });

  it.each<[Sample[], number | null]>([
    [[], null],
    [[{ t: 0, bytes: 0 }], null],
    [[{ t: 0, bytes: 0 }, { t: 1999, bytes: 5000 }], null],
    [[{ t: 0, bytes: 10 }, { t: 4000, bytes: 10 }], null],
    [[{ t: 0, bytes: 0 }, { t: 1000, bytes: 1 }, { t: 4000, bytes: 8000 }], 2000],
  ])("speed of %j is %j", (list, want) => {
    expect(speedOf(list)).toBe(want);
  });
});

describe("time left and percent", () => {
  it.each<[number, number | null, string]>([
    [1000, null, "Estimating…"],
    [0, 100, "Estimating…"],
    [5900, 100, "less than 1 min left"],
    [6000, 100, "about 1 min left"],
    [6001, 100, "about 2 min left"],
    [59 * 60 * 100, 100, "about 59 min left"],
    [60 * 60 * 100, 100, "about 1 h left"],
    [125 * 60 * 100, 100, "about 2 h 5 min left"],
  ])("%d bytes to come at %j per second: %s", (remaining, speed, want) => {
    expect(timeLeftText(remaining, speed)).toBe(want);
  });

  it.each([
    [0, 0, 0],
    [5, 0, 0],
    [1, 3, 33],
    [2, 3, 66],
    [5, 4, 100],
  ])("%d of %d is %d%%", (done, total, want) => {
    expect(percentOf(done, total)).toBe(want);
  });
});
