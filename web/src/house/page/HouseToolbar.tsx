// The House page's toolbar: the home's name, its type with the layout offer,
// the floor switch, the add menu, Undo and Redo, Describe Changes, the lock
// and Start Over.

import { useEffect, useRef, useState } from "react";
import { KEYS } from "../../lib/keys";
import type { FeatureKind, HousePlan, HouseStyleId } from "../plan/kinds";
import { HOUSE_STYLES } from "../plan/styles";
import { layout_name } from "../plan/layouts";
import { load_layout, set_style } from "../editor/edit";
import type { AreaKind } from "../editor/yard";
import { capitalise } from "../../lib/helpers";

export const LOCKED_TIP = "The design is locked. Unlock it first.";
export const UNDO_TIP = `Undo the last change to the house (${KEYS.undo})`;

export type AddChoice =
  | { kind: "room" } | { kind: "area"; area: AreaKind } | { kind: "feature"; feature: FeatureKind }
  | { kind: "stairs" } | { kind: "vehicle" } | { kind: "floor" };

const GROUPS: { title: string | null; items: { label: string; choice: AddChoice }[] }[] = [
  { title: "Rooms", items: [{ label: "Room", choice: { kind: "room" } }] },
  {
    title: "Outdoors",
    items: (["lawn", "garden", "patio", "deck", "pool", "driveway"] as const).map((a) => ({ label: capitalise(a), choice: { kind: "area", area: a } as AddChoice })),
  },
  {
    title: "Landscaping",
    items: (["tree", "shrub", "fence", "mailbox", "walkway"] as const).map((f) => ({ label: capitalise(f), choice: { kind: "feature", feature: f } as AddChoice })),
  },
  {
    title: null,
    items: [
      { label: "Stairs", choice: { kind: "stairs" } },
      { label: "Vehicle", choice: { kind: "vehicle" } },
      { label: "Another floor", choice: { kind: "floor" } },
    ],
  },
];

export interface HouseToolbarProps {
  plan: HousePlan;
  /** The floor shown: -1 for all. */
  floor: number;
  onFloor: (floor: number) => void;
  setHouse: (next: HousePlan) => void;
  canUndo: boolean;
  canRedo: boolean;
  undo: () => void;
  redo: () => void;
  onAdd: (choice: AddChoice) => void;
  onLock: () => void;
  onUnlock: () => void;
  onStartOver: () => void;
  /** Opens or closes the box for a described change; the button shows only when this is given. */
  onDescribeChanges?: () => void;
  describing?: boolean;
}

