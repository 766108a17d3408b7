// The page root: owns the shared page state, loads it at start-up, routes
// backend events, menu choices and shortcut keys, keeps the zoom and the
// history, and lays out the window.

import { useCallback, useEffect, useMemo, useReducer, useRef, useState } from "react";
import { call, errorText, inApp, showError, subscribe } from "../lib/bridge";
import { PlaceHistory, samePlace, type PageId, type Place } from "../lib/history";
import { installLinkHandler } from "../lib/links";
import { setNavigator, type NavTarget } from "../lib/navigation";
import { confirmDialog, notify } from "../lib/notices";
import { readStore, writeStore } from "../lib/storage";
import { applyTheme, onAppearanceChange, resolveTheme, storedTheme, type ThemeId } from "../lib/theme";
import type {
  AppInfo,
  CatalogRow,
  DownloadProgress,
  EngineProgress,
  EngineQueue,
  EngineStatus,
  HardwareInfo,
  HouseholdMember,
  InstalledModel,
  Routine,
  SetupProfile,
  Settings,
  StaffMember,
} from "../lib/types";
import { installEditMenuSync, installTypingStamps, previewUndoKeys, redoFor, undoFor } from "../lib/undo";
import { currentDropTarget, hasUnsavedChanges } from "../lib/unsaved";
import { applyZoom, currentZoom, nextZoom, storedZoom, zoomKey } from "../lib/zoom";
import { Sidebar, TitleBar, type ChatSummary, type HistoryControls, type InspectorView } from "./chrome";
import { PageCtx, type EngineProbe, type PageContext } from "./context";
import { DialogHost } from "./dialogs";
import { Badge, TitleSlotsCtx, type TitleSlots } from "./frame";
import { portraitFor } from "../lib/portraits";
import { NoticeHost } from "./notices";
import { ChatPage, HouseholdPage, WorkshopPage } from "./pages";
import { overlayFor } from "./screens";
import { Splash } from "./splash";

const MEMBERS_FILE = "Household/members.json";
const ROUTINES_FILE = "Routines/routines.json";
const PROFILE_FILE = "Household/profile.json";
const PENDING_MOVE_MS = 3000;
const FITTED_NOTICE_MS = 12_000;
const FITTED_TEXT =
  "This chat is too long for this Mac to read at once. Tovrin answers from your latest messages. The whole chat is still here.";
const INSPECTOR_WIDTH = 288;

type PanelMode = "none" | "staff" | "system" | "both";

async function readPageFile(rel: string): Promise<unknown> {
  try {
    const answer = await call("tovrin_read_text", { rel });
    if (!Array.isArray(answer) || typeof answer[0] !== "string") return null;
    return JSON.parse(answer[0]) as unknown;
  } catch {
    return null;
  }
}

async function writePageFile(rel: string, value: unknown): Promise<void> {
  await call("tovrin_write_text", { rel, text: JSON.stringify(value, null, 2) });
}

/** Tries once per animation frame, up to ten frames, until `fn` succeeds. */
function eachFrame(fn: () => boolean, tries = 10): void {
  if (fn() || tries <= 1) return;
  requestAnimationFrame(() => eachFrame(fn, tries - 1));
}

/** Focuses the title of `page` once it has rendered. */
function focusPageTitle(page: PageId): void {
  requestAnimationFrame(() =>
    eachFrame(() => {
      const main = document.querySelector<HTMLElement>("[data-main]");
      const title = main?.getAttribute("data-page") === page ? main.querySelector<HTMLElement>("[data-page-title]") : null;
      title?.focus();
      return title != null;
    }),
  );
}

/** The last part of a dropped path. */
function baseName(path: string): string {
  const parts = path.split("/").filter((p) => p !== "");
  return parts[parts.length - 1] ?? path;
}

/** Copies dropped files into the Inbox, one after another, and says what happened. */
async function copyToInbox(paths: string[]): Promise<void> {
  const copied: string[] = [];
  const failed: string[] = [];
  for (const path of paths) {
    const name = baseName(path);
    try {
      const got = await call("inbox_add", { path });
      copied.push(got === name ? `Copied ${name} to your Inbox.` : `Copied ${name} to your Inbox as ${got}.`);
    } catch (err) {
      failed.push(`${name} was not copied. ${errorText(err)}`);
    }
  }
  if (copied.length > 0) notify(copied.join(" "));
  if (failed.length > 0) notify(failed.join(" "), { kind: "error" });
}

