// Menu-bar choices (the "menu" event) and the page's shortcut keys: zoom,
// history, the inspector views, a new chat, the message box and, in the
// browser preview, the undo keys.

import { useEffect, useRef } from "react";
import { inApp, subscribe } from "../lib/bridge";
import { previewUndoKeys, redoFor, undoFor } from "../lib/undo";
import { applyZoom, currentZoom, nextZoom, storedZoom, zoomKey } from "../lib/zoom";
import type { InspectorView } from "./chrome";
import type { LayoutState } from "./useLayout";
import type { NavigationState } from "../lib/context";
import { overlayHistory } from "../lib/overlayHistory";
import { panelWidgetList } from "../household/panel";
import { openWhatsNew } from "../help/sheets";
import type { PlaceHistoryState } from "./usePlaceHistory";

export function useMenuAndKeys(places: NavigationState, layout: LayoutState, history: PlaceHistoryState): void {
  const { nav, newChat, navigate, toMessageBox } = places;

  const onMenu = (id: string) => {
    const focused = document.activeElement;
    switch (id) {
      case "new-chat":
        newChat();
        break;
      case "undo":
        undoFor(focused);
        break;
      case "redo":
        redoFor(focused);
        break;
      case "settings":
        navigate({ page: "workshop", workshop: "general" });
        break;
      case "page-chat":
        nav.setPage("chat");
        break;
      case "page-household":
        nav.setPage("household");
        break;
      case "page-workshop":
        nav.setPage("workshop");
        break;
      case "help":
        navigate({ page: "workshop", workshop: "help" });
        break;
      case "toggle-sidebar":
        layout.toggleSidebar();
        break;
      case "toggle-inspector":
        layout.toggleInspector();
        break;
      case "go-to-message-box":
        toMessageBox();
        break;
      case "go-back":
      case "go-forward":
        move(id === "go-back" ? -1 : 1);
        break;
      case "changelog":
        openWhatsNew();
        break;
      default:
        // "export", "delete-chat", "check-updates" and "report-bug"
        // belong to screens that bring their own handlers.
        break;
    }
  };
  // Back and forward go through an overlay's own history while one keeps it.
  function move(offset: -1 | 1) {
    const overlay = overlayHistory();
    if (overlay) {
      if (offset === -1 ? overlay.canBack : overlay.canForward) overlay.go(offset);
      return;
    }
    if (offset === -1 ? history.canBack() : history.canForward()) void history.go(offset);
  }
  const onMenuRef = useRef(onMenu);
  onMenuRef.current = onMenu;

  const onKey = (e: KeyboardEvent) => {
    const z = zoomKey(e);
    if (z !== null) {
      e.preventDefault();
      applyZoom(nextZoom(currentZoom(), z));
      return;
    }
    const cmdOnly = (e.metaKey || e.ctrlKey) && !e.altKey;
    if (e.metaKey !== e.ctrlKey && e.altKey && !e.shiftKey && /^Digit[123]$/.test(e.code)) {
      e.preventDefault();
      if (nav.page !== "chat") return;
      const view: InspectorView = e.code === "Digit1" ? "staff" : e.code === "Digit2" ? "system" : "folders";
      if (view === "system" && panelWidgetList().length === 0) return; // shown only when system widgets exist
      layout.showView(view, true);
      return;
    }
    if (cmdOnly && !e.shiftKey && (e.key === "[" || e.key === "]")) {
      e.preventDefault();
      move(e.key === "[" ? -1 : 1);
      return;
    }
    if (!inApp && cmdOnly && !e.shiftKey && e.key.toLowerCase() === "n") {
      e.preventDefault();
      newChat();
      return;
    }
    if (cmdOnly && e.shiftKey && e.key.toLowerCase() === "m") {
      e.preventDefault();
      toMessageBox();
      return;
    }
    if (!inApp) previewUndoKeys(e);
  };
  const onKeyRef = useRef(onKey);
  onKeyRef.current = onKey;

  useEffect(() => {
    applyZoom(storedZoom());
    const stop = subscribe("menu", (id) => onMenuRef.current(String(id)));
    const keydown = (e: KeyboardEvent) => onKeyRef.current(e);
    window.addEventListener("keydown", keydown);
    return () => {
      stop();
      window.removeEventListener("keydown", keydown);
    };
  }, []);
}
