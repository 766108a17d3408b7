// The builder box: the household describes its home and the AI draws it,
// or, on a plan with rooms, describes a change that is previewed before it
// applies. Drawing uses `chat`, changes `chat_raw`; Stop is `cancel_chat`.

import { useEffect, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { call, errorText, subscribe } from "../../lib/bridge";
import { useUnsavedChanges } from "../../lib/frame";
import { useEngine } from "../../engine/context";
import { useHousehold } from "../../household/context";
import { useHouse } from "../plan/context";
import type { HousePlan } from "../plan/kinds";
import { migrate_house } from "../plan/migrate";
import { normalise_house } from "../plan/model";
import "./commands";
import { apply_preview, change_prompt, no_list_text, preview_edits, read_edits, type ChangePreview } from "./changes";
import { draw_outcome_text, drawing_message, drawing_prompt, expected_rooms, floor_area, merge_drawn, type AreaUnit } from "./draw";
import { first_json_object } from "./extract";
import { ProgressMeter, TICK_MS, pass_fraction, progress_caption, type Job, type Stage } from "./progress";
import "./builder.css";

export const AI_OFF = "The AI is off. Turn it on at the bottom left, then try again.";
const STOPPED_CHANGE = "Stopped. Nothing was changed.";

export interface BuilderNote {
  text: string;
  /** The plan Undo puts back; none when there is nothing to undo. */
  undo?: HousePlan;
  undoTitle?: string;
  error?: boolean;
}

interface Running {
  mode: "draw" | "change";
  job: Job;
  stage: Stage | null;
  stageAt: number;
  reply: string;
  hints: { devices: number; staff: number; rooms: number };
}


/**
 * Waits until what was just drawn has been painted: the next frame has
 * begun. A hidden page draws no frames, so there it waits for nothing.
 */
const painted = () =>
  new Promise<void>((done) => {
    const finish = () => {
      document.removeEventListener("visibilitychange", finish);
      done();
    };
    if (document.visibilityState === "hidden") return finish();
    document.addEventListener("visibilitychange", finish);
    requestAnimationFrame(() => requestAnimationFrame(finish));
  });

/**
 * The box itself. On a plan without rooms it draws ("Draw My House"); on one
 * with rooms it previews a described change ("Preview Changes").
 */
export function BuilderBox(props: { initialNote?: BuilderNote | null; onNote?: (note: BuilderNote) => void }) {
  const house = useHouse();
  const engine = useEngine();
  const household = useHousehold();
  const plan = house.plan ?? null;
  const withRooms = plan !== null && plan.rooms.length > 0;
  const [text, setText] = useState("");
  const [area, setArea] = useState("");
  const [unit, setUnit] = useState<AreaUnit>("sqft");
  const [busy, setBusy] = useState(false);
  const [stopping, setStopping] = useState(false);
  const [note, setNote] = useState<BuilderNote | null>(props.initialNote ?? null);
  const [preview, setPreview] = useState<ChangePreview | null>(null);
  const [bar, setBar] = useState<{ fraction: number; caption: string } | null>(null);
  const running = useRef<Running | null>(null);
  const meter = useRef(new ProgressMeter());
  const planRef = useRef(plan);
  planRef.current = plan;
  useUnsavedChanges(text.trim() !== "");

  // Tokens of a run without an id are the builder's own reply as it streams.
  useEffect(
    () =>
      subscribe("chat-token", (t) => {
        const r = running.current;
        if (!r || t.run !== null) return;
        if (r.stage === "reading" || r.stage === null) {
          r.stage = "sketching";
          r.stageAt = Date.now();
        }
        r.reply += t.text;
      }),
    [],
  );

  const tick = () => {
    const r = running.current;
    if (!r) return;
    const fraction = r.stage === null ? 0 : meter.current.show(pass_fraction(r.job, { stage: r.stage, elapsed: Date.now() - r.stageAt, reply: r.reply }, r.hints));
    setBar({ fraction, caption: progress_caption(r.mode, r.stage, null, false) });
  };
  useEffect(() => {
    if (!busy) return;
    const t = setInterval(tick, TICK_MS);
    return () => clearInterval(t);
  }, [busy]);

  const begin = (mode: "draw" | "change", hints: Running["hints"]) => {
    meter.current = new ProgressMeter();
    running.current = { mode, job: mode === "draw" ? "describe" : "change", stage: null, stageAt: Date.now(), reply: "", hints };
    setBusy(true);
    setStopping(false);
    setNote(null);
    setPreview(null);
    tick();
  };
  // Every caption is on screen for a frame at least, however soon the next
  // one comes: the one shown now (a reply read in one go sketched all the
  // same), then the new stage's.
  const stage = async (s: Stage) => {
    flushSync(tick);
    await painted();
    const r = running.current;
    if (r && r.stage !== s) {
      r.stage = s;
      r.stageAt = Date.now();
    }
    flushSync(tick);
    await painted();
  };
  const end = () => {
    running.current = null;
    setBusy(false);
    setStopping(false);
    setBar(null);
  };

  const ready = async (): Promise<boolean> => {
    try {
      return (await engine.ensureModelFor({ hasPicture: false })) !== null;
    } catch {
      return false;
    }
  };

  const draw = async () => {
    const said = text.trim();
    if (!said) return;
    const before = planRef.current;
    begin("draw", { devices: before?.devices.length ?? 0, staff: household.agents.length, rooms: expected_rooms(said) });
    if (!(await ready())) {
      end();
      setNote({ text: AI_OFF, error: true });
      return;
    }
    await stage("reading");
    const sizeGiven = !before || before.rooms.length === 0 ? floor_area(Number(area), unit) : null;
    const message = drawing_message(drawing_prompt(before, household.agents, area.trim() ? sizeGiven : null), said, null);
    let stopped = false;
    let remembered = "";
    let drawn: HousePlan | null = null;
    let notes: string[] = [];
    try {
      const reply = await call("chat", { messages: [{ role: "user", content: message }] });
      if (reply.cancelled) stopped = true;
      else {
        await stage("checking");
        const value = first_json_object(reply.reply);
        if (value === null) remembered = reply.reply.slice(0, 300);
        else {
          const read = normalise_house(value);
          if (!read.ok) remembered = read.error;
          else {
            drawn = migrate_house(merge_drawn(planRef.current, read.house));
            notes = read.notes;
          }
        }
      }
    } catch (e) {
      remembered = errorText(e);
    }
    if (drawn) {
      await stage("raising");
      house.set_house(drawn);
    }
    end();
    const outcome = draw_outcome_text({
      drawn: drawn ? 1 : 0, passes: 1, pictures: 0, stopped, rooms: drawn?.rooms.length ?? 0, notes, remembered, unread: [], remaining: 0,
    });
    const shown: BuilderNote = { text: outcome, error: !drawn, undo: drawn && before && before.rooms.length ? before : undefined };
    setNote(shown);
    if (!stopped && drawn) setText("");
    // The page swaps the start screen for the house once it has rooms; the note goes along.
    if (drawn) props.onNote?.(shown);
  };

  const change = async () => {
    const said = text.trim();
    const current = planRef.current;
    if (!said || !current) return;
    begin("change", { devices: 0, staff: 0, rooms: 0 });
    if (!(await ready())) {
      end();
      setNote({ text: AI_OFF, error: true });
      return;
    }
    await stage("reading");
    try {
      const reply = await call("chat_raw", { messages: [{ role: "user", content: change_prompt(current, said) }] });
      if (reply.cancelled) {
        end();
        setNote({ text: STOPPED_CHANGE });
        return;
      }
      await stage("checking");
      const read = read_edits(reply.reply);
      end();
      if (read.none) {
        setNote({ text: no_list_text(reply.reply), error: true });
        return;
      }
      const basis = planRef.current ?? current;
      const p = preview_edits(basis, read.edits, read.notes);
      if (p.preview) setPreview(p.preview);
      else setNote({ text: p.text });
    } catch (e) {
      end();
      setNote({ text: errorText(e) === "cancelled" ? STOPPED_CHANGE : errorText(e), error: true });
    }
  };

  const apply = () => {
    const current = planRef.current;
    if (!preview || !current) return;
    const outcome = apply_preview(current, preview);
    if (outcome.kind === "again") {
      setPreview(outcome.preview);
      setNote({ text: outcome.text });
      return;
    }
    house.set_house(migrate_house(outcome.plan));
    setPreview(null);
    setNote({ text: outcome.text, undo: current, undoTitle: "Back as it was before that change." });
    setText("");
  };

  const stop = () => {
    setStopping(true);
    void call("cancel_chat").catch(() => undefined);
  };

  const undo = () => {
    if (!note?.undo) return;
    house.set_house(note.undo);
    setNote(null);
  };

  const drawing = !withRooms;
  const areaOk = area.trim() === "" || floor_area(Number(area), unit) !== null;
  return (
    <div className="builder-box" data-builder={drawing ? "draw" : "change"} aria-busy={busy || undefined}>
      <label className="sr-only" htmlFor="builder-text">
        {drawing ? "Describe your home" : "Describe the change"}
      </label>
      <textarea
        id="builder-text"
        className="builder-text"
        rows={4}
        value={text}
        disabled={busy}
        placeholder={
          drawing
            ? "Describe your home: a two-bedroom bungalow with an open kitchen and living room, a bathroom, a small office, and a garage on the left…"
            : "Describe the change: replace the roof with a rooftop patio, add a deck behind the kitchen, call the small bedroom the office…"
        }
        onChange={(e) => setText(e.target.value)}
      />
      {drawing ? (
        <div className="builder-area">
          <label>
            Total floor area, if you know it
            <input type="number" min={0} step={10} placeholder="1500" value={area} disabled={busy} onChange={(e) => setArea(e.target.value)} aria-invalid={!areaOk || undefined} />
          </label>
          <select aria-label="Unit" value={unit} disabled={busy} onChange={(e) => setUnit(e.target.value as AreaUnit)}>
            <option value="sqft">square feet</option>
            <option value="sqm">square metres</option>
          </select>
          <p className="section-note">A listing or property assessment has this number. It helps Tovrin get the size right.</p>
        </div>
      ) : null}
      <div className="button-row">
        <button type="button" className="button primary" disabled={busy || !text.trim() || !areaOk} onClick={() => void (drawing ? draw() : change())}>
          {busy ? (drawing ? "Drawing…" : "Working It Out…") : drawing ? "Draw My House" : "Preview Changes"}
        </button>
        {busy ? (
          <button type="button" className="button" disabled={stopping} onClick={stop}>
            {stopping ? "Stopping…" : "Stop"}
          </button>
        ) : null}
      </div>
      {bar ? (
        <div className="builder-progress" role="status">
          <progress max={1} value={bar.fraction} aria-label="Progress" />
          <span>{bar.caption}</span>
        </div>
      ) : null}
      {preview ? (
        <div className="builder-preview" role="region" aria-label="Change preview">
          <p>These changes, and nothing else:</p>
          <ul>
            {preview.done.map((line, i) => (
              <li key={`d${i}`}>{line}</li>
            ))}
            {[...preview.skipped, ...preview.notes].map((line, i) => (
              <li key={`s${i}`} className="builder-not-done">{`Not done: ${line}`}</li>
            ))}
          </ul>
          <div className="button-row">
            <button type="button" className="button" onClick={() => setPreview(null)}>
              Cancel
            </button>
            <button type="button" className="button primary" onClick={apply}>
              Apply
            </button>
          </div>
        </div>
      ) : null}
      {note ? (
        <div className={note.error ? "builder-note builder-error" : "builder-note"} role={note.error ? "alert" : "status"}>
          <span>{note.text}</span>
          {note.undo ? (
            <button type="button" className="button" title={note.undoTitle} onClick={undo}>
              Undo
            </button>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}

/** The same box behind the editor's "Describe Changes": a described change to the plan with rooms. */
export function DescribeChangesBox(props: { initialNote?: BuilderNote | null }) {
  return <BuilderBox initialNote={props.initialNote} />;
}