function displayName(file: string, catalog: CatalogRow[], installed: InstalledModel[]): string {
  return (
    catalog.find((c) => c.file === file)?.name ??
    installed.find((m) => m.file === file)?.name ??
    file.replace(/\.gguf$/i, "")
  );
}

const sameState = (a: Place, b: Place) =>
  a.page === b.page && a.household === b.household && a.workshop === b.workshop && a.chat === b.chat;

export function App() {
  // Navigation
  const [page, setPage] = useState<PageId>("chat");
  const [householdSection, setHouseholdSection] = useState("house");
  const [workshopSection, setWorkshopSection] = useState("models");
  const [chatId, setChatId] = useState<string | null>(null);
  const [convos, setConvos] = useState<ChatSummary[]>([]);

  // Engine and models
  const [status, setStatus] = useState<EngineStatus>({ state: "stopped" });
  const lastRunning = useRef<string | null>(null);
  const [models, setModels] = useState<string[]>([]);
  const [installed, setInstalled] = useState<InstalledModel[]>([]);
  const [catalog, setCatalog] = useState<CatalogRow[]>([]);
  const [hardware, setHardware] = useState<HardwareInfo | null>(null);
  const [engineProbe, setEngineProbe] = useState<EngineProbe | null>(null);
  const [progress, setProgress] = useState<Record<string, DownloadProgress>>({});
  const [loadProgress, setLoadProgress] = useState<EngineProgress | null>(null);
  const [queue, setQueue] = useState<EngineQueue>({ runs: [], slots: 1 });

  // Settings, household and look
  const [settings, setSettings] = useState<Settings | null>(null);
  const [themeId, setThemeId] = useState<ThemeId>(() => storedTheme());
  const [macTick, bumpMac] = useReducer((n: number) => n + 1, 0);
  const [members, setMembers] = useState<HouseholdMember[]>([]);
  const [memberId, setMemberId] = useState<string | null>(() => readStore("tovrin-member"));
  const [profile, setProfile] = useState<SetupProfile | null | undefined>(undefined);
  const [routines, setRoutines] = useState<Routine[]>([]);
  const [appInfo, setAppInfo] = useState<AppInfo | null>(null);
  const [agents, setAgents] = useState<StaffMember[]>([]);
  const [spoken, setSpoken] = useState<{ text: string; n: number } | null>(null);
  const [betaLoading, setBetaLoading] = useState(true);

  // Layout
  const [sidebarShown, setSidebarShown] = useState(() => readStore("tovrin-sidebar") !== "hidden");
  const [inspectorStored, setInspectorStored] = useState(() => readStore("tovrin-inspector") === "shown");
  const [floatingOpen, setFloatingOpen] = useState(false);
  const [panelFolders, setPanelFolders] = useState(() => readStore("tovrin-panel-view") === "folders");
  const [panelMode, setPanelMode] = useState<PanelMode>("staff");
  const [windowWidth, setWindowWidth] = useState(() => window.innerWidth);
  const [slots, setSlots] = useState<TitleSlots>({ lead: null, trail: null });
  const setLeadSlot = useCallback((el: HTMLDivElement | null) => {
    if (el) setSlots((s) => (s.lead === el ? s : { ...s, lead: el }));
  }, []);
  const setTrailSlot = useCallback((el: HTMLDivElement | null) => {
    if (el) setSlots((s) => (s.trail === el ? s : { ...s, trail: el }));
  }, []);
  const composerRef = useRef<HTMLTextAreaElement | null>(null);
  const inspectorRef = useRef<HTMLElement | null>(null);

  const resolvedTheme = useMemo(() => resolveTheme(themeId), [themeId, macTick]);

  useEffect(() => {
    if (status.state === "running") lastRunning.current = status.model;
  }, [status]);

  // ---- settings and look ----
  const loadSettings = useCallback(async () => {
    try {
      const s = await call("get_settings");
      applyTheme(s.theme);
      setThemeId(storedTheme());
      setSettings(s);
      return s;
    } catch {
      return null;
    }
  }, []);

  const settingsRef = useRef(settings);
  settingsRef.current = settings;

  const setTheme = useCallback((id: ThemeId) => {
    const current = settingsRef.current;
    if (!current) return;
    applyTheme(id);
    setThemeId(id);
    const next = { ...current, theme: id };
    setSettings(next);
    call("save_settings", { new: next })
      .then((st) => setStatus(st))
      .catch((err: unknown) => showError(err, "Appearance not saved"));
  }, []);

  const saveSettings = useCallback(
    async (next: Settings): Promise<string> => {
      const before = settingsRef.current;
      try {
        const st = await call("save_settings", { new: next });
        setStatus(st);
        const reloaded = await loadSettings();
        if (reloaded) {
          if (next.mcp_auto_approve && !before?.mcp_auto_approve && !reloaded.mcp_auto_approve) {
            notify("Let low-risk tools run without asking was not turned on.");
          }
          if (next.lan_enabled && !before?.lan_enabled && !reloaded.lan_enabled) {
            notify("Share the AI on my home network was not turned on.");
          }
        }
        return "Saved";
      } catch (err) {
        return err instanceof Error ? err.message : String(err);
      }
    },
    [loadSettings],
  );

  // ---- models ----
  const refreshModels = useCallback(async () => {
    try {
      setModels(await call("list_models"));
    } catch {
      /* keeps the last list */
    }
    try {
      setInstalled(await call("installed_models"));
    } catch {
      /* keeps the last list */
    }
    try {
      setCatalog(await call("catalog_entries"));
    } catch {
      /* keeps the last list */
    }
  }, []);

  const startEngine = useCallback(async (file: string): Promise<EngineStatus | null> => {
    try {
      const st = await call("engine_start", { modelFile: file });
      setStatus(st);
      return st;
    } catch (err) {
      showError(err);
      return null;
    } finally {
      setLoadProgress(null);
    }
  }, []);

  // ---- layout: sidebar and inspector ----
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
    return view === "staff" ? panelMode === "staff" : panelMode === "system" || panelMode === "both";
  };

  const focusInspector = () => eachFrame(() => {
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
    if (view === "staff") setPanelMode("staff");
    if (view === "system") setPanelMode((m) => (m === "both" ? "both" : "system"));
    setInspectorOpen(true);
    if (focus) focusInspector();
  };

  const toggleInspector = () => {
    if (inspectorOpen) {
      setInspectorOpen(false);
      return;
    }
    if (panelMode === "none") setPanelMode("staff");
    setInspectorOpen(true);
    focusInspector();
  };

  useEffect(() => {
    const onResize = () => setWindowWidth(window.innerWidth);
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);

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

  // ---- history ----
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

  const go = useCallback(async (offset: -1 | 1) => {
    const h = history.current;
    let entry = h.peek(offset);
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
  }, []);

  const historyControls: HistoryControls = {
    canBack: history.current.canBack(),
    canForward: history.current.canForward(),
    go: (offset) => void go(offset),
  };

  // ---- focus helpers ----
  const toMessageBox = useCallback(() => {
    setPage("chat");
    eachFrame(() => {
      const box = composerRef.current;
      box?.focus();
      return box !== null;
    });
  }, []);

  const newChat = useCallback(() => {
    setChatId(null);
    toMessageBox();
  }, [toMessageBox]);

  const navigate = useCallback((target: NavTarget) => {
    if (target.household) setHouseholdSection(target.household);
    if (target.workshop) setWorkshopSection(target.workshop);
    setPage(target.page);
    focusPageTitle(target.page);
  }, []);

  useEffect(() => {
    setNavigator(navigate);
    return () => setNavigator(null);
  }, [navigate]);

  // ---- menu choices ----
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
        setPage("chat");
        break;
      case "page-household":
        setPage("household");
        break;
      case "page-workshop":
        setPage("workshop");
        break;
      case "help":
        navigate({ page: "workshop", workshop: "help" });
        break;
      case "toggle-sidebar":
        toggleSidebar();
        break;
      case "toggle-inspector":
        toggleInspector();
        break;
      case "go-to-message-box":
        toMessageBox();
        break;
      case "go-back":
        if (history.current.canBack()) void go(-1);
        break;
      case "go-forward":
        if (history.current.canForward()) void go(1);
        break;
      default:
        // "export", "delete-chat", "changelog", "check-updates" and
        // "report-bug" belong to screens that bring their own handlers.
        break;
    }
  };
  const onMenuRef = useRef(onMenu);
  onMenuRef.current = onMenu;

  // ---- shortcut keys ----
  const onKey = (e: KeyboardEvent) => {
    const z = zoomKey(e);
    if (z !== null) {
      e.preventDefault();
      applyZoom(nextZoom(currentZoom(), z));
      return;
    }
    const cmdOnly = (e.metaKey || e.ctrlKey) && !e.altKey;
    if (e.metaKey && e.altKey && !e.ctrlKey && !e.shiftKey && /^Digit[123]$/.test(e.code)) {
      e.preventDefault();
      if (page !== "chat") return;
      const view: InspectorView = e.code === "Digit1" ? "staff" : e.code === "Digit2" ? "system" : "folders";
      if (view === "system") return; // shown only when system widgets exist
      showView(view, true);
      return;
    }
    if (cmdOnly && !e.shiftKey && (e.key === "[" || e.key === "]")) {
      e.preventDefault();
      const offset = e.key === "[" ? -1 : 1;
      if (offset === -1 ? history.current.canBack() : history.current.canForward()) void go(offset);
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

  // ---- start-up ----
  useEffect(() => {
    const stops: (() => void)[] = [];
    // 1. routines
    stops.push(subscribe("routines-changed", (list) => setRoutines(Array.isArray(list) ? list : [])));
    // 2. outside links
    stops.push(installLinkHandler());
    // 3. zoom
    applyZoom(storedZoom());
    // 4. models, and the model to resume after an update
    void (async () => {
      await refreshModels();
      try {
        const file = await call("update_resume_model");
        if (typeof file === "string" && file !== "") {
          const [cat, inst] = await Promise.all([
            call("catalog_entries").catch(() => [] as CatalogRow[]),
            call("installed_models").catch(() => [] as InstalledModel[]),
          ]);
          const name = displayName(file, cat ?? [], inst ?? []);
          if (!(inst ?? []).some((m) => m.file === file)) {
            notify(`The AI is off after the update. ${name} is no longer on this Mac.`, {
              ttlMs: null,
              action: { label: "Choose a Model", run: () => navigate({ page: "workshop", workshop: "models" }) },
            });
          } else {
            const st = await startEngine(file);
            if (st?.state !== "running") {
              notify(`The AI is off after the update. ${name} did not start again.`, {
                ttlMs: null,
                action: { label: `Turn On ${name}`, run: () => startEngine(file) },
              });
            }
          }
        }
      } catch {
        /* nothing to resume */
      }
    })();
    // 5. chats
    call("list_conversations")
      .then((list) => setConvos(Array.isArray(list) ? list.map((c) => ({ id: c.id, title: c.title })) : []))
      .catch(() => undefined);
    // 6. settings
    void loadSettings();
    // 7. engine status
    call("engine_status")
      .then((st) => st && setStatus(st))
      .catch(() => undefined);
    stops.push(subscribe("engine-status", (st) => setStatus(st)));
    // once per chat while the page lives; an unsaved new chat counts as one
    const fittedShown = new Set<string | null>();
    stops.push(
      subscribe("context-fitted", () => {
        const chat = chatIdRef.current;
        if (fittedShown.has(chat)) return;
        fittedShown.add(chat);
        notify(FITTED_TEXT, { ttlMs: FITTED_NOTICE_MS });
      }),
    );
    // 9. machine facts, engine program, staff
    call("hardware_info")
      .then((hw) => hw && setHardware(hw))
      .catch(() => undefined);
    call("engine_available").then(
      (path) => setEngineProbe({ ok: true, detail: String(path ?? "") }),
      (err: unknown) => setEngineProbe({ ok: false, detail: err instanceof Error ? err.message : String(err) }),
    );
    call("list_agents")
      .then((list) => setAgents(Array.isArray(list) ? list : []))
      .catch(() => undefined);
    // 10. facts, members, routines, profile
    void (async () => {
      let info: AppInfo | null = null;
      try {
        info = (await call("app_info")) ?? null;
        setAppInfo(info);
      } catch {
        /* no facts */
      }
      const file = (await readPageFile(MEMBERS_FILE)) as { members?: HouseholdMember[] } | null;
      if (file && Array.isArray(file.members) && file.members.length > 0) {
        setMembers(file.members);
      } else {
        const first = info?.user_name?.trim().split(/\s+/)[0];
        setMembers([{ id: "owner", name: first || "Me", role: "adult", agents: null }]);
      }
      const rfile = (await readPageFile(ROUTINES_FILE)) as { routines?: Routine[] } | null;
      if (rfile && Array.isArray(rfile.routines)) setRoutines(rfile.routines);
      const prof = await readPageFile(PROFILE_FILE);
      setProfile(prof && typeof prof === "object" ? (prof as SetupProfile) : null);
    })();
    // 11. queue, progress, downloads, drag and drop, menu
    stops.push(subscribe("engine-queue", (q) => setQueue(q)));
    call("engine_queue")
      .then((q) => q && setQueue(q))
      .catch(() => undefined);
    stops.push(subscribe("engine-progress", (p) => setLoadProgress(p)));
    stops.push(
      subscribe("download-progress", (p) => {
        setProgress((all) => ({ ...all, [p.id]: p }));
        if (p.done) void refreshModels();
      }),
    );
    stops.push(subscribe("menu", (id) => onMenuRef.current(String(id))));
    // drag and drop: a registered drop target takes the files
    let hovering: Element | null = null;
    const underPointer = (pos: { x: number; y: number } | undefined) => {
      if (!pos) return null;
      const zoom = currentZoom();
      return document.elementFromPoint(pos.x / zoom, pos.y / zoom);
    };
    const highlight = (pos: { x: number; y: number } | undefined) => {
      const inbox = underPointer(pos)?.closest("[data-inbox-drop]") ?? null;
      if (inbox !== hovering) {
        hovering?.classList.remove("drop-over");
        inbox?.classList.add("drop-over");
        hovering = inbox;
      }
      currentDropTarget()?.hover(inbox === null);
    };
    const clear = () => {
      hovering?.classList.remove("drop-over");
      hovering = null;
      currentDropTarget()?.hover(false);
    };
    stops.push(subscribe("tovrin://drag-enter", (p) => highlight(p?.position)));
    stops.push(subscribe("tovrin://drag-over", (p) => highlight(p?.position)));
    stops.push(subscribe("tovrin://drag-leave", () => clear()));
    stops.push(
      subscribe("tovrin://drag-drop", (p) => {
        const overInbox = underPointer(p?.position)?.closest("[data-inbox-drop]");
        clear();
        if (!Array.isArray(p?.paths) || p.paths.length === 0) return;
        if (overInbox) {
          void copyToInbox(p.paths);
          return;
        }
        currentDropTarget()?.drop(p.paths);
      }),
    );
    // 12. shortcut keys
    const keydown = (e: KeyboardEvent) => onKeyRef.current(e);
    window.addEventListener("keydown", keydown);
    stops.push(() => window.removeEventListener("keydown", keydown));
    // the beta-report state holds the splash
    call("beta_state")
      .catch(() => null)
      .finally(() => setBetaLoading(false));
    // the Edit menu's titles (inside) or the preview's own undo keys
    stops.push(inApp ? installEditMenuSync((t) => call("set_edit_menu", t)) : installTypingStamps());
    // the Mac's light and dark preference, for System
    stops.push(onAppearanceChange(bumpMac));
    return () => stops.forEach((stop) => stop());
  }, []);

  // engine key notice, once there is a profile
  const keyNoticeAsked = useRef(false);
  useEffect(() => {
    if (!profile || keyNoticeAsked.current) return;
    keyNoticeAsked.current = true;
    call("engine_key_notice")
      .then((text) => {
        if (typeof text === "string" && text !== "") notify(text, { ttlMs: null });
      })
      .catch(() => undefined);
  }, [profile]);

  // which screen the household looks at
  useEffect(() => {
    const name = page === "chat" ? "chat" : page === "household" ? `household.${householdSection}` : `workshop.${workshopSection}`;
    call("beta_note_feature", { name }).catch(() => undefined);
  }, [page, householdSection, workshopSection]);

  // ---- page context ----
  const member = members.find((m) => m.id === memberId) ?? members[0] ?? null;
  const live = status.state === "running" || status.state === "running_remote";
  const resumable =
    status.state === "stopped" && lastRunning.current !== null && models.includes(lastRunning.current);

  const ctx: PageContext = {
    page,
    setPage,
    workshopSection,
    setWorkshopSection,
    householdSection,
    setHouseholdSection,
    status,
    setStatus,
    live,
    resumable,
    models,
    installed,
    catalog,
    hardware,
    engineProbe,
    progress,
    loadProgress,
    setLoadProgress,
    queue,
    refreshModels,
    settings,
    theme: settings ? (settings.theme as ThemeId) : themeId,
    resolvedTheme,
    setTheme,
    saveSettings,
    members,
    member,
    setMember: (id) => {
      setMemberId(id);
      writeStore("tovrin-member", id);
    },
    saveMembers: async (list) => {
      setMembers(list);
      await writePageFile(MEMBERS_FILE, { members: list });
    },
    appInfo,
    profile,
    saveProfile: async (record) => {
      setProfile(record);
      await writePageFile(PROFILE_FILE, record);
    },
    rerunSetup: () => setProfile(null),
    routines,
    saveRoutines: async (list) => {
      setRoutines(list);
      await writePageFile(ROUTINES_FILE, { routines: list });
    },
    runRoutine: async (id) => {
      try {
        await call("routine_run_now", { id });
      } catch (err) {
        showError(err, "Routine not run");
      }
    },
    agents,
    setAgents,
    spoken,
    announce: (text) => setSpoken((s) => ({ text, n: (s?.n ?? 0) + 1 })),
    composerRef,
    sidebarShown,
    toggleSidebar,
    copyText: async (text) => {
      try {
        await navigator.clipboard.writeText(text);
        return true;
      } catch {
        return false;
      }
    },
  };

  // ---- overlays ----
  const overlay = betaLoading ? "waiting" : profile === null ? "onboarding" : "none";
  const Overlay = overlay === "waiting" || overlay === "none" ? undefined : overlayFor(overlay);
  const covered = Overlay !== undefined;
  const inspectorBeside = page === "chat" && inspectorOpen && beside;
  const inspectorViews =
    page === "chat" && !covered
      ? [
          { view: "staff" as const, label: "Staff", shown: viewShown("staff") },
          { view: "folders" as const, label: "Folders", shown: viewShown("folders") },
        ]
      : null;

  return (
    <PageCtx.Provider value={ctx}>
      <a
        className="skip-link"
        href="#message-box"
        onClick={(e) => {
          e.preventDefault();
          toMessageBox();
        }}
      >
        Skip to message box
      </a>
      <TitleSlotsCtx.Provider value={slots}>
        <TitleBar
          ctx={ctx}
          history={covered ? { canBack: false, canForward: false, go: () => undefined } : historyControls}
          leadRef={setLeadSlot}
          trailRef={setTrailSlot}
          hidden={covered}
          inspectorViews={inspectorViews}
          showView={(v) => showView(v, false)}
        />
        <div
          className="shell"
          data-sidebar={sidebarShown ? "shown" : "hidden"}
          data-inspector={inspectorBeside ? "shown" : "hidden"}
          inert={covered || undefined}
        >
          <Sidebar
            ctx={ctx}
            chats={convos}
            currentChat={chatId}
            staffShown={viewShown("staff")}
            toggleStaff={() => showView("staff", true)}
            newChat={newChat}
          />
          <main className="main" data-main="" data-page={page}>
            <div className="main-scroll" data-scroll="">
              {page === "chat" ? <ChatPage /> : page === "household" ? <HouseholdPage /> : <WorkshopPage />}
            </div>
          </main>
          {page === "chat" && inspectorOpen ? (
            <aside
              ref={inspectorRef}
              className={`inspector${beside ? "" : " floating"}`}
              tabIndex={-1}
              aria-label={panelFolders ? "Folders" : "Household panel"}
              data-inspector-view={panelFolders ? "folders" : "household"}
            >
              <h2 className="inspector-title">{panelFolders ? "Folders" : "Household"}</h2>
              <p className="inspector-note">
                {panelFolders ? "Your household folders show here." : "Your household's staff show here."}
              </p>
              {!panelFolders && agents.length > 0 ? (
                <ul className="inspector-staff">
                  {agents.map((a) => (
                    <li key={a.id}>
                      <Badge name={a.name} size={36} art={portraitFor(a.id)} />
                      <span>{a.name}</span>
                    </li>
                  ))}
                </ul>
              ) : null}
            </aside>
          ) : null}
        </div>
      </TitleSlotsCtx.Provider>
      {Overlay ? <Overlay /> : null}
      <Splash waiting={overlay === "waiting"} theme={resolvedTheme} />
      <DialogHost />
      <NoticeHost />
    </PageCtx.Provider>
  );
}
