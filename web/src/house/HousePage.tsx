// Household > House: the ways to start, the steps, and the house in 3D with
// its stage bar, lock notices and the window-wide keys.

import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { PageHeader } from "../lib/frame";
import { useHousehold } from "../household/context";
import { useNavigation } from "../lib/context";
import { confirmDialog } from "../lib/notices";
import { dialogOpen, setPageUndo } from "../lib/undo";
import { useHouse } from "./context";
import type { HousePlan } from "./kinds";
import { starting_layouts, type StartingLayout } from "./layouts";
import { unplaced_since_unlock } from "./model";
import { pick_layout, start_over } from "./pick";
import { house_next_step } from "./steps";
import { raise_ms, reduce_motion } from "./framing";
import type { Selection, WallToolProps } from "./HouseStage";
import type { Cutaway } from "./views";
import { LayoutPreview, page_background } from "./LayoutPreview";
import { BuilderBox, DescribeChangesBox, type BuilderNote } from "./builder/BuilderBox";
import { ScanImport } from "./builder/ScanImport";
import { adopt_scan } from "./builder/scan";
import { migrate_house } from "./migrate";
import { HouseToolbar, UNDO_TIP, type AddChoice } from "./HouseToolbar";
import { HousePanel } from "./HousePanel";
import { add_room, add_stairs, add_vehicle, key_nudge, nudge, type Nudge } from "./edit";
import { place_area, place_feature, turn_fence } from "./yard";
import { open_wall, close_wall, piece_state } from "./walls";
import { IDLE, OPENED, CLOSED, click as wall_click, drag as wall_drag, guides as wall_guides, hint as wall_hint, keep_picked, line_key, middle_line, type ToolState } from "./wallTool";
import type { Outcome } from "./ops";
import { useTalkTo } from "../staff/commands";
import { navigateTo } from "../lib/navigation";
import { notify } from "../lib/notices";
import type { HouseRoom } from "./kinds";
import "./house.css";
import { plural } from "../lib/helpers";

const HouseStage = lazy(() => import("./HouseStage").then((m) => ({ default: m.HouseStage })));
const ExportSheet = lazy(() => import("./ExportSheet"));

const STEPS_KEY = "house-steps";
type Way = "layout" | "photo" | "scan" | "words";

const CARDS: { way: Way; title: string; text: string; off?: boolean }[] = [
  { way: "layout", title: "Start from a layout", text: "A typical layout for your kind of home. Reshape it room by room." },
  { way: "photo", title: "From a photo or floor plan", text: "Hand Tovrin a floor plan, a listing photo or a sketch and it lays out the rooms for you.", off: true },
  { way: "scan", title: "From a room scan", text: "Import a scan from a room-scanning app on your iPhone or iPad." },
  { way: "words", title: "In your own words", text: "Tovrin draws a first pass from what you say." },
];

const NEXT_TEXT: Record<Way, string> = {
  layout: "Next: pick a layout, below.",
  photo: "Next: add a floor plan or photos, below.",
  scan: "Next: open your room scan, below.",
  words: "Next: describe your home, below.",
};

const SECTION_TITLES: Record<Way, string> = {
  layout: "Pick a layout",
  photo: "From a photo or floor plan",
  scan: "From a room scan",
  words: "In your own words",
};


function CardArt(props: { way: Way }) {
  const common = { fill: "none", stroke: "currentColor", strokeWidth: 2, strokeLinejoin: "round" as const };
  return (
    <svg className="house-card-art" viewBox="0 0 48 36" aria-hidden="true">
      {props.way === "layout" ? <path {...common} d="M6 18 L24 5 L42 18 M10 15 V32 H38 V15 M20 32 V23 H28 V32" /> : null}
      {props.way === "photo" ? <path {...common} d="M5 8 H43 V30 H5 Z M9 26 L19 16 L27 23 L32 19 L39 26 M33 13 h2" /> : null}
      {props.way === "scan" ? <path {...common} d="M5 12 V5 H12 M36 5 H43 V12 M43 24 V31 H36 M12 31 H5 V24 M14 26 V14 L24 9 L34 14 V26 Z" /> : null}
      {props.way === "words" ? <path {...common} d="M6 7 H42 V25 H20 L12 31 V25 H6 Z M12 13 H36 M12 19 H28" /> : null}
    </svg>
  );
}

