// The rooms screen's window-wide keys: Esc steps back, the wall tool's keys,
// Alt and the arrow keys nudge what is picked, and E, W and R.

import { useEffect, type RefObject } from "react";
import { dialogOpen } from "../../lib/undo";
import type { HousePlan } from "../plan/kinds";
import type { Selection } from "../page/HouseStage";
import { key_nudge, type Nudge } from "./edit";
import { open_wall, close_wall, piece_state } from "./walls";
import { CLOSED, OPENED, line_key, type ToolState } from "./wallTool";
import type { Outcome } from "./ops";
import type { Placing, StageSettings } from "../page/RoomsScreen";

/** What the keys read, kept current each render. */
export interface KeyState {
  stage: StageSettings;
  placing: Placing | null;
  locked: boolean;
  selection: Selection | null;
  tool: ToolState;
  editFloor: number;
}

export interface KeyActions {
  state: RefObject<KeyState>;
  planRef: RefObject<HousePlan>;
  onGroundRef: RefObject<(point: { x: number; y: number } | null) => void>;
  set: (patch: Partial<StageSettings>) => void;
  setPlacing: (placing: Placing | null) => void;
  setTool: (change: (tool: ToolState) => ToolState) => void;
  say: (text: string | null) => void;
  toolAct: (r: { state: ToolState; outcome?: Outcome; announce?: string }) => void;
  runNudge: (n: Nudge, merge?: boolean) => void;
  turnFence: (id: string) => void;
}

const TYPING_ROLES = new Set(["slider", "listbox", "tree", "tablist", "radiogroup", "menu", "menubar", "option", "menuitem"]);

function keyGoesToField(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable || target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement) return true;
  if (target instanceof HTMLInputElement) return !["checkbox", "radio", "button", "submit", "reset"].includes(target.type) || target.type === "range";
  for (let el: HTMLElement | null = target; el; el = el.parentElement) if (TYPING_ROLES.has(el.getAttribute("role") ?? "")) return true;
  return false;
}

/** Esc leaves the innermost thing going on: placing, a wall begun, the wall tool, the freeze, the expanded view. */
function escapeKey(e: KeyboardEvent, s: KeyState, k: KeyActions): void {
  if (s.placing) k.setPlacing(null);
  else if (s.stage.wallTool && (s.tool.first || s.tool.picked)) k.setTool((t) => ({ ...t, first: null, picked: null, note: null }));
  else if (s.stage.wallTool) k.set({ wallTool: false });
  else if (s.stage.frozen) k.set({ frozen: false });
  else if (s.stage.expanded) k.set({ expanded: false });
  else return;
  e.preventDefault();
}

/** The wall keys, first while the wall tool is on: opening, closing and the keyboard line. Answers whether one was used. */
function wallKey(e: KeyboardEvent, s: KeyState, k: KeyActions): boolean {
  if (e.altKey || !(s.stage.frozen && s.stage.wallTool)) return false;
  const plan = k.planRef.current;
  if (s.tool.picked && (e.key === "Delete" || e.key === "Backspace")) {
    e.preventDefault();
    const r = open_wall(plan, s.tool.picked);
    if (!r.ok) k.say(r.reason);
    else k.toolAct({ state: { ...s.tool, picked: null, note: null }, outcome: r, announce: OPENED });
    return true;
  }
  if (e.key === "Enter" && s.tool.picked && !s.tool.line && !e.shiftKey && piece_state(plan, s.tool.picked) !== "none") {
    e.preventDefault();
    const r = close_wall(plan, s.tool.picked);
    if (!r.ok) k.say(r.reason);
    else k.toolAct({ state: { ...s.tool, picked: null, note: null }, outcome: r, announce: CLOSED });
    return true;
  }
  if (s.tool.line && !(e.key === "Enter" && e.target instanceof HTMLButtonElement)) {
    const r = line_key(plan, s.tool, e.key, e.shiftKey);
    if (r) {
      e.preventDefault();
      k.toolAct(r);
      return true;
    }
  }
  return false;
}

/** Alt with the arrow keys nudges what is picked while the view is frozen. */
function altKey(e: KeyboardEvent, s: KeyState, k: KeyActions): void {
  const n = s.stage.frozen && s.selection ? key_nudge(e) : null;
  if (n && (n.dw || n.dh)) {
    e.preventDefault();
    k.runNudge(n, e.repeat);
  }
}

/** Enter places, E freezes, W turns the wall tool, R turns a fence, and the arrow keys move what is picked. */
function stageKey(e: KeyboardEvent, s: KeyState, k: KeyActions): void {
  if (e.key === "Enter" && s.placing && !(e.target instanceof HTMLButtonElement)) {
    e.preventDefault();
    k.onGroundRef.current(null);
  } else if ((e.key === "e" || e.key === "E") && !s.locked) {
    e.preventDefault();
    k.set({ frozen: !s.stage.frozen, wallTool: false });
  } else if ((e.key === "w" || e.key === "W") && s.stage.frozen) {
    e.preventDefault();
    k.set({ wallTool: !s.stage.wallTool });
  } else if ((e.key === "r" || e.key === "R") && s.stage.frozen && s.selection?.kind === "feature") {
    e.preventDefault();
    k.turnFence(s.selection.id);
  } else if (s.stage.frozen && s.selection && ["room", "stair", "feature", "steps"].includes(s.selection.kind)) {
    const n = key_nudge(e);
    if (!n) return;
    e.preventDefault();
    k.runNudge(n, e.repeat);
  }
}

/** Listens for the keys while the rooms screen shows, with the actions it was first given. */
export function useHouseKeys(actions: KeyActions): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || dialogOpen() || e.ctrlKey || e.metaKey) return;
      const s = actions.state.current;
      if (e.key === "Escape" && !e.altKey) return escapeKey(e, s, actions);
      if (keyGoesToField(e.target)) return;
      if (wallKey(e, s, actions)) return;
      if (e.altKey) return altKey(e, s, actions);
      stageKey(e, s, actions);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}
