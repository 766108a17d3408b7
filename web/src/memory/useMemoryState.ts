// The page root's memory state: the waiting count (loaded at start, after
// "memory-dreamed" and after every decision), the seen count kept in page
// storage, the spoken announcement of new suggestions, and the outcomes.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { call, subscribe } from "../lib/bridge";
import { readStore, writeStore } from "../lib/storage";
import type { MemoryContext } from "./context";
import type { Outcome } from "./logic";
import { announcement, isUnseen, parseSeen, SEEN_KEY, seenAfterLoad } from "./seen";
import "./commands";

export function useMemoryState(announce: (text: string) => void): MemoryContext {
  const [waiting, setWaiting] = useState<number | null>(null);
  const [seen, setSeen] = useState<number | null>(() => parseSeen(readStore(SEEN_KEY)));
  const [outcomes, setOutcomes] = useState<ReadonlyMap<string, Outcome>>(() => new Map());
  const seenRef = useRef(seen);

  const storeSeen = useCallback((n: number) => {
    seenRef.current = n;
    setSeen(n);
    writeStore(SEEN_KEY, String(n));
  }, []);

  const loaded = useCallback(
    (n: number) => {
      setWaiting(n);
      const next = seenAfterLoad(seenRef.current, n);
      if (next !== seenRef.current) storeSeen(next);
    },
    [storeSeen],
  );

  const loadWaiting = useCallback(async () => {
    try {
      const list = await call("memory_pending");
      loaded(Array.isArray(list) ? list.length : 0);
    } catch {
      // the count stays as it was
    }
  }, [loaded]);

  const markSeen = useCallback(
    (n: number) => {
      setWaiting(n);
      storeSeen(n);
    },
    [storeSeen],
  );

  const setOutcome = useCallback((id: string, outcome: Outcome | null) => {
    setOutcomes((old) => {
      const next = new Map(old);
      if (outcome === null) next.delete(id);
      else next.set(id, outcome);
      return next;
    });
  }, []);

  useEffect(() => {
    void loadWaiting();
    return subscribe("memory-dreamed", (n) => {
      void loadWaiting();
      announce(announcement(Number(n) || 0));
    });
  }, [loadWaiting, announce]);

  return useMemo(
    () => ({ waiting, unseen: isUnseen(seen, waiting), loadWaiting, markSeen, outcomes, setOutcome }),
    [waiting, seen, loadWaiting, markSeen, outcomes, setOutcome],
  );
}
