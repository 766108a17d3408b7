// Components every screen shares: badges (lib/badge), relative times, the
// page header and the title-bar slots (lib/titleBar), folding lists, the
// settings draft and its save row, the fill meter, the just-changed flag and
// folded parts.

import { useEffect, useId, useRef, useState, type ReactNode } from "react";
import { capitalise, timeAgo } from "./helpers";
import { addUnsavedCheck } from "./unsaved";
import { ToolbarTitle } from "./titleBar";
import type { Settings } from "./types";

export { Badge } from "./badge";
export { TitleSlotsCtx, ToolbarItems, ToolbarTitle, type TitleSlots } from "./titleBar";

export function TimeAgo(props: { ms: number; now?: number }) {
  const [now, setNow] = useState(() => props.now ?? Date.now());
  useEffect(() => {
    if (props.now !== undefined) return;
    const t = setInterval(() => setNow(Date.now()), 30_000);
    return () => clearInterval(t);
  }, [props.now]);
  return <time dateTime={new Date(props.ms).toISOString()}>{capitalise(timeAgo(props.ms, props.now ?? now))}</time>;
}

export function PageHeader(props: { title: string; sub?: ReactNode; compact?: boolean }) {
  const ref = useRef<HTMLElement | null>(null);
  const [headerVisible, setHeaderVisible] = useState(true);
  useEffect(() => {
    const el = ref.current;
    if (!el || typeof IntersectionObserver === "undefined") return;
    const scroller = el.closest("[data-scroll]");
    const io = new IntersectionObserver(
      (entries) => {
        for (const e of entries) setHeaderVisible(e.intersectionRatio >= 0.5);
      },
      { root: scroller, threshold: [0, 0.5, 1] },
    );
    io.observe(el);
    return () => io.disconnect();
  }, []);
  return (
    <>
      <header ref={ref} className={`page-header${props.compact ? " compact" : ""}`}>
        <h1 tabIndex={-1} data-page-title="">
          {props.title}
        </h1>
        {props.sub ? <p className="page-sub">{props.sub}</p> : null}
      </header>
      <ToolbarTitle shown={!headerVisible}>{props.title}</ToolbarTitle>
    </>
  );
}

export function FoldingList<T>(props: {
  items: T[];
  render: (item: T, index: number) => ReactNode;
  headingId?: string;
  peek?: number;
  min?: number;
  selected?: (item: T) => boolean;
  noun?: string;
  buttonInside?: boolean;
}) {
  const peek = props.peek ?? 5;
  const min = props.min ?? 8;
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement | null>(null);
  const folds = props.items.length >= min;
  const selectedAt = props.selected ? props.items.findIndex(props.selected) : -1;
  const forcedOpen = folds && selectedAt >= peek;
  const showAll = !folds || open || forcedOpen;
  const shown = showAll ? props.items : props.items.slice(0, peek);
  const n = props.items.length;
  const label = showAll
    ? props.noun
      ? `Show fewer ${props.noun}`
      : "Show fewer"
    : props.noun
      ? `Show all ${n} ${props.noun}`
      : `Show all (${n})`;
  const toggle = () => {
    setOpen((o) => !o);
    requestAnimationFrame(() => button.current?.scrollIntoView({ block: "nearest" }));
  };
  const fold = folds ? (
    <button
      ref={button}
      type="button"
      className="fold-button"
      onClick={toggle}
      aria-disabled={forcedOpen || undefined}
      disabled={forcedOpen}
    >
      {label}
    </button>
  ) : null;
  return (
    <>
      <ul className="folding-list" aria-labelledby={props.headingId}>
        {shown.map((item, i) => (
          <li key={i}>{props.render(item, i)}</li>
        ))}
        {props.buttonInside && fold ? <li className="fold-row">{fold}</li> : null}
      </ul>
      {!props.buttonInside ? fold : null}
    </>
  );
}

/** Registers this screen's unsaved changes while it is mounted. */
export function useUnsavedChanges(dirty: boolean): void {
  const ref = useRef(dirty);
  ref.current = dirty;
  useEffect(() => addUnsavedCheck(() => ref.current), []);
}

/** What a settings draft needs: the record shown and the way to save one. */
export interface SettingsSource {
  settings: Settings | null;
  saveSettings: (next: Settings) => Promise<string>;
}

/**
 * `draft` with every field the household has not changed since `base` taken
 * from `next`: what they typed stays, the rest follows the record.
 */
function rebaseDraft(draft: Settings | null, base: Settings | null, next: Settings | null): Settings | null {
  if (!next) return null;
  if (!draft || !base) return structuredClone(next);
  const out = structuredClone(next) as unknown as Record<string, unknown>;
  for (const [key, value] of Object.entries(draft)) {
    if (JSON.stringify(value) !== JSON.stringify(base[key as keyof Settings])) out[key] = value;
  }
  return out as unknown as Settings;
}

