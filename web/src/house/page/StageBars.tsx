// The bars around the house in 3D: the lock notice, the stage bar (how the
// house is cut open, spin, names, export) and the row below (freeze, walls,
// the status line, expand).

import type { StageSettings } from "./RoomsScreen";

type SetStage = (patch: Partial<StageSettings>) => void;

export function LockNotice(props: { notice: { text: string; ok: boolean }; unplacedNow: string[]; close: () => void }) {
  const { notice, unplacedNow } = props;
  return (
    <div className="house-notice" role="status" data-notice={notice.ok ? "locked" : "unlocked"}>
      <span>
        {notice.text}
        {!notice.ok && unplacedNow.length ? ` Unplaced now: ${unplacedNow.join(", ")}.` : ""}
      </span>
      {notice.ok ? (
        <button type="button" className="button" onClick={props.close}>
          OK
        </button>
      ) : null}
    </div>
  );
}

export function StageBar(props: { stage: StageSettings; set: SetStage; exportClip: () => void }) {
  const { stage, set } = props;
  const spinDisabled = stage.frozen;
  return (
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
      <button type="button" className="button" title="Save a picture or a clip of the house to Tovrin > Exports" onClick={props.exportClip}>
        Export…
      </button>
    </div>
  );
}

export function StageRow(props: { stage: StageSettings; set: SetStage; locked: boolean; status: string | null; placing: boolean; cancelPlacing: () => void; refit: () => void }) {
  const { stage, set } = props;
  return (
    <div className="house-stage-row">
      <label title={props.locked ? "The design is locked. Unlock it first." : "Hold the house still so the arrow keys move what you picked (E)."}>
        <input type="checkbox" role="switch" checked={stage.frozen} disabled={props.locked} onChange={(e) => set({ frozen: e.target.checked, wallTool: false })} />
        Freeze view
      </label>
      {stage.frozen ? (
        <label title="Draw a wall, or open one (W)">
          <input type="checkbox" role="switch" checked={stage.wallTool} onChange={(e) => set({ wallTool: e.target.checked })} />
          Walls
        </label>
      ) : null}
      {props.status ? (
        <span className="house-status" role="status">
          {props.status}
        </span>
      ) : null}
      {props.placing ? (
        <button type="button" className="button" onClick={props.cancelPlacing}>
          Cancel
        </button>
      ) : null}
      {stage.expanded ? (
        <button type="button" className="button" title="Back to the page (Esc)" onClick={() => { set({ expanded: false }); props.refit(); }}>
          Done
        </button>
      ) : (
        <button type="button" className="button" title="Fill the window with the house" onClick={() => { set({ expanded: true }); props.refit(); }}>
          Expand
        </button>
      )}
    </div>
  );
}
