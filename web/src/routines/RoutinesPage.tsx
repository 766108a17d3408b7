// Workshop > Routines: the routines, their editor, Run Now and Past Runs.

import { useEffect, useRef, useState } from "react";
import { call, showError } from "../lib/bridge";
import { PageHeader } from "../lib/frame";
import { confirmDialog } from "../lib/notices";
import { useEngine } from "../engine/context";
import { useHousehold } from "../household/context";
import { BUILDER_ID } from "../household/panel";
import type { StaffMember } from "../lib/types";
import type { ToolRow } from "./commands";
import {
  asRoutine,
  canSave,
  cardLine,
  newRoutine,
  runLine,
  saveEdited,
  WEEKDAYS,
  type RoutineRecord,
  type RunRecord,
} from "./logic";
import { markRoutinesOpened, useRoutineStatus } from "./status";
import "./routines.css";

const ABOUT =
  "A routine asks the AI something on a schedule, such as a meal plan from the Home Chef every Monday or a nightly tally of your receipts. Routines run while Tovrin is running, even with the window closed. They use the AI that is already on and never start one. If your computer was asleep at the scheduled time, a routine runs once when it wakes. Results are saved under Artifacts.";
const AI_OFF = " The AI is off right now, so anything due waits until it is on.";
const TOOLS_NOTE =
  "Tick a tool to let this routine use it while you are away. Tools that only look at files in your Tovrin folder, and tools you always allow, are already included. A tool that asks every time cannot run in a routine, such as one that looks at mcp.json or at files elsewhere on this computer.";

const sameTool = (a: ToolRow, b: ToolRow) => a.server === b.server && a.tool === b.tool;
const toolKey = (t: ToolRow) => `${t.server}\u0000${t.tool}`;
const rows = (v: unknown): ToolRow[] => (Array.isArray(v) ? (v as ToolRow[]) : []);

/** The tools the editor lists: the low-risk ones, then this routine's allowed ones not listed yet. */
async function editorTools(id: string): Promise<{ tools: ToolRow[]; allowed: ToolRow[] }> {
  const [low, allowed] = await Promise.all([
    call("tools_low_risk").then(rows, () => []),
    call("routine_tools", { id }).then(rows, () => []),
  ]);
  return { tools: [...low, ...allowed.filter((a) => !low.some((l) => sameTool(l, a)))], allowed };
}

