// The one loaded house plan the House, Staff and Devices screens share.

import { createContext, useContext, useEffect, useRef, useSyncExternalStore } from "react";
import { call } from "../lib/bridge";
import "./commands";
import type { HousePlan } from "./kinds";
import { HouseStore, type ChangeOptions } from "./store";

export interface HouseContext {
  /** Not loaded yet (undefined), none (null), or the plan. */
  plan: HousePlan | null | undefined;
  canUndo: boolean;
  canRedo: boolean;
  /** Loads the plan the first time a house screen shows; later calls do nothing. */
  load: () => Promise<void>;
  set_house: (next: HousePlan | null | ((current: HousePlan | null) => HousePlan | null), options?: ChangeOptions) => void;
  set_lock: (locked: boolean) => void;
  undo: () => void;
  redo: () => void;
}

export const HouseCtx = createContext<HouseContext | null>(null);

export function useHouse(): HouseContext {
  const ctx = useContext(HouseCtx);
  if (!ctx) throw new Error("useHouse outside the page root");
  return ctx;
}

/** The page root's house state: one store for the page's life. */
export function useHouseState(): HouseContext {
  const store = useRef<HouseStore | null>(null);
  store.current ??= new HouseStore({ call: (name, args) => (call as unknown as (n: string, a: object) => Promise<unknown>)(name, args ?? {}) });
  const s = store.current;
  useEffect(() => () => s.dispose(), [s]);
  const snap = useSyncExternalStore(s.subscribe, s.snapshot);
  const ref = useRef<HouseContext | null>(null);
  if (!ref.current || ref.current.plan !== snap.plan || ref.current.canUndo !== snap.canUndo || ref.current.canRedo !== snap.canRedo) {
    ref.current = { ...snap, load: () => s.load(), set_house: s.set_house, set_lock: s.set_lock, undo: s.undo, redo: s.redo };
  }
  return ref.current;
}
