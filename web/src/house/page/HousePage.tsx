// Household > House: the ways to start, the steps, and once there are rooms
// the rooms screen (RoomsScreen.tsx).

import { useEffect, useRef, useState } from "react";
import { PageHeader } from "../../lib/frame";
import { useHousehold } from "../../household/context";
import { useNavigation } from "../../lib/context";
import { setPageUndo } from "../../lib/undo";
import { useHouse } from "../plan/context";
import type { HousePlan } from "../plan/kinds";
import { starting_layouts, type StartingLayout } from "../plan/layouts";
import { pick_layout } from "../editor/pick";
import { house_next_step } from "./steps";
import { reduce_motion } from "../scene/framing";
import { LayoutPreview } from "./LayoutPreview";
import { BuilderBox, type BuilderNote } from "../builder/BuilderBox";
import { ScanImport } from "../builder/ScanImport";
import { adopt_scan } from "../builder/scan";
import { migrate_house } from "../plan/migrate";
import { UNDO_TIP } from "./HouseToolbar";
import { RoomsScreen } from "./RoomsScreen";
import "./house.css";
import { plural } from "../../lib/helpers";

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
