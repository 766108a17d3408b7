import { describe, expect, it } from "vitest";
import { fixture } from "./test-plan";
import { IDLE, classify, click, drag, guides, hint, line_key, middle_line, DRAWN, OPENED, CLOSED } from "./wallTool";
import { INSIDE_ROOM } from "./walls";

// A 6 by 4 den beside a 3 by 4 office, sharing the wall x = 8.
const plan = () => fixture([["den", "office", 2, 2, 6, 4], ["study", "office", 8, 2, 3, 4], ["lawn", "lawn", 2, 6, 9, 3]]);

describe("the walls tool's pointer", () => {
  it.each([
    [{ x: 4.1, y: 2.05 }, "point"],
    [{ x: 8.1, y: 3.5 }, "piece"],
    [{ x: 4.2, y: 3.5 }, "line"],
    [{ x: 4.5, y: 3.5 }, null],
    [{ x: 12.6, y: 3.5 }, null],
  ])("%j is a %s", (p, kind) => {
    expect(classify(plan(), 0, p)?.kind ?? null).toBe(kind);
  });

  it("two clicks draw a wall part of the way; the rest of the line stays open", () => {
    const p = plan();
    const first = click(p, 0, IDLE, { x: 4, y: 2 }, false);
    expect(first.state.first).toEqual({ x: 4, y: 2 });
    expect(hint(p, 0, { ...first.state, hover: { x: 4, y: 4.2 } })).toBe("Click where the wall ends. Esc cancels this wall.");
    const second = click(p, 0, first.state, { x: 4.1, y: 3.9 }, false);
    expect(second.announce).toBe(DRAWN);
    expect(second.outcome?.ok && second.outcome.house.openWalls).toEqual([{ floor: 0, dir: "v", x: 4, y: 4, len: 2 }]);
    // A first point on the room's edge, going outward, is no wall.
    const edge = click(p, 0, IDLE, { x: 2, y: 3 }, false);
    expect(click(p, 0, edge.state, { x: 0, y: 3 }, false).state.note).toBe(INSIDE_ROOM);
  });

  it("Control-click opens a piece, a click on the gap closes it, a plain click picks it", () => {
    const p = plan();
    const opened = click(p, 0, IDLE, { x: 8, y: 3.5 }, true);
    expect(opened.announce).toBe(OPENED);
    if (!opened.outcome?.ok) throw new Error("not opened");
    expect(opened.outcome.house.openWalls).toEqual([{ floor: 0, dir: "v", x: 8, y: 3, len: 1 }]);
    expect(click(opened.outcome.house, 0, IDLE, { x: 8, y: 3.5 }, false).announce).toBe(CLOSED);
    expect(click(p, 0, IDLE, { x: 8, y: 3.5 }, false).state.picked).toEqual({ floor: 0, dir: "v", x: 8, y: 3, len: 1 });
  });

  // A drag in progress shows what its release would do: the same refusal in the hint, the same part in the guides.
  const IDLE_HINT = "Click a point on the grid to start a wall, then click where it ends. Click a wall to pick it. Esc turns this off.";
  const opened = () => fixture([["den", "office", 2, 2, 6, 4], ["study", "office", 8, 2, 3, 4]], { openWalls: [{ floor: 0, dir: "v", x: 8, y: 2, len: 4 }] });
  it.each([
    ["plain along a closed wall", plan, { x: 8, y: 2.5 }, { x: 8, y: 4.5 }, false, "That wall is between two rooms already. Hold Ctrl and drag along it to open it.", [], null],
    ["Control along it", plan, { x: 8, y: 2.2 }, { x: 8.1, y: 4.8 }, true, IDLE_HINT, [{ kind: "bar", x0: 8, y0: 2, x1: 8, y1: 5, gold: true, outline: false }], OPENED],
    ["Control from its corner", plan, { x: 8, y: 2 }, { x: 8, y: 4 }, true, IDLE_HINT, [{ kind: "bar", x0: 8, y0: 2, x1: 8, y1: 4, gold: true, outline: false }], OPENED],
    ["Control across it", plan, { x: 8, y: 2.5 }, { x: 10, y: 2.7 }, true, "Drag along the wall to open it.", [], null],
    ["Control from inside a room", plan, { x: 4.5, y: 3.5 }, { x: 4.5, y: 5 }, true, "Hold Ctrl and drag along a wall between two rooms to open it.", [], null],
    ["Control along a line inside a room", plan, { x: 5, y: 2.5 }, { x: 5, y: 5 }, true, "Hold Ctrl and drag along a wall between two rooms to open it.", [], null],
    ["Control along an open wall", opened, { x: 8, y: 2.5 }, { x: 8, y: 4.5 }, true, "That wall is already open.", [{ kind: "bar", x0: 8, y0: 2, x1: 8, y1: 5, gold: false, outline: true }], null],
    ["plain along a gap", opened, { x: 8, y: 2.5 }, { x: 8, y: 3.7 }, false, IDLE_HINT, [{ kind: "bar", x0: 8, y0: 2, x1: 8, y1: 4, gold: true, outline: false }], CLOSED],
    ["plain from inside a room", plan, { x: 4.5, y: 3.5 }, { x: 4.5, y: 5 }, false, "Start on a line inside a room, then drag along it to draw a wall.", [], null],
    ["plain from a point", plan, { x: 5, y: 2 }, { x: 5.2, y: 5.9 }, false, IDLE_HINT, [{ kind: "dot", x: 5, y: 2 }, { kind: "bar", x0: 5, y0: 2, x1: 5, y1: 6, gold: true, outline: false }, { kind: "label", x: 5, y: 6, text: "4 tiles" }], DRAWN],
    ["plain from the edge outward", plan, { x: 2, y: 3 }, { x: 0, y: 3 }, false, INSIDE_ROOM, [{ kind: "dot", x: 2, y: 3 }, { kind: "bar", x0: 2, y0: 3, x1: 0, y1: 3, gold: false, outline: true }, { kind: "label", x: 0, y: 3, text: "2 tiles" }], null],
  ])("a drag %s: its preview and its release agree", (_, make, from, to, command, said, marks, announce) => {
    const p = make();
    const during = { ...IDLE, drag: { from, to, command } };
    expect([hint(p, 0, during), guides(p, 0, during)]).toEqual([said, marks]);
    const done = drag(p, 0, during, from, to, command);
    expect([done.announce ?? null, done.state.note ?? null, done.state.drag]).toEqual([announce, announce ? null : said, null]);
  });

  it("a Control-drag opens the part from the press to the release; a click ends a drag in progress", () => {
    const p = plan();
    const open = drag(p, 0, IDLE, { x: 8, y: 2.2 }, { x: 8.1, y: 4.8 }, true);
    expect(open.outcome?.ok && open.outcome.house.openWalls).toEqual([{ floor: 0, dir: "v", x: 8, y: 2, len: 3 }]);
    const held = { ...IDLE, drag: { from: { x: 8, y: 2.5 }, to: { x: 8, y: 4.5 }, command: true } };
    expect(click(p, 0, held, { x: 8, y: 3.5 }, false).state.drag).toBeNull();
  });
});

