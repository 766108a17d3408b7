// The side panel beside the 3D stage: the overview with its folding groups
// when nothing is picked, else the panel of what is picked (a room, device,
// stairs, vehicle, staff member, landscaping or the front steps) with its
// fields, Move pad and notes.

import { useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import {
  ROOM_KINDS, ROOM_KIND_LABELS, DEVICE_KINDS, device_kind_label, is_yard,
  type DeviceKind, type HousePlan, type HouseRoom, type RoofKind, type RoomKind, type Side, type StairKind, type VehicleKind,
} from "../plan/kinds";
import { has_walls } from "../plan/derive";
import { ROOFS, ROOF_NAMES, reset_room_colours, style_palette } from "../plan/styles";
import { counted_staff, house_next_step } from "./steps";
import type { StaffMember } from "../../lib/types";
import type { Selection } from "./HouseStage";
import {
  add_opening, openings_of, nudge_opening, place_staff, remove_device, remove_opening, remove_room, remove_stairs, remove_vehicle,
  side_length, stair_size, update, update_device, update_room, update_stair, update_vehicle, type Nudge,
} from "../editor/edit";
import { remove_feature, update_feature } from "../editor/yard";
import { FEATURE_LABELS, fence_length } from "../editor/ops";
import { close_wall, join_rooms, joinable_pairs, open_wall, wall_rows, STATE_TEXT, type WallRow } from "../editor/walls";
import { JOINED, OPENED, CLOSED } from "../editor/wallTool";
import { DeviceIcon } from "./icons";
import { KEYS } from "../../lib/keys";
import { plural } from "../../lib/helpers";

const UNLOCK_FIRST = "Lock the design first, on the House page.";
const GROUP_NAMES = ["Rooms", "Walls", "Outdoors", "Landscaping", "Stairs", "Devices", "Staff", "Roof and colours"] as const;
type Group = (typeof GROUP_NAMES)[number];
// Which groups are open, kept while the page lives.
const openGroups = new Set<Group>(["Rooms"]);

export interface HousePanelProps {
  plan: HousePlan;
  editFloor: number;
  selection: Selection | null;
  onSelect: (s: Selection | null) => void;
  staff: readonly StaffMember[];
  note: string | null;
  onNudge: (n: Nudge) => void;
  onTurnFence: (id: string) => void;
  setHouse: (next: HousePlan) => void;
  /** Shows a sentence in the status line (a refusal or an announcement). */
  say: (text: string) => void;
  onDrawWall: (room: HouseRoom) => void;
  onTalk: (member: StaffMember) => void;
  onScanDevices: () => void;
}

const floorName = (f: number) => (f === 0 ? "Ground floor" : `Floor ${f + 1}`);
const pieceKey = (r: WallRow) => `${r.a.id}|${r.b.id}`;

function RoomSelect(props: { plan: HousePlan; value: string | null; onChange: (id: string | null) => void; disabled: boolean; label: string; only?: (r: HouseRoom) => boolean; none?: string }) {
  const rooms = props.plan.rooms.filter(props.only ?? (() => true));
  const floors = [...new Set(rooms.map((r) => r.floor))].sort((a, b) => a - b);
  const opt = (r: HouseRoom) => (
    <option key={r.id} value={r.id}>
      {r.name}
    </option>
  );
  return (
    <select aria-label={props.label} value={props.value ?? ""} disabled={props.disabled} title={props.disabled ? UNLOCK_FIRST : undefined} onChange={(e) => props.onChange(e.target.value || null)}>
      <option value="">{props.none ?? "Unplaced"}</option>
      {props.plan.floors > 1 ? floors.map((f) => <optgroup key={f} label={floorName(f)}>{rooms.filter((r) => r.floor === f).map(opt)}</optgroup>) : rooms.map(opt)}
    </select>
  );
}

function MovePad(props: { thing: string; onNudge: (n: Nudge) => void; disabled: boolean; width?: "Width" | "Length"; depth?: boolean }) {
  const arrow = (label: string, key: string, glyph: string, n: Nudge) => (
    <button type="button" className="button" data-move={label} disabled={props.disabled} aria-label={`Move the ${props.thing} ${label} one tile (${key} in Freeze view; Shift moves 4)`} title={`Move the ${props.thing} ${label} one tile (${key} in Freeze view; Shift moves 4)`} onClick={(e) => props.onNudge(e.shiftKey ? { dx: n.dx * 4, dy: n.dy * 4, dw: 0, dh: 0 } : n)}>
      {glyph}
    </button>
  );
  const fence = props.width === "Length";
  return (
    <div className="house-move">
      <div className="house-move-pad" role="group" aria-label="Move">
        {arrow("up", "↑", "↑", { dx: 0, dy: -1, dw: 0, dh: 0 })}
        {arrow("left", "←", "←", { dx: -1, dy: 0, dw: 0, dh: 0 })}
        {arrow("right", "→", "→", { dx: 1, dy: 0, dw: 0, dh: 0 })}
        {arrow("down", "↓", "↓", { dx: 0, dy: 1, dw: 0, dh: 0 })}
      </div>
      {props.width ? (
        <div className="house-stepper" role="group" aria-label={props.width}>
          <span>{props.width}</span>
          <button type="button" className="button" disabled={props.disabled} aria-label={fence ? "Shorter by one tile (− in Freeze view)" : "Narrower by one tile (− in Freeze view)"} title={fence ? "Shorter by one tile (− in Freeze view)" : "Narrower by one tile (− in Freeze view)"} onClick={() => props.onNudge({ dx: 0, dy: 0, dw: -1, dh: 0 })}>
            −
          </button>
          <button type="button" className="button" disabled={props.disabled} aria-label={fence ? "Longer by one tile (+ in Freeze view)" : "Wider by one tile (+ in Freeze view)"} title={fence ? "Longer by one tile (+ in Freeze view)" : "Wider by one tile (+ in Freeze view)"} onClick={() => props.onNudge({ dx: 0, dy: 0, dw: 1, dh: 0 })}>
            +
          </button>
        </div>
      ) : null}
      {props.depth ? (
        <div className="house-stepper" role="group" aria-label="Depth">
          <span>Depth</span>
          <button type="button" className="button" disabled={props.disabled} aria-label={`Shallower by one tile (${KEYS.option} with − in Freeze view)`} title={`Shallower by one tile (${KEYS.option} with − in Freeze view)`} onClick={() => props.onNudge({ dx: 0, dy: 0, dw: 0, dh: -1 })}>
            −
          </button>
          <button type="button" className="button" disabled={props.disabled} aria-label={`Deeper by one tile (${KEYS.option} with + in Freeze view)`} title={`Deeper by one tile (${KEYS.option} with + in Freeze view)`} onClick={() => props.onNudge({ dx: 0, dy: 0, dw: 0, dh: 1 })}>
            +
          </button>
        </div>
      ) : null}
    </div>
  );
}

function Note(props: { text: string | null }) {
  return props.text ? (
    <p className="house-move-note" role="status">
      {props.text}
    </p>
  ) : null;
}

/** The wall rows of a list, each pickable, with the picked row's buttons. */
function WallRows(props: { p: HousePanelProps; rows: WallRow[]; disabled: boolean }) {
  const { plan, setHouse, say } = props.p;
  const [picked, setPicked] = useState<string | null>(null);
  const joinable = new Set(joinable_pairs(plan).map(pieceKey));
  const act = (r: ReturnType<typeof open_wall>, text: string) => {
    if (!r.ok) return say(r.reason);
    setHouse(r.house);
    say(text);
  };
  return (
    <ul className="house-wall-rows">
      {props.rows.map((row) => {
        const key = pieceKey(row);
        return (
          <li key={key} data-wall={key}>
            <button type="button" className="house-row" aria-pressed={picked === key} disabled={props.disabled} onClick={() => setPicked(picked === key ? null : key)}>
              {`${row.a.name} and ${row.b.name}`} <span className="house-row-state">{STATE_TEXT[row.state]}</span>
            </button>
            {picked === key && !props.disabled ? (
              <div className="house-row-actions">
                <button type="button" className="button" disabled={row.state === "all"} onClick={() => act(open_wall(plan, row.piece), OPENED)}>
                  Open This Wall
                </button>
                {row.state !== "none" ? (
                  <button type="button" className="button" onClick={() => act(close_wall(plan, row.piece), CLOSED)}>
                    Close This Wall
                  </button>
                ) : null}
                {joinable.has(key) ? (
                  <button type="button" className="button" onClick={() => act(join_rooms(plan, row.a.id, row.b.id), JOINED)}>
                    Make These One Room
                  </button>
                ) : null}
              </div>
            ) : null}
          </li>
        );
      })}
    </ul>
  );
}

/**
 * Keeps the focus in the panel when what it shows changes under it: a picked
 * row unmounts as its view opens, so the focus goes to the view's first
 * control, and back to that row when the view closes. A pick made elsewhere
 * (the 3D view) leaves the focus where it is.
 */
function usePanelFocus(panel: RefObject<HTMLElement | null>, selection: Selection | null): void {
  const last = useRef<Selection | null>(selection);
  useLayoutEffect(() => {
    const was = last.current;
    last.current = selection;
    if (was?.kind === selection?.kind && was?.id === selection?.id) return;
    const el = panel.current;
    const active = document.activeElement;
    if (!el || (active && active !== document.body && !el.contains(active))) return;
    const target = selection
      ? el.querySelector<HTMLElement>("button, input, select, textarea")
      : was
        ? el.querySelector<HTMLElement>(`[data-pick="${CSS.escape(`${was.kind}:${was.id}`)}"]`)
        : null;
    target?.focus();
  });
}

export function HousePanel(props: HousePanelProps) {
  const { plan, selection } = props;
  const [, refresh] = useState(0);
  const panel = useRef<HTMLElement | null>(null);
  usePanelFocus(panel, selection);
  const onSelect = useRef(props.onSelect);
  onSelect.current = props.onSelect;
  // One component for the panel's life: a new one at each draw would put a
  // new button in place of the old, and the focus on it would be lost.
  const [Back] = useState(() =>
    function Back(p: { group: Group }) {
      const back = () => {
        openGroups.add(p.group);
        onSelect.current(null);
      };
      return (
        <button type="button" className="house-back" onClick={back}>
          {`‹ ${p.group}`}
        </button>
      );
    },
  );
  const locked = plan.locked === true;
  let body: ReactNode = null;
  if (selection?.kind === "room") body = <RoomPanel {...props} Back={Back} />;
  else if (selection?.kind === "device") body = <DevicePanel {...props} Back={Back} />;
  else if (selection?.kind === "stair") body = <StairPanel {...props} Back={Back} />;
  else if (selection?.kind === "vehicle") body = <VehiclePanel {...props} Back={Back} />;
  else if (selection?.kind === "staff") body = <StaffPanel {...props} Back={Back} />;
  else if (selection?.kind === "feature") body = <FeaturePanel {...props} Back={Back} />;
  if (body) return <aside className="house-panel" aria-label="Details" ref={panel}>{body}</aside>;

  const floor = props.editFloor;
  const rooms = plan.rooms.filter((r) => r.floor === floor && has_walls(r));
  const yard = plan.rooms.filter((r) => r.floor === floor && is_yard(r.kind));
  const stairs = (plan.stairs ?? []).filter((s) => s.floor === floor);
  const features = floor === 0 ? [...(plan.features ?? [])].sort((a, b) => Number(Boolean(b.front)) - Number(Boolean(a.front))) : [];
  const staffList = counted_staff(props.staff);
  const counts = house_next_step(plan, props.staff);
  const unplaced = plan.devices.filter((d) => d.roomId === null);
  const here = plan.devices.filter((d) => d.roomId !== null && plan.rooms.find((r) => r.id === d.roomId)?.floor === floor);
  const rows = wall_rows(plan, floor);
  const pick = (kind: Selection["kind"], id: string) => props.onSelect({ kind, id });
  const group = (name: Group, n: number | null, content: ReactNode, disabled = false) => (
    <details
      key={name}
      className="house-group"
      data-group={name}
      open={openGroups.has(name)}
      onToggle={(e) => {
        if ((e.target as HTMLDetailsElement).open) openGroups.add(name);
        else openGroups.delete(name);
        refresh((k) => k + 1);
      }}
    >
      <summary title={disabled ? "The design is locked. Unlock it first." : undefined}>{n === null ? name : `${name} (${n})`}</summary>
      {content}
    </details>
  );
  const list = (items: { id: string; text: string; kind: Selection["kind"] }[], empty?: string) =>
    items.length ? (
      <ul className="house-list">
        {items.map((i) => (
          <li key={`${i.kind}:${i.id}`}>
            <button type="button" className="house-row" data-pick={`${i.kind}:${i.id}`} onClick={() => pick(i.kind, i.id)}>
              {i.text}
            </button>
          </li>
        ))}
      </ul>
    ) : empty ? <p className="section-note">{empty}</p> : null;
  const colour = (key: "floor" | "wall" | "roof" | "accent", label: string) => (
    <label key={key} className="house-field">
      {label}
      <input type="color" value={plan.palette[key]} disabled={locked} onChange={(e) => props.setHouse({ ...plan, palette: { ...plan.palette, [key]: e.target.value } })} />
    </label>
  );
  return (
    <aside className="house-panel" aria-label="Details" ref={panel}>
      <h2 className="house-panel-title">{plan.name}</h2>
      <p className="section-note">{`${plural(counts.rooms, "room")} · ${plural(plan.floors, "floor")} · ${plural(plan.devices.length, "device")} · ${counts.staff.placed} of ${counts.staff.total} staff placed`}</p>
      {locked ? <p className="section-note">Pick a room for each device and staff member below.</p> : null}
      {group("Rooms", rooms.length, list(rooms.map((r) => ({ id: r.id, text: r.name, kind: "room" })), "No rooms yet."))}
      {group(
        "Walls",
        rows.length,
        <>
          {rows.length ? <WallRows p={props} rows={rows} disabled={locked} /> : <p className="section-note">No walls between rooms on this floor yet.</p>}
          <p className="section-note">Pick a wall to open or close it. To draw one, pick a room.</p>
        </>,
        locked,
      )}
      {group("Outdoors", yard.length, list(yard.map((r) => ({ id: r.id, text: r.name, kind: "room" }))))}
      {floor === 0
        ? group(
            "Landscaping",
            features.length + (plan.frontDoor ? 1 : 0),
            list([
              ...(plan.frontDoor ? [{ id: "front-steps", text: "Front steps", kind: "feature" as const }] : []),
              ...features.map((f) => ({ id: f.id, text: f.name || FEATURE_LABELS[f.kind], kind: "feature" as const })),
            ]),
          )
        : null}
      {group("Stairs", stairs.length, list(stairs.map((s) => ({ id: s.id, text: `${s.kind === "straight" ? "Straight" : s.kind === "spiral" ? "Spiral" : "L-shaped"} stairs`, kind: "stair" }))))}
      {group(
        "Devices",
        plan.devices.length,
        plan.devices.length === 0 ? (
          <p className="section-note">
            <button type="button" className="link-button" onClick={props.onScanDevices}>
              Scan your network under Devices to find your devices.
            </button>
          </p>
        ) : (
          <>
            {unplaced.length ? <h3 className="house-sub">Needs a room</h3> : null}
            {!locked && unplaced.length ? <p className="section-note">Lock the design first to place devices.</p> : null}
            <ul className="house-list">
              {unplaced.map((d) => (
                <li key={d.id} className="house-place-row">
                  <button type="button" className="house-row" data-pick={`device:${d.id}`} onClick={() => pick("device", d.id)}>
                    {d.name}
                  </button>
                  <RoomSelect plan={plan} label={`Room for ${d.name}`} value={null} disabled={!locked} onChange={(id) => props.setHouse(update_device(plan, d.id, { roomId: id }))} />
                </li>
              ))}
            </ul>
            {here.length ? <h3 className="house-sub">In rooms on this floor</h3> : null}
            {list(here.map((d) => ({ id: d.id, text: `${d.name} · ${plan.rooms.find((r) => r.id === d.roomId)?.name ?? ""}`, kind: "device" })))}
          </>
        ),
      )}
      {group(
        "Staff",
        staffList.length,
        <>
          {!locked ? <p className="section-note">Lock the design first to place staff.</p> : null}
          <ul className="house-list">
            {staffList.map((m) => (
              <li key={m.id} className="house-place-row">
                <button type="button" className="house-row" data-pick={`staff:${m.id}`} onClick={() => pick("staff", m.id)}>
                  {m.name}
                </button>
                <RoomSelect plan={plan} label={`Room for ${m.name}`} value={plan.staff.find((s) => s.agentId === m.id)?.roomId ?? null} disabled={!locked} onChange={(id) => props.setHouse(place_staff(plan, m.id, id))} />
              </li>
            ))}
          </ul>
        </>,
      )}
      {group(
        "Roof and colours",
        null,
        <div className="house-fields">
          <label className="house-field">
            Roof
            <select aria-label="Roof" value={plan.roof ?? ""} disabled={locked} onChange={(e) => props.setHouse(update(plan, { roof: e.target.value as RoofKind }))}>
              {plan.roof ? null : <option value="">Style's roof</option>}
              {ROOFS.map((r) => (
                <option key={r} value={r}>
                  {ROOF_NAMES[r].replace(/(^| )(\w)/g, (_m, s: string, c: string) => s + c.toUpperCase())}
                </option>
              ))}
            </select>
          </label>
          {colour("floor", "Floors")}
          {colour("wall", "Walls")}
          {colour("roof", "Roof")}
          {colour("accent", "Accent")}
          <button type="button" className="button" disabled={locked} onClick={() => {
            const palette = style_palette(plan.style);
            props.setHouse({ ...plan, palette, rooms: reset_room_colours(plan.rooms, palette) });
          }}>
            Reset colours
          </button>
        </div>,
      )}
    </aside>
  );
}

type PanelProps = HousePanelProps & { Back: (p: { group: Group }) => ReactNode };

const SIDE_NAMES: [Side, string][] = [["s", "Front"], ["n", "Back"], ["w", "Left"], ["e", "Right"]];
const KIND_CHOICES: RoomKind[] = (() => {
  const list: RoomKind[] = ROOM_KINDS.filter((k) => k !== "walkway" && k !== "outdoor");
  list.splice(list.indexOf("driveway") + 1, 0, "outdoor");
  return list;
})();

function RoomPanel(props: PanelProps) {
  const { plan, Back } = props;
  const room = plan.rooms.find((r) => r.id === props.selection!.id);
  if (!room) return <Back group="Rooms" />;
  const locked = plan.locked === true;
  const yard = is_yard(room.kind);
  const off = locked;
  const set = (fields: Partial<HouseRoom>) => props.setHouse(update_room(plan, room.id, fields));
  const rows = wall_rows(plan, room.floor).filter((r) => r.a.id === room.id || r.b.id === room.id);
  return (
    <div className="house-room-panel" title={locked ? "The design is locked. Unlock it to edit this room." : undefined}>
      <Back group={yard ? "Outdoors" : "Rooms"} />
      <h2 className="house-panel-title">{yard ? ROOM_KIND_LABELS[room.kind] : "Room"}</h2>
      <div className="house-fields">
        <label className="house-field">
          Room name
          <input type="text" aria-label="Room name" value={room.name} disabled={off} maxLength={60} onChange={(e) => set({ name: e.target.value })} />
        </label>
        <label className="house-field">
          Room type
          <select aria-label="Room type" value={room.kind} disabled={off} onChange={(e) => set({ kind: e.target.value as RoomKind })}>
            {KIND_CHOICES.map((k) => (
              <option key={k} value={k}>
                {ROOM_KIND_LABELS[k]}
              </option>
            ))}
          </select>
        </label>
        <label className="house-field">
          Floor
          <input type="color" aria-label="Floor colour" value={room.floorColor} disabled={off} onChange={(e) => set({ floorColor: e.target.value })} />
        </label>
        {!yard ? (
          <label className="house-field">
            Walls
            <input type="color" aria-label="Walls colour" value={room.wallColor} disabled={off} onChange={(e) => set({ wallColor: e.target.value })} />
          </label>
        ) : null}
      </div>
      <p className="section-note" data-size="">{`${room.w} by ${room.h} tiles, 3 feet each. In Freeze view, the arrow keys move it. + and − change the width, and with ${KEYS.option} the depth. ${KEYS.undo} undoes a change.`}</p>
      <MovePad thing="room" onNudge={props.onNudge} disabled={off} width="Width" depth />
      <Note text={props.note} />
      {plan.floors > 1 ? (
        <label className="house-field">
          On
          <select aria-label="Floor" value={room.floor} disabled={off} onChange={(e) => set({ floor: Number(e.target.value) })}>
            {Array.from({ length: plan.floors }, (_, f) => (
              <option key={f} value={f}>
                {floorName(f)}
              </option>
            ))}
          </select>
        </label>
      ) : null}
      {!yard ? (
        <>
          <h3 className="house-sub">Windows and doors</h3>
          <p className="section-note">Tovrin adds these for you until you add one to a side. After that, that side is yours.</p>
          {SIDE_NAMES.map(([side, name]) => {
            const L = side_length(room, side);
            return (
              <div key={side} className="house-side" data-side={side}>
                <div className="house-side-head">
                  <span>{name}</span>
                  {(["window", "door"] as const).map((kind) => (
                    <button key={kind} type="button" className="button" disabled={off} onClick={() => {
                      const r = add_opening(plan, room, side, kind);
                      if (r.ok) props.setHouse(r.house);
                    }}>
                      {kind === "window" ? "+ Window" : "+ Door"}
                    </button>
                  ))}
                </div>
                {openings_of(plan, room.id, side).map((o) => (
                  <div key={o.id} className="house-opening" data-opening={o.id}>
                    <span>{`${o.kind === "window" ? "Window" : "Door"} at tile ${o.at + 1} of ${L}`}</span>
                    <button type="button" className="button" disabled={off} aria-label="Move to the previous tile" title="Move to the previous tile" onClick={() => props.setHouse(nudge_opening(plan, o, room, -1))}>
                      ◂
                    </button>
                    <button type="button" className="button" disabled={off} aria-label="Move to the next tile" title="Move to the next tile" onClick={() => props.setHouse(nudge_opening(plan, o, room, 1))}>
                      ▸
                    </button>
                    <button type="button" className="button" disabled={off} onClick={() => props.setHouse(remove_opening(plan, o.id))}>
                      Remove
                    </button>
                  </div>
                ))}
              </div>
            );
          })}
          <h3 className="house-sub">Walls</h3>
          <button type="button" className="button" disabled={off} onClick={() => props.onDrawWall(room)}>
            Draw a Wall
          </button>
          <p className="section-note">{`Press Draw a Wall. Click a point on the grid, then click where the wall ends. Or move the wall with the arrow keys and press ${KEYS.return}.`}</p>
          {rows.length ? <WallRows p={props} rows={rows} disabled={off} /> : null}
        </>
      ) : null}
      <button type="button" className="button danger" disabled={off} onClick={() => {
        props.setHouse(remove_room(plan, room.id));
        props.onSelect(null);
      }}>
        Remove Room
      </button>
    </div>
  );
}

function DevicePanel(props: PanelProps) {
  const { plan, Back } = props;
  const d = plan.devices.find((x) => x.id === props.selection!.id);
  if (!d) return <Back group="Devices" />;
  const locked = plan.locked === true;
  const where = d.ip ? `${d.ip} · ${d.vendor ?? "unknown maker"}` : "Added by hand";
  return (
    <div>
      <Back group="Devices" />
      <h2 className="house-panel-title">
        <DeviceIcon kind={d.kind} /> Device
      </h2>
      <div className="house-fields">
        <label className="house-field">
          Device name
          <input type="text" aria-label="Device name" value={d.name} maxLength={60} onChange={(e) => props.setHouse(update_device(plan, d.id, { name: e.target.value }))} />
        </label>
        <label className="house-field">
          Device type
          <select aria-label="Device type" value={d.kind} onChange={(e) => props.setHouse(update_device(plan, d.id, { kind: e.target.value as DeviceKind }))}>
            {DEVICE_KINDS.map((k) => (
              <option key={k} value={k}>
                {device_kind_label(k)}
              </option>
            ))}
          </select>
        </label>
        <label className="house-field">
          Room
          <RoomSelect plan={plan} label="Room" value={d.roomId} disabled={!locked} onChange={(id) => props.setHouse(update_device(plan, d.id, { roomId: id }))} />
        </label>
      </div>
      <p className="section-note" title={d.ip ? `${d.mac ?? ""} · ${d.hostname ?? ""}` : undefined}>
        {where + (d.online === false ? " · no reply to the last scan" : "")}
      </p>
      <button type="button" className="button danger" onClick={() => {
        props.setHouse(remove_device(plan, d.id));
        props.onSelect(null);
      }}>
        Remove Device
      </button>
    </div>
  );
}

const DIRS: [Side, string][] = [["s", "Rises toward the front"], ["n", "Rises toward the back"], ["w", "Rises to the left"], ["e", "Rises to the right"]];

function StairPanel(props: PanelProps) {
  const { plan, Back } = props;
  const s = (plan.stairs ?? []).find((x) => x.id === props.selection!.id);
  if (!s) return <Back group="Stairs" />;
  const off = plan.locked === true;
  const size = stair_size(s);
  const top = s.floor >= plan.floors - 1;
  return (
    <div title={off ? "The design is locked. Unlock it to move these stairs." : undefined}>
      <Back group="Stairs" />
      <h2 className="house-panel-title">Stairs</h2>
      <div className="house-fields">
        <label className="house-field">
          Shape
          <select aria-label="Shape" value={s.kind} disabled={off} onChange={(e) => props.setHouse(update_stair(plan, s.id, { kind: e.target.value as StairKind }))}>
            <option value="straight">Straight</option>
            <option value="l-shaped">L-shaped</option>
            <option value="spiral">Spiral</option>
          </select>
        </label>
        <label className="house-field">
          Direction
          <select aria-label="Direction" value={s.dir} disabled={off} onChange={(e) => props.setHouse(update_stair(plan, s.id, { dir: e.target.value as Side }))}>
            {DIRS.map(([d, t]) => (
              <option key={d} value={d}>
                {t}
              </option>
            ))}
          </select>
        </label>
      </div>
      <p className="section-note">
        {`${size.w} by ${size.h} tiles, from the ${s.floor === 0 ? "ground floor" : `floor ${s.floor + 1}`} up.${top ? " There is no floor above yet. Add a floor for these stairs to lead to." : ""} In Freeze view, the arrow keys move them.`}
      </p>
      <MovePad thing="stairs" onNudge={props.onNudge} disabled={off} />
      <Note text={props.note} />
      <button type="button" className="button danger" disabled={off} onClick={() => {
        props.setHouse(remove_stairs(plan, s.id));
        props.onSelect(null);
      }}>
        Remove Stairs
      </button>
    </div>
  );
}

function VehiclePanel(props: PanelProps) {
  const { plan, Back } = props;
  const v = (plan.vehicles ?? []).find((x) => x.id === props.selection!.id);
  if (!v) return <Back group="Rooms" />;
  const locked = plan.locked === true;
  const parking = plan.rooms.filter((r) => r.kind === "garage" || r.kind === "driveway");
  const set = (fields: Parameters<typeof update_vehicle>[2]) => props.setHouse(update_vehicle(plan, v.id, fields));
  return (
    <div>
      <Back group="Rooms" />
      <h2 className="house-panel-title">Vehicle</h2>
      <div className="house-fields">
        <label className="house-field">
          Vehicle name
          <input type="text" aria-label="Vehicle name" value={v.name} maxLength={60} onChange={(e) => set({ name: e.target.value })} />
        </label>
        <label className="house-field">
          Type
          <select aria-label="Type" value={v.kind} onChange={(e) => set({ kind: e.target.value as VehicleKind })}>
            <option value="car">Car</option>
            <option value="crossover">Crossover</option>
            <option value="suv">SUV</option>
            <option value="truck">Truck</option>
          </select>
        </label>
        <label className="house-field">
          Paint
          <input type="color" aria-label="Paint" value={v.color} onChange={(e) => set({ color: e.target.value })} />
        </label>
        <label className="house-field">
          <input type="checkbox" checked={v.ev} onChange={(e) => set({ ev: e.target.checked })} /> Electric
        </label>
        <label className="house-field">
          Parked in
          <RoomSelect plan={plan} label="Parked in" value={v.roomId} disabled={!locked} none="Not parked" only={(r) => r.kind === "garage" || r.kind === "driveway"} onChange={(id) => set({ roomId: id })} />
        </label>
      </div>
      {parking.length === 0 ? <p className="section-note">Add a garage or a driveway room to park it.</p> : null}
      <p className="section-note">To track mileage and maintenance, add the Mechanic under Household &gt; Staff. Keep one note per vehicle in your Vehicles folder.</p>
      <button type="button" className="button danger" onClick={() => {
        props.setHouse(remove_vehicle(plan, v.id));
        props.onSelect(null);
      }}>
        Remove Vehicle
      </button>
    </div>
  );
}

function StaffPanel(props: PanelProps) {
  const { plan, Back } = props;
  const m = props.staff.find((x) => x.id === props.selection!.id);
  if (!m) return <Back group="Staff" />;
  const locked = plan.locked === true;
  const description = typeof m.description === "string" ? m.description : "";
  return (
    <div>
      <Back group="Staff" />
      <h2 className="house-panel-title">
        <span className="house-avatar" aria-hidden="true">{m.name.slice(0, 1)}</span> {m.name}
      </h2>
      {description ? <p className="section-note">{description}</p> : null}
      <label className="house-field">
        Room
        <RoomSelect plan={plan} label="Room" value={plan.staff.find((s) => s.agentId === m.id)?.roomId ?? null} disabled={!locked} onChange={(id) => props.setHouse(place_staff(plan, m.id, id))} />
      </label>
      <button type="button" className="button" onClick={() => props.onTalk(m)}>
        Talk
      </button>
    </div>
  );
}

function FeaturePanel(props: PanelProps) {
  const { plan, Back } = props;
  const id = props.selection!.id;
  const off = plan.locked === true;
  if (id === "front-steps") {
    const w = plan.frontDoor?.width ?? 1;
    if (!plan.frontDoor) return <Back group="Landscaping" />;
    return (
      <div title={off ? "The design is locked. Unlock it to make a change." : undefined}>
        <Back group="Landscaping" />
        <h2 className="house-panel-title">Front steps</h2>
        <p className="section-note">{`The steps to your front door, ${plural(w, "tile")} wide. They can run around corners, and the door moves with them. In Freeze view, the arrow keys move them. ${KEYS.undo} undoes a change.`}</p>
        <MovePad thing="front steps" onNudge={props.onNudge} disabled={off} width="Width" />
        <Note text={props.note} />
      </div>
    );
  }
  const f = (plan.features ?? []).find((x) => x.id === id);
  if (!f) return <Back group="Landscaping" />;
  const label = FEATURE_LABELS[f.kind];
  const fence = f.kind === "fence";
  const walkway = f.kind === "walkway";
  let text = "";
  if (walkway) text = `${f.w ?? f.front?.width ?? 1} by ${f.h ?? f.front?.length ?? 1} tiles. It stays where you put it, even if the front steps move.`;
  else if (fence) text = `${plural(fence_length(f), "tile")} long. One fence can be 1 to 10 tiles long. Add another for more.`;
  text += ` In Freeze view, the arrow keys move it${fence ? ", + and − change its length, and R turns it" : ""}. ${KEYS.undo} undoes a change.`;
  return (
    <div title={off ? "The design is locked. Unlock it to make a change." : undefined}>
      <Back group="Landscaping" />
      <h2 className="house-panel-title">{label}</h2>
      <label className="house-field">
        Name
        <input type="text" aria-label={`${label} name`} value={f.name} disabled={off} maxLength={60} onChange={(e) => props.setHouse(update_feature(plan, f.id, { name: e.target.value }))} />
      </label>
      <p className="section-note">{text.trim()}</p>
      <MovePad thing={label.toLowerCase()} onNudge={props.onNudge} disabled={off} width={fence ? "Length" : walkway ? "Width" : undefined} depth={walkway} />
      {fence ? (
        <button type="button" className="button" disabled={off} title="Turn the fence a quarter turn (R in Freeze view)" onClick={() => props.onTurnFence(f.id)}>
          Turn a Quarter
        </button>
      ) : null}
      <Note text={props.note} />
      <button type="button" className="button danger" disabled={off} onClick={() => {
        props.setHouse(remove_feature(plan, f.id));
        props.onSelect(null);
      }}>
        {`Remove ${label}`}
      </button>
    </div>
  );
}