export function StepsList(props: { plan: HousePlan | null }) {
  const household = useHousehold();
  const house = useHouse();
  const nav = useNavigation();
  const step = house_next_step(props.plan, household.agents);
  const dismissed = Array.isArray(household.profile?.dismissed) && (household.profile!.dismissed as unknown[]).includes(STEPS_KEY);
  if (dismissed || step.next === null) return null;
  const order = ["build", "lock", "devices", "staff"] as const;
  const at = order.indexOf(step.next);
  const unlockedWithRooms = step.rooms > 0 && !step.locked;
  const rows = [
    { id: "build", title: "Draw it", status: step.rooms === 0 ? "a layout, a room scan or a description" : plural(step.rooms, "room", "rooms") },
    { id: "lock", title: "Lock the design", status: step.locked ? "locked" : step.rooms === 0 ? "once the rooms are drawn" : "Lock the design to place devices. Unlock it later to change rooms." },
    {
      id: "devices",
      title: "Place the devices",
      status: unlockedWithRooms ? "Lock the design first to place devices." : step.devices.total === 0 ? "scan your network first" : `${step.devices.placed} of ${step.devices.total} in a room`,
    },
    {
      id: "staff",
      title: "Place your staff",
      status: unlockedWithRooms ? "Lock the design first to place staff." : step.staff.total === 0 ? "no staff yet" : `${step.staff.placed} of ${step.staff.total} in a room`,
    },
  ];
  const hide = () => {
    const profile = household.profile ?? {};
    const list = Array.isArray(profile.dismissed) ? (profile.dismissed as string[]) : [];
    void household.saveProfile({ ...profile, dismissed: [...list, STEPS_KEY] }).catch((e: unknown) => console.error(e));
  };
  return (
    <section className="house-steps" aria-label="Steps">
      <ol>
        {rows.map((r, i) => (
          <li key={r.id} data-step={r.id} data-state={i < at ? "done" : i === at ? "now" : "later"} aria-current={i === at ? "step" : undefined}>
            <span className="house-step-title">{r.title}</span>
            <span className="house-step-status">{r.status}</span>
            {i === at && r.id === "lock" ? (
              <button type="button" className="button" onClick={() => house.set_lock(true)}>
                Lock Design
              </button>
            ) : null}
            {i === at && (r.id === "devices" || r.id === "staff") ? (
              <button type="button" className="link-button" onClick={() => nav.setHouseholdSection(r.id)}>
                {"Open "}
                {r.id === "devices" ? "Devices" : "Staff"}
              </button>
            ) : null}
          </li>
        ))}
      </ol>
      <button type="button" className="link-button house-steps-hide" onClick={hide}>
        Hide these steps
      </button>
    </section>
  );
}

function LayoutCard(props: { layout: StartingLayout; pick: () => void; focusRef?: (el: HTMLButtonElement | null) => void }) {
  return (
    <button type="button" ref={props.focusRef} className="card layout-card house-layout-card" data-layout={props.layout.style} onClick={props.pick}>
      <LayoutPreview plan={props.layout.plan} />
      <span className="layout-card-title">{props.layout.title}</span>
      <span className="layout-card-text">{props.layout.text}</span>
    </button>
  );
}