function Editor(props: {
  draft: RoutineRecord;
  isNew: boolean;
  staff: StaffMember[];
  /** True once the routine and its ticks are saved. */
  save: (r: RoutineRecord, ticks: { tools: ToolRow[]; allowed: ToolRow[]; ticked: Set<string> }) => Promise<boolean>;
  /** After a save: `done` when nothing changed while it was on its way, so the editor closes. */
  saved: (done: boolean) => void;
  remove: () => void;
  cancel: () => void;
}) {
  const [r, setR] = useState(props.draft);
  // What the last save wrote, while the editor stays open with changes made
  // after it began.
  const [savedAs, setSavedAs] = useState<RoutineRecord | null>(null);
  const latest = useRef(r);
  latest.current = r;
  const [tools, setTools] = useState<{ tools: ToolRow[]; allowed: ToolRow[] }>({ tools: [], allowed: [] });
  const [ticked, setTicked] = useState<Set<string>>(new Set());
  useEffect(() => {
    let live = true;
    void editorTools(props.draft.id).then((t) => {
      if (!live) return;
      setTools(t);
      setTicked(new Set(t.allowed.map(toolKey)));
    });
    return () => {
      live = false;
    };
  }, [props.draft.id]);
  const set = (change: Partial<RoutineRecord>) => setR((was) => ({ ...was, ...change }));
  const submit = async () => {
    const sent = r;
    if (!(await props.save(sent, { ...tools, ticked }))) return;
    const done = latest.current === sent;
    if (!done) setSavedAs(sent);
    props.saved(done);
  };
  const unsaved = savedAs !== null && JSON.stringify(savedAs) !== JSON.stringify(r);
  return (
    <form
      className="routine-editor card"
      data-routine-editor={r.id}
      onSubmit={(e) => {
        e.preventDefault();
        if (canSave(r)) void submit();
      }}
    >
      <div className="routine-editor-row">
        <input className="field" placeholder="Name" aria-label="Name" value={r.name} autoFocus onChange={(e) => set({ name: e.target.value })} />
        <label className="routine-on">
          <input type="checkbox" checked={r.enabled} onChange={(e) => set({ enabled: e.target.checked })} /> on
        </label>
      </div>
      <div className="routine-editor-row">
        <label className="routine-field">
          <span>How often</span>
          <select className="field" value={r.cadence === "hourly" || r.cadence === "daily" ? r.cadence : "weekly"} onChange={(e) => set({ cadence: e.target.value })}>
            <option value="hourly">Every hour</option>
            <option value="daily">Every day</option>
            <option value="weekly">Every week</option>
          </select>
        </label>
        {r.cadence !== "hourly" && r.cadence !== "daily" ? (
          <label className="routine-field">
            <span>Day of the week</span>
            <select className="field" value={String(r.weekday)} onChange={(e) => set({ weekday: Number(e.target.value) })}>
              {WEEKDAYS.map((d, i) => (
                <option key={d} value={String(i)}>
                  {d}
                </option>
              ))}
            </select>
          </label>
        ) : null}
        {r.cadence !== "hourly" ? (
          <label className="routine-field">
            <span>Time</span>
            <input className="field" type="time" value={r.time} onChange={(e) => set({ time: e.target.value })} />
          </label>
        ) : null}
        <label className="routine-field">
          <span>Staff member</span>
          <select className="field" value={r.agentId ?? ""} onChange={(e) => set({ agentId: e.target.value === "" ? null : e.target.value })}>
            <option value="">No staff member</option>
            {props.staff
              .filter((a) => a.id !== BUILDER_ID)
              .map((a) => (
                <option key={a.id} value={a.id}>
                  {a.name}
                </option>
              ))}
          </select>
        </label>
      </div>
      <textarea
        className="field routine-prompt"
        rows={4}
        aria-label="Prompt"
        placeholder="What should the AI do each time? A staff member reads their folders first, as in a normal chat."
        value={r.prompt}
        onChange={(e) => set({ prompt: e.target.value })}
      />
      <fieldset className="routine-tools">
        <legend>Tools this routine may use</legend>
        <p className="fine-print">{TOOLS_NOTE}</p>
        {tools.tools.length === 0 ? (
          <p className="fine-print">No tools to tick yet.</p>
        ) : (
          tools.tools.map((t) => (
            <label key={toolKey(t)} className="routine-tool">
              <input
                type="checkbox"
                checked={ticked.has(toolKey(t))}
                onChange={(e) =>
                  setTicked((was) => {
                    const next = new Set(was);
                    if (e.target.checked) next.add(toolKey(t));
                    else next.delete(toolKey(t));
                    return next;
                  })
                }
              />{" "}
              {`${t.tool} from ${t.server}`}
            </label>
          ))
        )}
      </fieldset>
      <div className="button-row">
        <button type="submit" className="button primary" disabled={!canSave(r)}>
          Save
        </button>
        <button type="button" className="button" onClick={props.cancel}>
          Cancel
        </button>
        {!props.isNew ? (
          <button type="button" className="button danger" onClick={props.remove}>
            Delete
          </button>
        ) : null}
        {unsaved ? (
          <span className="fine-print" role="status">
            Changed, not saved yet.
          </span>
        ) : null}
      </div>
    </form>
  );
}

