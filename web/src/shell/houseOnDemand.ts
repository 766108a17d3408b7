// The page root's house state, handed out through house/context.ts. The
// plan's rules (reading, migrating, the history, the lock) arrive with their
// own script the first time a screen asks for the plan, so the first screen
// does not carry them; until then the plan reads as not loaded yet.

import { useEffect, useRef, useSyncExternalStore } from "react";
import { call } from "../lib/bridge";
import type { HouseContext } from "../house/plan/context";
import type { HouseSnapshot, HouseStore } from "../house/plan/store";

const NOT_LOADED: HouseSnapshot = { plan: undefined, canUndo: false, canRedo: false };

type Change = Parameters<HouseStore["set_house"]>;

export class HouseOnDemand {
  private store: HouseStore | null = null;
  private arriving: Promise<HouseStore> | null = null;
  private listeners = new Set<() => void>();
  private disposed = false;

  subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };

  snapshot = (): HouseSnapshot => this.store?.snapshot() ?? NOT_LOADED;

  private changed = (): void => {
    for (const fn of [...this.listeners]) fn();
  };

  /** The store, fetched once; a failed fetch is not kept, so the next ask tries again. */
  private fetch(): Promise<HouseStore> {
    this.arriving ??= import("../house/plan/store").then(
      ({ HouseStore }) => {
        const store = new HouseStore({ call: (name, args) => (call as unknown as (n: string, a: object) => Promise<unknown>)(name, args ?? {}) });
        store.subscribe(this.changed);
        this.store = store;
        if (this.disposed) store.dispose();
        return store;
      },
      (failure: unknown) => {
        this.arriving = null;
        throw failure;
      },
    );
    return this.arriving;
  }

  /** Runs `act` on the store: at once when it is here, else once it arrives. */
  private with(act: (store: HouseStore) => void): void {
    if (this.store) act(this.store);
    else this.fetch().then(act, (e: unknown) => console.error(`The house's script did not load: ${String(e)}`));
  }

  load = async (): Promise<void> => {
    let store: HouseStore;
    try {
      store = await this.fetch();
    } catch (e) {
      console.error(`The house's script did not load: ${String(e)}`);
      return;
    }
    await store.load();
  };

  set_house = (...change: Change): void => this.with((s) => s.set_house(...change));
  set_lock = (locked: boolean): void => this.with((s) => s.set_lock(locked));
  undo = (): void => this.with((s) => s.undo());
  redo = (): void => this.with((s) => s.redo());

  dispose(): void {
    this.disposed = true;
    this.store?.dispose();
  }
}

/** The house context the root hands out: one on-demand store for the page's life. */
export function useHouseOnDemand(): HouseContext {
  const holder = useRef<HouseOnDemand | null>(null);
  holder.current ??= new HouseOnDemand();
  const h = holder.current;
  useEffect(() => () => h.dispose(), [h]);
  const snap = useSyncExternalStore(h.subscribe, h.snapshot);
  const ref = useRef<HouseContext | null>(null);
  if (!ref.current || ref.current.plan !== snap.plan || ref.current.canUndo !== snap.canUndo || ref.current.canRedo !== snap.canRedo) {
    ref.current = { ...snap, load: h.load, set_house: h.set_house, set_lock: h.set_lock, undo: h.undo, redo: h.redo };
  }
  return ref.current;
}