function StartScreen(props: { plan: HousePlan | null; reveal: () => void; onNote: (note: BuilderNote) => void }) {
  const house = useHouse();
  const [way, setWay] = useState<Way | null>(null);
  const [hidden, setHidden] = useState(false);
  const section = useRef<HTMLElement | null>(null);
  const first = useRef<HTMLElement | null>(null);
  const [layouts] = useState(starting_layouts);

  const choose = (w: Way) => {
    setWay(w);
    requestAnimationFrame(() => {
      section.current?.scrollIntoView({ behavior: reduce_motion() ? "auto" : "smooth", block: "start" });
      (first.current ?? section.current?.querySelector<HTMLElement>("button, input, textarea, select"))?.focus({ preventScroll: true });
    });
  };
  useEffect(() => {
    const el = section.current;
    if (!el || typeof IntersectionObserver === "undefined") return;
    const watch = new IntersectionObserver((entries) => setHidden(entries[0] ? entries[0].intersectionRatio < 0.15 : false), { threshold: [0, 0.15, 0.5, 1] });
    watch.observe(el);
    return () => watch.disconnect();
  }, [way]);

  const pick = (l: StartingLayout) => {
    house.set_house(pick_layout(props.plan, l));
    props.reveal();
  };

  return (
    <>
      <p className="house-lead">Pick a way to start. You can change it all later.</p>
      {house.canUndo ? (
        <div className="button-row house-lead">
          <button type="button" className="button" title={UNDO_TIP} onClick={house.undo}>
            Undo
          </button>
        </div>
      ) : null}
      <div className="house-start-cards">
        {CARDS.map((c) => (
          <button
            key={c.way}
            type="button"
            className="card house-start-card"
            data-way={c.way}
            aria-disabled={c.off || undefined}
            aria-label={c.off ? `${c.title}, coming soon` : undefined}
            aria-pressed={way === c.way}
            onClick={() => !c.off && choose(c.way)}
          >
            <CardArt way={c.way} />
            <span className="house-card-title">{c.title}</span>
            <span className="house-card-text">{c.off ? "Coming soon" : c.text}</span>
          </button>
        ))}
      </div>
      {way ? (
        <section ref={section} className="section house-way" data-section={way} aria-labelledby="house-way-title" tabIndex={-1}>
          <h2 className="section-title" id="house-way-title">
            {SECTION_TITLES[way]}
          </h2>
          {way === "layout" ? (
            <div className="house-layouts">
              {layouts.map((l, i) => (
                <LayoutCard key={l.style} layout={l} pick={() => pick(l)} focusRef={i === 0 ? (el) => (first.current = el) : undefined} />
              ))}
            </div>
          ) : way === "words" ? (
            <BuilderBox onNote={props.onNote} />
          ) : way === "scan" ? (
            <ScanImport name={props.plan?.name} onUse={(plan) => house.set_house((current) => migrate_house(adopt_scan(current, plan)))} />
          ) : (
            <p className="section-note">This way of starting comes in a later version of this page.</p>
          )}
        </section>
      ) : null}
      {way && hidden ? (
        <div className="house-next-bar" role="status">
          <span>{NEXT_TEXT[way]}</span>
          <button type="button" className="button" onClick={() => choose(way)}>
            Show Me
          </button>
        </div>
      ) : null}
    </>
  );
}

interface StageSettings {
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

const TYPING_ROLES = new Set(["slider", "listbox", "tree", "tablist", "radiogroup", "menu", "menubar", "option", "menuitem"]);

function keyGoesToField(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable || target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement) return true;
  if (target instanceof HTMLInputElement) return !["checkbox", "radio", "button", "submit", "reset"].includes(target.type) || target.type === "range";
  for (let el: HTMLElement | null = target; el; el = el.parentElement) if (TYPING_ROLES.has(el.getAttribute("role") ?? "")) return true;
  return false;
}