export function HouseToolbar(props: HouseToolbarProps) {
  const { plan } = props;
  const locked = plan.locked === true;
  const [offer, setOffer] = useState<{ style: HouseStyleId; text: string } | null>(null);
  const [menu, setMenu] = useState(false);
  const menuRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!menu) return;
    const away = (e: PointerEvent) => {
      if (!menuRef.current?.contains(e.target as Node)) setMenu(false);
    };
    const esc = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        setMenu(false);
      }
    };
    window.addEventListener("pointerdown", away);
    window.addEventListener("keydown", esc, true);
    return () => {
      window.removeEventListener("pointerdown", away);
      window.removeEventListener("keydown", esc, true);
    };
  }, [menu]);

  const chooseStyle = (style: HouseStyleId) => {
    if (style === plan.style) return;
    const r = set_style(plan, style);
    props.setHouse(r.house);
    const name = layout_name(style);
    setOffer(name ? { style, text: `${r.changed} Want the ${name} layout too? It replaces your rooms, stairs, windows, doors and landscaping. Colours and devices are kept. Anything in a room the layout lacks goes back to Unplaced.` } : null);
  };
  const useLayout = () => {
    if (!offer) return;
    props.setHouse(load_layout(plan, offer.style));
    props.onFloor(plan.floors > 1 ? 0 : -1);
    setOffer(null);
  };
  const offerName = offer ? layout_name(offer.style) : null;
  const tip = (free: string) => (locked ? LOCKED_TIP : free);

  return (
    <>
      <div className="house-toolbar" role="toolbar" aria-label="House">
        <label className="house-name">
          <span className="sr-only">House name</span>
          <input type="text" aria-label="House name" placeholder="Name your home" value={plan.name} maxLength={80} onChange={(e) => props.setHouse({ ...plan, name: e.target.value })} />
        </label>
        <select aria-label="Home type" title={tip("Home type")} value={plan.style} disabled={locked} onChange={(e) => chooseStyle(e.target.value as HouseStyleId)}>
          {HOUSE_STYLES.map((s) => (
            <option key={s.id} value={s.id}>
              {s.label}
            </option>
          ))}
        </select>
        {plan.floors > 1 ? (
          <div className="segmented" role="radiogroup" aria-label="Which floor to show and edit" title="Which floor to show and edit">
            {[-1, ...Array.from({ length: plan.floors }, (_, i) => i)].map((f) => (
              <button key={f} type="button" role="radio" aria-checked={props.floor === f} data-floor={f} onClick={() => props.onFloor(f)}>
                {f === -1 ? "All" : f === 0 ? "Ground" : `Floor ${f + 1}`}
              </button>
            ))}
          </div>
        ) : null}
        <div className="house-add" ref={menuRef}>
          <button type="button" className="button" aria-haspopup="menu" aria-expanded={menu} title="Add to the house" onClick={() => setMenu((m) => !m)}>
            + Add…
          </button>
          {menu ? (
            <div className="house-add-menu" role="menu" aria-label="Add to the house">
              {GROUPS.map((g, i) => (
                <div key={i} role="group" aria-label={g.title ?? undefined} className="house-add-group">
                  {g.title ? <div className="house-add-title" aria-hidden="true">{g.title}</div> : null}
                  {g.items.map((item) => {
                    const off = locked && item.choice.kind !== "vehicle";
                    return (
                      <button
                        key={item.label}
                        type="button"
                        role="menuitem"
                        data-add={item.label}
                        disabled={off}
                        title={off ? LOCKED_TIP : undefined}
                        onClick={() => {
                          setMenu(false);
                          props.onAdd(item.choice);
                        }}
                      >
                        {item.label}
                      </button>
                    );
                  })}
                </div>
              ))}
            </div>
          ) : null}
        </div>
        <button type="button" className="button" disabled={!props.canUndo} title={UNDO_TIP} onClick={props.undo}>
          Undo
        </button>
        <button type="button" className="button" disabled={!props.canRedo} title={`Redo (${KEYS.redo})`} onClick={props.redo}>
          Redo
        </button>
        {props.onDescribeChanges ? (
          <button type="button" className="button" disabled={locked} title={tip("Describe a change in words")} aria-expanded={props.describing === true} onClick={props.onDescribeChanges}>
            {props.describing ? "Close" : "Describe Changes"}
          </button>
        ) : null}
        {locked ? (
          <button type="button" className="button" title="Rooms can change again. Everything placed stays where it is unless its room is removed." onClick={props.onUnlock}>
            Unlock Design
          </button>
        ) : (
          <button type="button" className="button" title="Lock the design to place devices. Unlock it later to change rooms." onClick={props.onLock}>
            Lock Design
          </button>
        )}
        <button type="button" className="button" title="Clear the rooms and start a new house" onClick={props.onStartOver}>
          Start Over
        </button>
      </div>
      {offer && offerName ? (
        <div className="house-notice house-offer" role="status">
          <span>{offer.text}</span>
          <button type="button" className="button" onClick={useLayout}>{`Use the ${offerName} Layout`}</button>
          <button type="button" className="button" onClick={() => setOffer(null)}>
            Keep My Rooms
          </button>
        </div>
      ) : null}
    </>
  );
}
