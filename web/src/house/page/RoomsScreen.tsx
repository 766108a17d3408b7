// Household > House once the house has rooms: the house in 3D with its stage
// bar, lock notices, the panel, placing, the wall tool and the window-wide keys.

import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState, type Dispatch, type RefObject, type SetStateAction } from "react";
import { useHousehold, type HouseholdContext } from "../../household/context";
import { confirmDialog } from "../../lib/notices";
import { useHouse, type HouseContext } from "../plan/context";
import type { HousePlan, HouseRoom } from "../plan/kinds";
import { unplaced_since_unlock } from "../plan/model";
import { start_over } from "../editor/pick";
import { raise_ms, reduce_motion } from "../scene/framing";
import type { Selection, WallToolProps } from "./HouseStage";
import type { Cutaway } from "../scene/views";
import { page_background } from "./LayoutPreview";
import { DescribeChangesBox, type BuilderNote } from "../builder/BuilderBox";
import { HouseToolbar, type AddChoice } from "./HouseToolbar";
import { HousePanel } from "./HousePanel";
import { add_room, add_stairs, add_vehicle, nudge, type Nudge } from "../editor/edit";
import { place_area, place_feature, turn_fence } from "../editor/yard";
import { IDLE, click as wall_click, drag as wall_drag, guides as wall_guides, hint as wall_hint, keep_picked, middle_line, type ToolState } from "../editor/wallTool";
import type { Outcome } from "../editor/ops";
import { useTalkTo } from "../../staff/commands";
import { navigateTo } from "../../lib/navigation";
import { notify } from "../../lib/notices";
import { useHouseKeys, type KeyState } from "../editor/roomsKeys";
import { LockNotice, StageBar, StageRow } from "./StageBars";

const HouseStage = lazy(() => import("./HouseStage").then((m) => ({ default: m.HouseStage })));
const ExportSheet = lazy(() => import("../export/ExportSheet"));

export interface StageSettings {
  cutaway: Cutaway;
  slice: number;
  spin: boolean;
  labels: { rooms: boolean; staff: boolean };
  floor: number;
  frozen: boolean;
  wallTool: boolean;
  expanded: boolean;
}

const STAGE_DEFAULTS: StageSettings = { cutaway: "dollhouse", slice: 0.55, spin: false, labels: { rooms: true, staff: true }, floor: -1, frozen: false, wallTool: false, expanded: false };

export interface Placing {
  thing: string;
  /** Places at a ground point, or automatically (null); answers a refusal text or null when placed. */
  place: (point: { x: number; y: number } | null) => string | null;
}

type SetStage = (patch: Partial<StageSettings>) => void;
type Point = { x: number; y: number };
type SetTool = Dispatch<SetStateAction<ToolState>>;

// The last move note goes after 6 s and when the pick changes.
function useMoveNote(selection: Selection | null) {
  const [moveNote, setMoveNote] = useState<{ text: string; at: number } | null>(null);
  const say = useCallback((text: string | null) => setMoveNote(text ? { text, at: Date.now() } : null), []);
  useEffect(() => {
    if (!moveNote) return;
    const t = setTimeout(() => setMoveNote(null), 6000);
    return () => clearTimeout(t);
  }, [moveNote]);
  useEffect(() => setMoveNote(null), [selection?.kind, selection?.id]);
  return { moveNote, setMoveNote, say };
}

// With the wall tool on, a room picked on the edit floor gets the keyboard line, again after each change.
function useToolLine(plan: HousePlan, selection: Selection | null, stage: StageSettings, editFloor: number, setTool: SetTool) {
  useEffect(() => {
    if (!(stage.frozen && stage.wallTool)) return;
    setTool((t) => {
      const kept = keep_picked(plan, editFloor, t);
      const room = selection?.kind === "room" ? plan.rooms.find((r) => r.id === selection.id && r.floor === editFloor) : undefined;
      const line = room ? middle_line(room) : null;
      const keepLine = kept.line && room && kept.line.roomId === room.id && plan.rooms.some((r) => r.id === kept.line!.roomId);
      const next = keepLine ? kept.line : line && typeof line !== "string" ? line : null;
      return next === kept.line && kept === t ? t : { ...kept, line: next };
    });
  }, [plan, selection, stage.frozen, stage.wallTool, editFloor]);
  useEffect(() => {
    if (!(stage.frozen && stage.wallTool)) setTool(IDLE);
  }, [stage.frozen, stage.wallTool]);
}

/** The page's own background behind the house, again when the look or the system's scheme changes. */
function usePageBackground(): string {
  const [background, setBackground] = useState(page_background);
  useEffect(() => {
    const watch = matchMedia?.("(prefers-color-scheme: dark)");
    const again = () => setTimeout(() => setBackground(page_background()), 0);
    watch?.addEventListener?.("change", again);
    const observer = new MutationObserver(again);
    observer.observe(document.documentElement, { attributes: true, attributeFilter: ["data-theme", "class", "style"] });
    return () => {
      watch?.removeEventListener?.("change", again);
      observer.disconnect();
    };
  }, []);
  return background;
}

