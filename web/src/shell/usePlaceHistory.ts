// The back-and-forward history of places. Every change of page, section or
// chat is a visit, except the change a move through the history makes
// itself (held as pending for a short while until the page shows it).

import { useCallback, useEffect, useReducer, useRef } from "react";
import { PlaceHistory, samePlace, type HistoryControls, type Place } from "../lib/history";
import { confirmDialog } from "../lib/notices";
import { hasUnsavedChanges } from "../lib/unsaved";
import type { NavigationState } from "../lib/context";

const PENDING_MOVE_MS = 3000;

const sameState = (a: Place, b: Place) =>
  a.page === b.page && a.household === b.household && a.workshop === b.workshop && a.chat === b.chat;

export interface PlaceHistoryState {
  controls: HistoryControls;
  canBack: () => boolean;
  canForward: () => boolean;
  /** Moves back or forward, after asking when the page has unsaved changes. */
  go: (offset: -1 | 1) => Promise<void>;
}

export function usePlaceHistory(places: NavigationState): PlaceHistoryState {
  const { nav, chatId, setChatId, convos } = places;
  const { page, householdSection, workshopSection, setPage, setHouseholdSection, setWorkshopSection } = nav;
  const history = useRef(new PlaceHistory<Place>(samePlace));
  const pending = useRef<{ place: Place; timer: ReturnType<typeof setTimeout> } | null>(null);
  const [, bumpHistory] = useReducer((n: number) => n + 1, 0);

  useEffect(() => {
    const place: Place = { page, household: householdSection, workshop: workshopSection, chat: chatId };
    const move = pending.current;
    if (move) {
      if (sameState(move.place, place)) {
        clearTimeout(move.timer);
        pending.current = null;
      }
      return;
    }
    history.current.visit(place);
    bumpHistory();
  }, [page, householdSection, workshopSection, chatId]);

  const convosRef = useRef(convos);
  convosRef.current = convos;
  const chatIdRef = useRef(chatId);
  chatIdRef.current = chatId;

  const go = useCallback(
    async (offset: -1 | 1) => {
      const h = history.current;
      let entry = h.peek(offset);
      // Chats deleted since the visit are skipped and forgotten.
      while (entry && entry.page === "chat" && entry.chat !== null && !convosRef.current.some((c) => c.id === entry!.chat)) {
        const gone = entry.chat;
        h.forget((e) => e.page === "chat" && e.chat === gone);
        entry = h.peek(offset);
      }
      bumpHistory();
      if (!entry) return;
      if (hasUnsavedChanges()) {
        const leave = await confirmDialog({
          title: "Leave without saving?",
          message: "What you typed on this page is not saved yet and will be lost.",
          action: "Leave",
          destructive: true,
        });
        if (!leave) return;
      }
      const moved = h.move(offset);
      if (!moved) return;
      if (pending.current) clearTimeout(pending.current.timer);
      pending.current = {
        place: moved,
        timer: setTimeout(() => {
          pending.current = null;
        }, PENDING_MOVE_MS),
      };
      if (moved.page === "chat" && moved.chat !== chatIdRef.current) setChatId(moved.chat);
      setHouseholdSection(moved.household);
      setWorkshopSection(moved.workshop);
      setPage(moved.page);
      bumpHistory();
    },
    [setChatId, setHouseholdSection, setWorkshopSection, setPage],
  );

  const canBack = useCallback(() => history.current.canBack(), []);
  const canForward = useCallback(() => history.current.canForward(), []);
  return {
    controls: { canBack: canBack(), canForward: canForward(), go: (offset) => void go(offset) },
    canBack,
    canForward,
    go,
  };
}