export function useSettingsDraft(ctx: SettingsSource) {
  const [draft, setDraft] = useState<Settings | null>(() => (ctx.settings ? structuredClone(ctx.settings) : null));
  const [note, setNote] = useState("");
  // The record the draft's untouched fields came from; a save makes it the
  // record sent, so what is typed while the save is on its way stays.
  const base = useRef(ctx.settings);
  useEffect(() => {
    const from = base.current;
    base.current = ctx.settings;
    setDraft((d) => rebaseDraft(d, from, ctx.settings));
  }, [ctx.settings]);
  const dirty = draft !== null && ctx.settings !== null && JSON.stringify(draft) !== JSON.stringify(ctx.settings);
  useUnsavedChanges(dirty);
  const noteTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (noteTimer.current) clearTimeout(noteTimer.current);
  }, []);
  const save = async () => {
    if (!draft) return;
    base.current = draft;
    const answer = await ctx.saveSettings(draft);
    setNote(answer);
    if (noteTimer.current) clearTimeout(noteTimer.current);
    noteTimer.current = setTimeout(() => setNote(""), 1500);
  };
  return { draft, setDraft, note, save, dirty };
}

export function SaveRow(props: { note: string; onSave: () => void; dirty: boolean }) {
  return (
    <div className="save-row">
      <button type="button" className={props.dirty ? "button primary" : "button"} onClick={props.onSave}>
        {props.dirty ? "Save Changes" : "Save"}
      </button>
      <span className="save-note" role="status">
        {/* A fresh answer shows for its moment even while the draft stays dirty. */}
        {props.note || (props.dirty ? "Changed, not saved yet." : "")}
      </span>
    </div>
  );
}

/** The meter's level, texts and bar; `spoken` joins the two texts for assistive technology. */
export function fillMeterState(used: number, budget: number, label?: (used: string, budget: string) => string) {
  const level: "ok" | "near" | "over" = used > budget ? "over" : budget > 0 && used >= budget * 0.85 ? "near" : "ok";
  const fmt = (n: number) => n.toLocaleString();
  const text = label ? label(fmt(used), fmt(budget)) : `${fmt(used)} of ${fmt(budget)} characters`;
  const extra = level === "over" ? `Over by ${fmt(used - budget)}. Lines that do not fit are skipped.` : level === "near" ? "Nearly full" : null;
  const fill = level === "over" ? 100 : budget === 0 ? 0 : (used / budget) * 100;
  const mark = level === "over" ? (budget / used) * 100 : null;
  const spoken = extra === null ? text : `${text.replace(/\.$/, "")}. ${extra}`;
  return { level, text, extra, fill, mark, spoken };
}

export function FillMeter(props: { used: number; budget: number; label?: (used: string, budget: string) => string }) {
  const { used, budget } = props;
  const m = fillMeterState(used, budget, props.label);
  const id = useId();
  return (
    <div className={`fill-meter ${m.level}`}>
      <div
        role="meter"
        aria-label="Always in mind"
        aria-valuemin={0}
        aria-valuemax={budget}
        aria-valuenow={Math.min(used, budget)}
        aria-valuetext={m.spoken}
        aria-describedby={id}
        className="fill-bar"
      >
        <span className="fill" style={{ width: `${m.fill}%` }} />
        {m.mark !== null ? <span className="fill-mark" style={{ left: `${m.mark}%` }} /> : null}
      </div>
      <p id={id} className="fill-text">
        {m.text}
        {m.extra !== null ? ` ${m.extra}` : ""}
      </p>
    </div>
  );
}

/** True for `ms` after the value changes (by identity); false on the first render. */
export function useJustChanged(value: unknown, ms = 3000): boolean {
  const [on, setOn] = useState(false);
  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    setOn(true);
    const t = setTimeout(() => setOn(false), ms);
    return () => clearTimeout(t);
  }, [value, ms]);
  return on;
}

/** A plain page for a screen that has not arrived yet. */
export function PlaceholderPage(props: { title: string }) {
  return (
    <div className="page-body">
      <PageHeader title={props.title} />
      <div className="placeholder-card">
        <p>This part of Tovrin is still being built.</p>
      </div>
    </div>
  );
}

/** A folded part: its summary line, and the rest shown once it is opened. */
export function Disclosure(props: { summary: string; children: ReactNode }) {
  return (
    <details className="disclosure">
      <summary>{props.summary}</summary>
      {props.children}
    </details>
  );
}