// The raising bar lasts as long as the animation.
function useRaising(revealKey: number, floors: number): boolean {
  const [raising, setRaising] = useState(false);
  useEffect(() => {
    if (revealKey === 0 || reduce_motion()) return;
    setRaising(true);
    const t = setTimeout(() => setRaising(false), raise_ms(floors));
    return () => clearTimeout(t);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [revealKey]);
  return raising;
}

/** Placing a thing on the ground: a click places it, or Enter puts it on a free spot. */
function usePlacing(house: HouseContext, planRef: RefObject<HousePlan>, setSelection: (selection: Selection) => void) {
  const [placing, setPlacing] = useState<Placing | null>(null);
  const [placeNote, setPlaceNote] = useState<string | null>(null);
  const startPlacing = (thing: string, run: (p: HousePlan, point: Point | null) => Outcome, kind: Selection["kind"]) => {
    setPlaceNote(null);
    setPlacing({
      thing,
      place: (point) => {
        const r = run(planRef.current, point);
        if (!r.ok) return r.reason;
        house.set_house(r.house);
        if (r.id) setSelection({ kind, id: r.id });
        return null;
      },
    });
  };
  const onGround = useCallback(
    (point: Point | null) => {
      if (!placing) return;
      const refusal = placing.place(point);
      if (refusal) setPlaceNote(refusal);
      else {
        setPlacing(null);
        setPlaceNote(null);
      }
    },
    [placing],
  );
  return { placing, setPlacing, placeNote, startPlacing, onGround };
}

/** Locking the design, unlocking it, and the notice each leaves. */
function useLock(plan: HousePlan, house: HouseContext, household: HouseholdContext, set: SetStage, setPlacing: (placing: Placing | null) => void) {
  const [notice, setNotice] = useState<{ text: string; ok: boolean } | null>(null);
  const lock = () => {
    const names = unplaced_since_unlock(plan, household.agents);
    house.set_lock(true);
    set({ frozen: false, wallTool: false });
    setPlacing(null);
    setNotice(names.length ? { text: `Locked. Unplaced now: ${names.join(", ")}. Pick a room for each in the panel.`, ok: true } : null);
  };
  const unlock = () => {
    house.set_lock(false);
    setNotice({ text: "Unlocked, so you can change rooms. What you placed stays where it is, unless its room is removed.", ok: false });
  };
  const unplacedNow = plan.locked !== true ? unplaced_since_unlock(plan, household.agents) : [];
  return { notice, setNotice, lock, unlock, unplacedNow };
}

/** The line under the house: what placing or the frozen view expects next. */
function statusLine(o: { plan: HousePlan; stage: StageSettings; placing: Placing | null; placeNote: string | null; moveNote: string | null; tool: ToolState; editFloor: number; selection: Selection | null }): string | null {
  if (o.placing) return o.placeNote ?? `Click the ground where the ${o.placing.thing} goes, or press Enter to put it ${o.plan.frontDoor ? "near the front door" : "on a free spot"}. Esc cancels.`;
  if (!o.stage.frozen) return null;
  const toolOn = o.stage.frozen && o.stage.wallTool;
  return o.moveNote ?? (toolOn ? wall_hint(o.plan, o.editFloor, o.tool) : o.selection && ["room", "stair", "feature", "steps"].includes(o.selection.kind)
    ? "Arrow keys move what you picked one tile, or four with Shift. The Move arrows on the right do the same. Esc turns this off."
    : "Click a room, stairs or landscaping to pick it. Then the arrow keys move it one tile, or four with Shift. Esc turns this off.");
}

type ToolAct = (r: { state: ToolState; outcome?: Outcome; announce?: string }) => void;

/** Changes that keep the pick: an outcome applied, a nudge, a fence turned, a wall tool step. */
function usePickEdits(house: HouseContext, planRef: RefObject<HousePlan>, state: RefObject<KeyState>, say: (text: string | null) => void, setTool: SetTool) {
  const apply = useCallback((r: Outcome, options?: { merge?: boolean }): boolean => {
    if (!r.ok) return false;
    house.set_house(r.house, options);
    return true;
  }, [house]);
  const runNudge = useCallback((n: Nudge, merge = false) => {
    const sel = state.current.selection;
    if (!sel) return;
    const r = nudge(planRef.current, sel.kind === "steps" ? { kind: "feature", id: "front-steps" } : { kind: sel.kind, id: sel.id }, n);
    if (r.ok) house.set_house(r.house, { merge });
    say(r.message || null);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [house, say]);
  const turnFence = useCallback((id: string) => {
    const r = turn_fence(planRef.current, id);
    if (!apply(r) && !r.ok) say(r.reason);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [apply, say]);
  const toolAct: ToolAct = useCallback((r) => {
    setTool(r.state);
    if (r.outcome && apply(r.outcome)) say(r.announce ?? null);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [apply, say]);
  return { runNudge, turnFence, toolAct };
}

/** The wall tool's pointer and drag on the stage, while it is on. */
function useWallToolProps(o: { toolOn: boolean; editFloor: number; plan: HousePlan; tool: ToolState; planRef: RefObject<HousePlan>; toolAct: ToolAct; setTool: SetTool; clearNote: () => void }): WallToolProps | null {
  const { toolOn, editFloor, plan, tool, planRef, toolAct, setTool, clearNote } = o;
  const toolRef = useRef(tool);
  toolRef.current = tool;
  return useMemo(
    () =>
      toolOn
        ? {
            floor: editFloor,
            guides: wall_guides(plan, editFloor, tool),
            onPointer: (point, isClick, command) => {
              if (isClick && point) {
                clearNote();
                toolAct(wall_click(planRef.current, editFloor, toolRef.current, point, command === true));
              } else setTool((t) => (t.hover?.x === point?.x && t.hover?.y === point?.y && !t.drag ? t : { ...t, hover: point, drag: null, note: t.first ? t.note : null }));
            },
            onDrag: (from, to, command, done) => {
              clearNote();
              if (done) toolAct(wall_drag(planRef.current, editFloor, toolRef.current, from, to, command));
              else setTool((t) => ({ ...t, drag: { from, to, command }, note: null }));
            },
          }
        : null,
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [toolOn, editFloor, plan, tool, toolAct],
  );
}

interface RoomEditInputs {
  house: HouseContext;
  planRef: RefObject<HousePlan>;
  stage: StageSettings;
  editFloor: number;
  set: SetStage;
  setSelection: (selection: Selection | null) => void;
  setTool: SetTool;
  say: (text: string | null) => void;
  startPlacing: (thing: string, run: (p: HousePlan, point: Point | null) => Outcome, kind: Selection["kind"]) => void;
}

/** The toolbar's Add choices, a wall drawn from the panel, and Start Over. */
function useRoomEdits(h: RoomEditInputs) {
  const { house, planRef, stage, set, setSelection } = h;
  const onAdd = (choice: AddChoice) => {
    const p = planRef.current;
    const added = (r: Outcome, kind: Selection["kind"]) => {
      if (!r.ok) return notify(r.reason, { kind: "error" });
      house.set_house(r.house);
      if (r.id) setSelection({ kind, id: r.id });
    };
    if (choice.kind === "room") added(add_room(p, h.editFloor), "room");
    else if (choice.kind === "stairs") added(add_stairs(p, h.editFloor), "stair");
    else if (choice.kind === "vehicle") added(add_vehicle(p), "vehicle");
    else if (choice.kind === "floor") house.set_house({ ...p, floors: p.floors + 1 });
    else if (choice.kind === "area") {
      const area = choice.area;
      set({ floor: p.floors > 1 ? 0 : stage.floor });
      h.startPlacing(area, (plan, point) => place_area(plan, area, point), "room");
    } else {
      const feature = choice.feature;
      set({ floor: p.floors > 1 ? 0 : stage.floor });
      h.startPlacing(feature, (plan, point) => place_feature(plan, feature, point), "feature");
    }
  };
  const drawWall = (room: HouseRoom) => {
    if (planRef.current.locked === true) return;
    const line = middle_line(room);
    setSelection({ kind: "room", id: room.id });
    if (typeof line === "string") return h.say(line);
    set({ frozen: true, wallTool: true, floor: planRef.current.floors > 1 ? room.floor : stage.floor });
    h.setTool({ ...IDLE, line });
    // The arrow keys and Return now go to the keyboard line, not the button just pressed.
    if (document.activeElement instanceof HTMLElement) document.activeElement.blur();
  };
  const startOver = async () => {
    const yes = await confirmDialog({
      title: "Start over with a new house?",
      message: "This clears your rooms, floors, stairs, doors, windows and landscaping. Staff go back to Unplaced. Devices from your network scans are kept.",
      action: "Start over",
      destructive: true,
    });
    if (!yes) return;
    house.set_house((current) => (current ? start_over(current) : current));
    setSelection(null);
    set({ floor: -1 });
  };
  return { onAdd, drawWall, startOver };
}

export function RoomsScreen(props: { plan: HousePlan; revealKey: number; reveal: () => void; builderNote: BuilderNote | null }) {
  const { plan } = props;
  const house = useHouse();
  const household = useHousehold();
  const [stage, setStage] = useState<StageSettings>(STAGE_DEFAULTS);
  const [selection, setSelection] = useState<Selection | null>(null);
  const [fitKey, setFitKey] = useState(0);
  const [describing, setDescribing] = useState(props.builderNote !== null);
  const [exporting, setExporting] = useState(false);
  const [tool, setTool] = useState<ToolState>(IDLE);
  const locked = plan.locked === true;
  const set: SetStage = (patch) => setStage((s) => ({ ...s, ...patch }));
  const talkTo = useTalkTo();
  const editFloor = Math.max(0, stage.floor);
  const toolOn = stage.frozen && stage.wallTool;
  const planRef = useRef(plan);
  planRef.current = plan;
  const { moveNote, setMoveNote, say } = useMoveNote(selection);
  const { placing, setPlacing, placeNote, startPlacing, onGround } = usePlacing(house, planRef, setSelection);
  const state = useRef<KeyState>({ stage, placing, locked, selection, tool, editFloor });
  state.current = { stage, placing, locked, selection, tool, editFloor };
  const { runNudge, turnFence, toolAct } = usePickEdits(house, planRef, state, say, setTool);
  const { onAdd, drawWall, startOver } = useRoomEdits({ house, planRef, stage, editFloor, set, setSelection, setTool, say, startPlacing });
  const { notice, setNotice, lock, unlock, unplacedNow } = useLock(plan, house, household, set, setPlacing);
  useToolLine(plan, selection, stage, editFloor, setTool);
  const background = usePageBackground();
  const raising = useRaising(props.revealKey, plan.floors);
  const onGroundRef = useRef(onGround);
  onGroundRef.current = onGround;
  useHouseKeys({ state, planRef, onGroundRef, set, setPlacing, setTool, say, toolAct, runNudge, turnFence });
  const status = statusLine({ plan, stage, placing, placeNote, moveNote: moveNote?.text ?? null, tool, editFloor, selection });
  const wallTool = useWallToolProps({ toolOn, editFloor, plan, tool, planRef, toolAct, setTool, clearNote: () => setMoveNote(null) });

  return (
    <div className={`house-rooms${stage.expanded ? " house-expanded" : ""}`}>
      <HouseToolbar
        plan={plan}
        floor={stage.floor}
        onFloor={(floor) => set({ floor })}
        setHouse={(next) => house.set_house(next)}
        canUndo={house.canUndo}
        canRedo={house.canRedo}
        undo={house.undo}
        redo={house.redo}
        onAdd={onAdd}
        onLock={lock}
        onUnlock={unlock}
        onStartOver={() => void startOver()}
        onDescribeChanges={() => setDescribing((d) => !d)}
        describing={describing}
      />
      {describing ? <DescribeChangesBox initialNote={props.builderNote} /> : null}
      {notice ? <LockNotice notice={notice} unplacedNow={unplacedNow} close={() => setNotice(null)} /> : null}
      <StageBar stage={stage} set={set} exportClip={() => setExporting(true)} />
      {exporting ? (
        <Suspense fallback={null}>
          <ExportSheet plan={plan} cutaway={stage.cutaway} slice={stage.slice} floor={stage.floor} onClose={() => setExporting(false)} />
        </Suspense>
      ) : null}
      <div className="house-editor">
      <div className="house-stage-box">
        <Suspense fallback={<p className="part-loading" role="status" aria-busy="true" data-loading="">Loading the 3D view…</p>}>
          <HouseStage
            plan={plan}
            staff={household.agents}
            selection={selection}
            onSelect={setSelection}
            cutaway={stage.cutaway}
            slice={stage.slice}
            floor={stage.floor}
            spin={stage.spin}
            labels={stage.labels}
            background={background}
            fitKey={fitKey}
            frozen={stage.frozen}
            revealKey={props.revealKey}
            onGround={placing ? onGround : null}
            wallTool={wallTool}
          />
        </Suspense>
        {raising ? (
          <div className="house-raising" role="status">
            Raising the walls…
          </div>
        ) : null}
      </div>
      <HousePanel
        plan={plan}
        editFloor={editFloor}
        selection={selection?.kind === "steps" ? { kind: "feature", id: "front-steps" } : selection}
        onSelect={setSelection}
        staff={household.agents}
        note={moveNote?.text ?? null}
        onNudge={(n) => runNudge(n)}
        onTurnFence={turnFence}
        setHouse={(next) => house.set_house(next)}
        say={(text) => say(text)}
        onDrawWall={drawWall}
        onTalk={talkTo}
        onScanDevices={() => navigateTo({ page: "household", household: "devices" })}
      />
      </div>
      <StageRow stage={stage} set={set} locked={locked} status={status} placing={placing !== null} cancelPlacing={() => setPlacing(null)} refit={() => setFitKey((k) => k + 1)} />
      <p className="house-hint">Drag to turn, scroll to zoom, right-drag to move.</p>
    </div>
  );
}