function RoomsScreen(props: { plan: HousePlan; revealKey: number; reveal: () => void; builderNote: BuilderNote | null }) {
  const { plan } = props;
  const house = useHouse();
  const household = useHousehold();
  const [stage, setStage] = useState<StageSettings>(STAGE_DEFAULTS);
  const [selection, setSelection] = useState<Selection | null>(null);
  const [notice, setNotice] = useState<{ text: string; ok: boolean } | null>(null);
  const [placing, setPlacing] = useState<Placing | null>(null);
  const [placeNote, setPlaceNote] = useState<string | null>(null);
  const [raising, setRaising] = useState(false);
  const [fitKey, setFitKey] = useState(0);
  const [background, setBackground] = useState(page_background);
  const [describing, setDescribing] = useState(props.builderNote !== null);
  const locked = plan.locked === true;
  const set = (patch: Partial<StageSettings>) => setStage((s) => ({ ...s, ...patch }));
  const talkTo = useTalkTo();
  const editFloor = Math.max(0, stage.floor);
  const [moveNote, setMoveNote] = useState<{ text: string; at: number } | null>(null);
  const [tool, setTool] = useState<ToolState>(IDLE);
  const planRef = useRef(plan);
  planRef.current = plan;
  const say = useCallback((text: string | null) => setMoveNote(text ? { text, at: Date.now() } : null), []);
  // The last move note goes after 6 s and when the pick changes.
  useEffect(() => {
    if (!moveNote) return;
    const t = setTimeout(() => setMoveNote(null), 6000);
    return () => clearTimeout(t);
  }, [moveNote]);
  useEffect(() => setMoveNote(null), [selection?.kind, selection?.id]);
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
  }, [apply, say]);
  const startPlacing = (thing: string, run: (p: HousePlan, point: { x: number; y: number } | null) => Outcome, kind: Selection["kind"]) => {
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
  const onAdd = (choice: AddChoice) => {
    const p = planRef.current;
    const added = (r: Outcome, kind: Selection["kind"]) => {
      if (!r.ok) return notify(r.reason, { kind: "error" });
      house.set_house(r.house);
      if (r.id) setSelection({ kind, id: r.id });
    };
    if (choice.kind === "room") added(add_room(p, editFloor), "room");
    else if (choice.kind === "stairs") added(add_stairs(p, editFloor), "stair");
    else if (choice.kind === "vehicle") added(add_vehicle(p), "vehicle");
    else if (choice.kind === "floor") house.set_house({ ...p, floors: p.floors + 1 });
    else if (choice.kind === "area") {
      const area = choice.area;
      set({ floor: p.floors > 1 ? 0 : stage.floor });
      startPlacing(area, (plan, point) => place_area(plan, area, point), "room");
    } else {
      const feature = choice.feature;
      set({ floor: p.floors > 1 ? 0 : stage.floor });
      startPlacing(feature, (plan, point) => place_feature(plan, feature, point), "feature");
    }
  };
  const drawWall = (room: HouseRoom) => {
    if (planRef.current.locked === true) return;
    const line = middle_line(room);
    setSelection({ kind: "room", id: room.id });
    if (typeof line === "string") return say(line);
    set({ frozen: true, wallTool: true, floor: planRef.current.floors > 1 ? room.floor : stage.floor });
    setTool({ ...IDLE, line });
    // The arrow keys and Return now go to the keyboard line, not the button just pressed.
    if (document.activeElement instanceof HTMLElement) document.activeElement.blur();
  };
  // With the wall tool on, a room picked on the edit floor gets the keyboard line, again after each change.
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
  const toolAct = useCallback((r: { state: ToolState; outcome?: Outcome; announce?: string }) => {
    setTool(r.state);
    if (r.outcome && apply(r.outcome)) say(r.announce ?? null);
  }, [apply, say]);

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

  // The raising bar lasts as long as the animation.
  useEffect(() => {
    if (props.revealKey === 0 || reduce_motion()) return;
    setRaising(true);
    const t = setTimeout(() => setRaising(false), raise_ms(plan.floors));
    return () => clearTimeout(t);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.revealKey]);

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
  const unplacedNow = !locked ? unplaced_since_unlock(plan, household.agents) : [];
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

  const onGround = useCallback(
    (point: { x: number; y: number } | null) => {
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

  // The window-wide keys.
  const state = useRef({ stage, placing, locked, selection, tool, editFloor });
  state.current = { stage, placing, locked, selection, tool, editFloor };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || dialogOpen() || e.ctrlKey || e.metaKey) return;
      const s = state.current;
      if (e.key === "Escape" && !e.altKey) {
        if (s.placing) setPlacing(null);
        else if (s.stage.wallTool && (s.tool.first || s.tool.picked)) setTool((t) => ({ ...t, first: null, picked: null, note: null }));
        else if (s.stage.wallTool) set({ wallTool: false });
        else if (s.stage.frozen) set({ frozen: false });
        else if (s.stage.expanded) set({ expanded: false });
        else return;
        e.preventDefault();
        return;
      }
      if (keyGoesToField(e.target)) return;
      const plan = planRef.current;
      const toolOn = s.stage.frozen && s.stage.wallTool;
      // The wall keys first.
      if (!e.altKey && s.tool.picked && toolOn && (e.key === "Delete" || e.key === "Backspace")) {
        e.preventDefault();
        const r = open_wall(plan, s.tool.picked);
        if (!r.ok) say(r.reason);
        else toolAct({ state: { ...s.tool, picked: null, note: null }, outcome: r, announce: OPENED });
        return;
      }
      if (!e.altKey && e.key === "Enter" && toolOn && s.tool.picked && !s.tool.line && !e.shiftKey && piece_state(plan, s.tool.picked) !== "none") {
        e.preventDefault();
        const r = close_wall(plan, s.tool.picked);
        if (!r.ok) say(r.reason);
        else toolAct({ state: { ...s.tool, picked: null, note: null }, outcome: r, announce: CLOSED });
        return;
      }
      if (!e.altKey && toolOn && s.tool.line && !(e.key === "Enter" && e.target instanceof HTMLButtonElement)) {
        const r = line_key(plan, s.tool, e.key, e.shiftKey);
        if (r) {
          e.preventDefault();
          toolAct(r);
          return;
        }
      }
      if (e.altKey) {
        const n = s.stage.frozen && s.selection ? key_nudge(e) : null;
        if (n && (n.dw || n.dh)) {
          e.preventDefault();
          runNudge(n, e.repeat);
        }
        return;
      }
      if (e.key === "Enter" && s.placing && !(e.target instanceof HTMLButtonElement)) {
        e.preventDefault();
        onGroundRef.current(null);
      } else if ((e.key === "e" || e.key === "E") && !s.locked) {
        e.preventDefault();
        set({ frozen: !s.stage.frozen, wallTool: false });
      } else if ((e.key === "w" || e.key === "W") && s.stage.frozen) {
        e.preventDefault();
        set({ wallTool: !s.stage.wallTool });
      } else if ((e.key === "r" || e.key === "R") && s.stage.frozen && s.selection?.kind === "feature") {
        e.preventDefault();
        turnFence(s.selection.id);
      } else if (s.stage.frozen && s.selection && ["room", "stair", "feature", "steps"].includes(s.selection.kind)) {
        const n = key_nudge(e);
        if (!n) return;
        e.preventDefault();
        runNudge(n, e.repeat);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const onGroundRef = useRef(onGround);
  onGroundRef.current = onGround;

  const [exporting, setExporting] = useState(false);
  const spinDisabled = stage.frozen;
  const hasFront = Boolean(plan.frontDoor);
  const toolOn = stage.frozen && stage.wallTool;
  let status: string | null = null;
  if (placing) status = placeNote ?? `Click the ground where the ${placing.thing} goes, or press Enter to put it ${hasFront ? "near the front door" : "on a free spot"}. Esc cancels.`;
  else if (stage.frozen)
    status = moveNote?.text ?? (toolOn ? wall_hint(plan, editFloor, tool) : selection && ["room", "stair", "feature", "steps"].includes(selection.kind)
      ? "Arrow keys move what you picked one tile, or four with Shift. The Move arrows on the right do the same. Esc turns this off."
      : "Click a room, stairs or landscaping to pick it. Then the arrow keys move it one tile, or four with Shift. Esc turns this off.");

  const toolRef = useRef(tool);
  toolRef.current = tool;
  const wallTool: WallToolProps | null = useMemo(
    () =>
      toolOn
        ? {
            floor: editFloor,
            guides: wall_guides(plan, editFloor, tool),
            onPointer: (point, isClick, command) => {
              if (isClick && point) {
                setMoveNote(null);
                toolAct(wall_click(planRef.current, editFloor, toolRef.current, point, command === true));
              } else setTool((t) => (t.hover?.x === point?.x && t.hover?.y === point?.y && !t.drag ? t : { ...t, hover: point, drag: null, note: t.first ? t.note : null }));
            },
            onDrag: (from, to, command, done) => {
              setMoveNote(null);
              if (done) toolAct(wall_drag(planRef.current, editFloor, toolRef.current, from, to, command));
              else setTool((t) => ({ ...t, drag: { from, to, command }, note: null }));
            },
          }
        : null,
    [toolOn, editFloor, plan, tool, toolAct],
  );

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
      {notice ? (
        <div className="house-notice" role="status" data-notice={notice.ok ? "locked" : "unlocked"}>
          <span>
            {notice.text}
            {!notice.ok && unplacedNow.length ? ` Unplaced now: ${unplacedNow.join(", ")}.` : ""}
          </span>
          {notice.ok ? (
            <button type="button" className="button" onClick={() => setNotice(null)}>
              OK
            </button>
          ) : null}
        </div>
      ) : null}
      <div className="house-stage-bar">
        <div className="segmented" role="radiogroup" aria-label="How the house is cut open" title="How the house is cut open">
          {(["dollhouse", "slice", "whole"] as const).map((c) => (
            <button key={c} type="button" role="radio" aria-checked={stage.cutaway === c} data-cutaway={c} onClick={() => set({ cutaway: c })}>
              {c === "dollhouse" ? "Dollhouse" : c === "slice" ? "Slice" : "Whole"}
            </button>
          ))}
        </div>
        {stage.cutaway === "slice" ? (
          <label className="house-slice">
            Cut height
            <input type="range" min={0.05} max={1} step={0.01} value={stage.slice} onChange={(e) => set({ slice: Number(e.target.value) })} />
          </label>
        ) : null}
        <label title={spinDisabled ? "The view holds still while it is frozen" : "Spin the house slowly"}>
          <input type="checkbox" role="switch" checked={stage.spin && !spinDisabled} disabled={spinDisabled} onChange={(e) => set({ spin: e.target.checked })} />
          Spin
        </label>
        <label title="Show the name of each room">
          <input type="checkbox" role="switch" checked={stage.labels.rooms} onChange={(e) => set({ labels: { ...stage.labels, rooms: e.target.checked } })} />
          Room names
        </label>
        <label title="Show the name of each staff member">
          <input type="checkbox" role="switch" checked={stage.labels.staff} onChange={(e) => set({ labels: { ...stage.labels, staff: e.target.checked } })} />
          Staff names
        </label>
        <button type="button" className="button" title="Save a picture or a clip of the house to Tovrin > Exports" onClick={() => setExporting(true)}>
          Export…
        </button>
      </div>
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
      <div className="house-stage-row">
        <label title={locked ? "The design is locked. Unlock it first." : "Hold the house still so the arrow keys move what you picked (E)."}>
          <input type="checkbox" role="switch" checked={stage.frozen} disabled={locked} onChange={(e) => set({ frozen: e.target.checked, wallTool: false })} />
          Freeze view
        </label>
        {stage.frozen ? (
          <label title="Draw a wall, or open one (W)">
            <input type="checkbox" role="switch" checked={stage.wallTool} onChange={(e) => set({ wallTool: e.target.checked })} />
            Walls
          </label>
        ) : null}
        {status ? (
          <span className="house-status" role="status">
            {status}
          </span>
        ) : null}
        {placing ? (
          <button type="button" className="button" onClick={() => setPlacing(null)}>
            Cancel
          </button>
        ) : null}
        {stage.expanded ? (
          <button type="button" className="button" title="Back to the page (Esc)" onClick={() => { set({ expanded: false }); setFitKey((k) => k + 1); }}>
            Done
          </button>
        ) : (
          <button type="button" className="button" title="Fill the window with the house" onClick={() => { set({ expanded: true }); setFitKey((k) => k + 1); }}>
            Expand
          </button>
        )}
      </div>
      <p className="house-hint">Drag to turn, scroll to zoom, right-drag to move.</p>
    </div>
  );
}

export function HousePage() {
  const house = useHouse();
  const { plan } = house;
  const [revealKey, setRevealKey] = useState(0);
  const [builderNote, setBuilderNote] = useState<BuilderNote | null>(null);
  useEffect(() => {
    void house.load();
    // once when the screen first shows
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const withRooms = plan ? plan.rooms.length > 0 : false;
  const hadRooms = useRef<boolean | null>(null);
  useEffect(() => {
    if (plan === undefined) return;
    // A plan that first gets rooms raises its walls.
    if (hadRooms.current === false && withRooms) setRevealKey((k) => k + 1);
    hadRooms.current = withRooms;
  }, [plan, withRooms]);

  // Undo and Redo in the Edit menu once the plan is loaded: the start screen
  // after Start Over undoes as the rooms screen does.
  const { canUndo, canRedo, undo, redo } = house;
  const loaded = plan !== undefined;
  useEffect(() => {
    if (!loaded) return;
    setPageUndo({ canUndo: () => canUndo, undo, canRedo: () => canRedo, redo });
    return () => setPageUndo(null);
  }, [loaded, canUndo, canRedo, undo, redo]);

  if (plan === undefined)
    return (
      <div className="page-body house-page" aria-busy="true">
        <PageHeader title="House" sub="A map of your home, with your devices and your staff, the AI helpers." />
        <p role="status">Loading…</p>
      </div>
    );
  return (
    <div className="page-body house-page" data-house={withRooms ? "rooms" : "start"}>
      <PageHeader title="House" sub={withRooms ? undefined : "A map of your home, with your devices and your staff, the AI helpers."} />
      <StepsList plan={plan} />
      {withRooms ? <RoomsScreen plan={plan!} revealKey={revealKey} reveal={() => setRevealKey((k) => k + 1)} builderNote={builderNote} /> : <StartScreen plan={plan} reveal={() => undefined} onNote={setBuilderNote} />}
    </div>
  );
}
