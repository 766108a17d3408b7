// The window's layout: the sidebar, and the inspector column beside the chat
// (or floating over it when the window is too narrow) with its views.

import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import { call } from "../lib/bridge";
import { eachFrame } from "../lib/focus";
import type { PageId } from "../lib/history";
import { readStore, writeStore } from "../lib/storage";
import type { InspectorView } from "./chrome";
import { usePanelWidgets } from "../household/panel";
import { panelShows, usePanelChoices } from "../household/panelChoices";

const INSPECTOR_WIDTH = 288;

export interface LayoutState {
  sidebarShown: boolean;
  toggleSidebar: () => void;
  /** There is room for the inspector beside the main area. */
  beside: boolean;
  inspectorOpen: boolean;
  /** The inspector shows beside the chat (not floating, not on another page). */
  inspectorBeside: boolean;
  panelFolders: boolean;
  inspectorRef: RefObject<HTMLElement | null>;
  viewShown: (view: InspectorView) => boolean;
  showView: (view: InspectorView, focus: boolean) => void;
  toggleInspector: () => void;
}

export function useLayout(page: PageId): LayoutState {
  const [sidebarShown, setSidebarShown] = useState(() => readStore("tovrin-sidebar") !== "hidden");
  const [inspectorStored, setInspectorStored] = useState(() => readStore("tovrin-inspector") === "shown");
  const [floatingOpen, setFloatingOpen] = useState(false);
  const [panelFolders, setPanelFolders] = useState(() => readStore("tovrin-panel-view") === "folders");
  const [choices, setChoices] = usePanelChoices();
  const panelKind = panelShows(choices, usePanelWidgets().map((w) => w.id)).kind;
  const [windowWidth, setWindowWidth] = useState(() => window.innerWidth);
  const inspectorRef = useRef<HTMLElement | null>(null);

  const toggleSidebar = useCallback(() => {
    setSidebarShown((shown) => {
      const next = !shown;
      writeStore("tovrin-sidebar", next ? "shown" : "hidden");
      call("set_sidebar_shown", { shown: next }).catch(() => undefined);
      return next;
    });
  }, []);

  const beside = windowWidth - 16 - 8 - INSPECTOR_WIDTH - (sidebarShown ? 256 : 0) >= 480;
  const inspectorOpen = beside ? inspectorStored : floatingOpen;
  useEffect(() => {
    if (beside) setFloatingOpen(false);
  }, [beside]);

  const setInspectorOpen = useCallback(
    (open: boolean) => {
      if (beside) {
        setInspectorStored(open);
        writeStore("tovrin-inspector", open ? "shown" : "hidden");
      } else {
        setFloatingOpen(open);
      }
    },
    [beside],
  );

  const viewShown = (view: InspectorView): boolean => {
    if (!inspectorOpen) return false;
    if (view === "folders") return panelFolders;
    if (panelFolders) return false;
    return view === "staff" ? panelKind === "staff" : panelKind === "system" || panelKind === "both";
  };

  const focusInspector = () =>
    eachFrame(() => {
      const el = inspectorRef.current;
      el?.focus();
      return el !== null;
    });

  const showView = (view: InspectorView, focus: boolean) => {
    if (viewShown(view)) {
      setInspectorOpen(false);
      return;
    }
    const folders = view === "folders";
    setPanelFolders(folders);
    writeStore("tovrin-panel-view", folders ? "folders" : "household");
    const mode = view === "staff" ? "staff" : view === "system" && choices.mode !== "both" ? "system" : choices.mode;
    if (mode !== choices.mode) setChoices({ ...choices, mode });
    setInspectorOpen(true);
    if (focus) focusInspector();
  };

  const toggleInspector = () => {
    if (inspectorOpen) {
      setInspectorOpen(false);
      return;
    }
    if (choices.mode === "none") setChoices({ ...choices, mode: "staff" });
    setInspectorOpen(true);
    focusInspector();
  };

  useEffect(() => {
    const onResize = () => setWindowWidth(window.innerWidth);
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);

  // A floating inspector closes on a press outside it and its buttons.
  useEffect(() => {
    if (beside || !floatingOpen) return;
    const onDown = (e: MouseEvent) => {
      const t = e.target as Element | null;
      if (t?.closest(".inspector, [data-view-button], [data-staff-row]")) return;
      setFloatingOpen(false);
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [beside, floatingOpen]);

  return {
    sidebarShown,
    toggleSidebar,
    beside,
    inspectorOpen,
    inspectorBeside: page === "chat" && inspectorOpen && beside,
    panelFolders,
    inspectorRef,
    viewShown,
    showView,
    toggleInspector,
  };
}