function PastRuns(props: { routine: RoutineRecord }) {
  const [runs, setRuns] = useState<RunRecord[] | null>(null);
  const [allowed, setAllowed] = useState<Set<string>>(new Set());
  const id = props.routine.id;
  useEffect(() => {
    let live = true;
    call("routine_history", { id, limit: 10 }).then(
      (list) => live && setRuns(Array.isArray(list) ? list : []),
      () => live && setRuns([]),
    );
    return () => {
      live = false;
    };
  }, [id, props.routine.lastRun, props.routine.lastStatus]);
  if (runs === null) return null;
  const allow = async (t: ToolRow) => {
    try {
      await call("routine_tools_allow", { id, server: t.server, tool: t.tool });
      setAllowed((was) => new Set(was).add(toolKey(t)));
    } catch (err) {
      showError(err);
    }
  };
  return (
    <div className="routine-runs" data-routine-runs={id}>
      {runs.length === 0 ? (
        <p className="fine-print">No runs recorded yet.</p>
      ) : (
        <ul>
          {runs.map((run, i) => (
            <li key={`${run.startedMs}-${i}`} data-run="">
              <span className="routine-run-line">{runLine(run)}</span>
              {(Array.isArray(run.skipped) ? run.skipped : []).map((t) => (
                <div key={toolKey(t)} className="routine-skipped">
                  <span>{`Skipped: ${t.tool} needs your OK`}</span>{" "}
                  {t.lowRisk ? (
                    allowed.has(toolKey(t)) ? (
                      <span>{`This routine can use ${t.tool} from its next run.`}</span>
                    ) : (
                      <button type="button" className="button small" onClick={() => void allow(t)}>
                        Allow in This Routine
                      </button>
                    )
                  ) : (
                    <span>A routine cannot wait for you. In a chat, this tool asks first.</span>
                  )}
                </div>
              ))}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

export function RoutinesPage() {
  const household = useHousehold();
  const { live } = useEngine();
  const { refreshed } = useRoutineStatus();
  const list = household.routines.map(asRoutine);
  const [editing, setEditing] = useState<{ draft: RoutineRecord; isNew: boolean } | null>(null);
  const [runsOf, setRunsOf] = useState<string | null>(null);
  const [running, setRunning] = useState<Set<string>>(new Set());

  // While this screen shows, the routines count as looked at.
  useEffect(() => markRoutinesOpened(), [refreshed]);

  const staffName = (id: string) => household.agents.find((a) => a.id === id)?.name;

  const save = async (r: RoutineRecord, ticks: { tools: ToolRow[]; allowed: ToolRow[]; ticked: Set<string> }) => {
    try {
      await household.saveRoutines(saveEdited(list, r));
    } catch (err) {
      showError(err, "Routine not saved");
      return false;
    }
    for (const t of ticks.tools) {
      const was = ticks.allowed.some((a) => sameTool(a, t));
      const now = ticks.ticked.has(toolKey(t));
      try {
        if (now && !was) await call("routine_tools_allow", { id: r.id, server: t.server, tool: t.tool });
        if (!now && was) await call("routine_tools_stop", { id: r.id, server: t.server, tool: t.tool });
      } catch (err) {
        showError(err);
      }
    }
    return true;
  };

  const remove = async (id: string) => {
    const name = list.find((r) => r.id === id)?.name;
    const ok = await confirmDialog({
      title: "Delete this routine?",
      message: "Results it already saved stay under Artifacts.",
      action: `Delete ${name ?? "routine"}`,
      destructive: true,
    });
    if (!ok) return;
    try {
      await household.saveRoutines(list.filter((r) => r.id !== id));
    } catch (err) {
      showError(err, "Routine not deleted");
      return;
    }
    const tools = await call("routine_tools", { id }).then(rows, () => []);
    for (const t of tools) await call("routine_tools_stop", { id, server: t.server, tool: t.tool }).catch(() => undefined);
    setEditing(null);
  };

  const runNow = async (id: string) => {
    setRunning((was) => new Set(was).add(id));
    try {
      await household.runRoutine(id);
    } finally {
      setRunning((was) => {
        const next = new Set(was);
        next.delete(id);
        return next;
      });
    }
  };

  const editor = (draft: RoutineRecord, isNew: boolean) => (
    <Editor
      key={draft.id}
      draft={draft}
      isNew={isNew}
      staff={household.agents}
      save={save}
      saved={(done) => setEditing((e) => (done ? null : e && { ...e, isNew: false }))}
      remove={() => void remove(draft.id)}
      cancel={() => setEditing(null)}
    />
  );

  return (
    <div className="page-body routines-page">
      <PageHeader title="Routines" sub="Things Tovrin does on a schedule." />
      <p className="section-note">
        {ABOUT}
        {live ? "" : AI_OFF}
      </p>
      <div className="routines-toolbar">
        <button
          type="button"
          className="button"
          onClick={() => setEditing((e) => (e?.isNew ? e : { draft: newRoutine(Date.now()), isNew: true }))}
        >
          + New Routine
        </button>
        <span className="fine-print" data-routines-count="">{`${list.filter((r) => r.enabled).length} on · ${list.length} total`}</span>
      </div>
      {editing ? editor(editing.draft, editing.isNew) : null}
      {list.length === 0 && !editing ? <p className="section-note">No routines yet.</p> : null}
      <ul className="routine-cards">
        {list.map((r) => (
          <li key={r.id} className="routine-card card" data-routine={r.id}>
            <div className="routine-head">
              <span className="routine-name">{r.name}</span>
              <span className={`tag${r.enabled ? " on" : ""}`}>{r.enabled ? "On" : "Off"}</span>
            </div>
            <p className="routine-line">{cardLine(r, staffName)}</p>
            <p className="routine-text">{r.prompt}</p>
            <div className="button-row">
              <button type="button" className="button" disabled={!live || running.has(r.id)} onClick={() => void runNow(r.id)}>
                {running.has(r.id) ? "Running…" : "Run Now"}
              </button>
              <button type="button" className="button" aria-expanded={runsOf === r.id} onClick={() => setRunsOf(runsOf === r.id ? null : r.id)}>
                {runsOf === r.id ? "Hide Runs" : "Past Runs"}
              </button>
              <button type="button" className="button" onClick={() => setEditing({ draft: structuredClone(r), isNew: false })}>
                Edit
              </button>
            </div>
            {runsOf === r.id ? <PastRuns routine={r} /> : null}
          </li>
        ))}
      </ul>
    </div>
  );
}
