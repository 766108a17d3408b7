// The loaded plan and everything that changes it: loading and migrating,
// the undo history with its merge rules, the lock, and the save that
// follows every change. The House, Staff and Devices screens share one store.

import type { HousePlan } from "./kinds";
import { add_yard_ring, clean_open_walls, lock_house, normalise_house, order_plan, settle_loaded_lock, settle_lock, unlock_house } from "./model";
import { migrate_house, migration_tag, same_plan } from "./migrate";
import { dismissNotice, notify } from "../../lib/notices";
import { errorText } from "../../lib/bridge";

export const HISTORY_LIMIT = 60;
export const MERGE_MS = 600;
export const SAVE_DELAY_MS = 400;

type Call = (name: string, args?: Record<string, unknown>) => Promise<unknown>;

export interface HouseDeps {
  call: Call;
  now?: () => number;
  log?: (text: string) => void;
  /** The focused text field a change comes from (null when none). */
  field?: () => unknown;
  /** Tells the household a save failed and why; null once a later save went through. */
  saveNotice?: (text: string | null) => void;
}

export interface ChangeOptions {
  /** A repeat of the last change (an arrow key held down): always one step with it. */
  merge?: boolean;
}

export interface HouseSnapshot {
  /** Not loaded yet (undefined), none (null), or the plan. */
  plan: HousePlan | null | undefined;
  canUndo: boolean;
  canRedo: boolean;
}

const NON_TEXT_INPUTS = new Set(["checkbox", "radio", "button", "submit", "reset"]);

/** The text field that has the focus: a text area, or an input other than a box or button. */
export function focused_text_field(): Element | null {
  if (typeof document === "undefined") return null;
  const el = document.activeElement;
  if (el instanceof HTMLTextAreaElement) return el;
  if (el instanceof HTMLInputElement && !NON_TEXT_INPUTS.has(el.type)) return el;
  return null;
}


/** The page's notice of a failed save: one at a time, taken back once a save goes through. */
function page_save_notice(): (text: string | null) => void {
  let shown: number | null = null;
  return (text) => {
    if (text !== null) shown = notify(text, { kind: "error", key: "house-save" });
    else if (shown !== null) {
      dismissNotice(shown);
      shown = null;
    }
  };
}

export class HouseStore {
  private plan: HousePlan | null | undefined = undefined;
  private past: HousePlan[] = [];
  private future: HousePlan[] = [];
  private lastAt = -Infinity;
  private lastField: unknown = null;
  private saveTimer: ReturnType<typeof setTimeout> | null = null;
  private loading: Promise<void> | null = null;
  private listeners = new Set<() => void>();
  private snap: HouseSnapshot = { plan: undefined, canUndo: false, canRedo: false };
  private readonly deps: Required<HouseDeps>;

  constructor(deps: HouseDeps) {
    this.deps = {
      now: () => Date.now(),
      log: (text) => console.error(text),
      field: focused_text_field,
      saveNotice: page_save_notice(),
      ...deps,
    };
  }

  subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };

  snapshot = (): HouseSnapshot => this.snap;

  current(): HousePlan | null | undefined {
    return this.plan;
  }

  private changed(): void {
    this.snap = { plan: this.plan, canUndo: this.past.length > 0, canRedo: this.future.length > 0 };
    for (const fn of [...this.listeners]) fn();
  }

  private show(plan: HousePlan | null): void {
    this.plan = plan;
    this.changed();
    this.scheduleSave();
  }

  private scheduleSave(): void {
    if (this.saveTimer) clearTimeout(this.saveTimer);
    this.saveTimer = setTimeout(() => {
      this.saveTimer = null;
      const plan = this.plan;
      if (!plan) return;
      this.deps.call("household_save", { house: plan }).then(
        () => this.deps.saveNotice(null),
        (e: unknown) => {
          this.deps.log(`The house was not saved: ${errorText(e)}`);
          this.deps.saveNotice(`The house was not saved. ${errorText(e)}`);
        },
      );
    }, SAVE_DELAY_MS);
  }

  /** Loads the plan once per page life; later calls answer the same promise. */
  load(): Promise<void> {
    this.loading ??= this.readPlan();
    return this.loading;
  }

  private async readPlan(): Promise<void> {
    let raw: unknown = null;
    try {
      raw = await this.deps.call("household_load", {});
    } catch (e) {
      this.deps.log(`The house did not load: ${errorText(e)}`);
    }
    if (this.plan !== undefined) return;
    const read = raw === null || raw === undefined ? null : normalise_house(raw);
    if (!read || !read.ok) {
      this.plan = null;
      this.changed();
      return;
    }
    const settled = settle_loaded_lock(read.house);
    const migrated = migrate_house(settled);
    if (same_plan(migrated, settled)) {
      this.plan = settled;
      this.changed();
      return;
    }
    try {
      await this.deps.call("household_keep_copy", { tag: migration_tag(settled) });
    } catch (e) {
      this.deps.log(`The house's earlier version was not kept: ${errorText(e)}`);
    }
    this.show(migrated);
  }

  private pushHistory(merge: boolean): void {
    const now = this.deps.now();
    const field = this.deps.field();
    const within = now - this.lastAt <= MERGE_MS;
    const sameField = field !== null && field === this.lastField;
    // A key held down is one step however slowly its repeats are drawn; typing in one field merges within the pause.
    if (!(merge || (within && sameField)) && this.plan) {
      this.past.push(this.plan);
      if (this.past.length > HISTORY_LIMIT) this.past.splice(0, this.past.length - HISTORY_LIMIT);
    }
    this.future = [];
    this.lastAt = now;
    this.lastField = field;
  }

  /** The change operation: the next plan (or a function of the current one), or none. */
  set_house = (next: HousePlan | null | ((current: HousePlan | null) => HousePlan | null), options: ChangeOptions = {}): void => {
    const current = this.plan ?? null;
    const value = typeof next === "function" ? next(current) : next;
    if (value === current) return;
    this.pushHistory(options.merge === true);
    if (value === null) {
      this.show(null);
      return;
    }
    const settled = settle_lock(current, value);
    const cleaned = order_plan({ ...settled, openWalls: clean_open_walls(settled.openWalls, settled.rooms, true) });
    if (!cleaned.openWalls?.length) delete cleaned.openWalls;
    this.show(add_yard_ring(cleaned));
  };

  set_lock = (locked: boolean): void => {
    const current = this.plan;
    if (!current) return;
    this.pushHistory(false);
    this.show(locked ? lock_house(current) : unlock_house(current));
  };

  undo = (): void => {
    const previous = this.past.pop();
    if (!previous) return;
    if (this.plan) this.future.push(this.plan);
    this.lastAt = -Infinity;
    this.show(previous);
  };

  redo = (): void => {
    const next = this.future.pop();
    if (!next) return;
    if (this.plan) this.past.push(this.plan);
    this.lastAt = -Infinity;
    this.show(next);
  };

  /** Ends the pending save timer (the page is going away). */
  dispose(): void {
    if (this.saveTimer) clearTimeout(this.saveTimer);
    this.saveTimer = null;
  }
}