describe("the keyboard line", () => {
  it("starts through the middle, moves across, turns along, and draws on Return", () => {
    const p = plan();
    const den = p.rooms[0];
    const line = middle_line(den);
    expect(line).toEqual({ roomId: "den", dir: "v", at: 5 });
    const s = { ...IDLE, line: line as Exclude<typeof line, string> };
    expect(line_key(p, s, "ArrowRight", true)?.state.line).toEqual({ roomId: "den", dir: "v", at: 7 });
    expect(line_key(p, { ...s, line: { roomId: "den", dir: "v", at: 7 } }, "ArrowRight", false)?.state.note).toBe("The wall is as far as it can go in that room.");
    expect(line_key(p, s, "ArrowUp", false)?.state.line).toEqual({ roomId: "den", dir: "h", at: 4 });
    const drawn = line_key(p, s, "Enter", false);
    expect(drawn?.outcome?.ok && drawn.outcome.house.rooms.map((r) => [r.id, r.w])).toEqual([["den", 3], ["den-2", 3], ["study", 3], ["lawn", 9]]);
    expect(middle_line({ ...den, w: 1, h: 1 })).toBe("This room is too small for a wall.");
    expect(middle_line(p.rooms[2])).toBe("Walls go inside rooms, not across the yard.");
  });
});
