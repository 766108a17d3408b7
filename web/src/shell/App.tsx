// The page root: composes the state hooks of the frame and of each
// subsystem, hands each screen its contexts, and lays out the window: title
// bar, shell (sidebar, main page, inspector), overlays, splash, dialogs and
// notices.

import { memo, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { call, inApp, subscribe } from "../lib/bridge";
import { TitleSlotsCtx, type TitleSlots } from "../lib/titleBar";
import { installLinkHandler } from "../lib/links";
import { leaveNoticePage, notify } from "../lib/notices";
import type { EngineStatus } from "../lib/types";
import { installEditMenuSync, installTypingStamps } from "../lib/undo";
import { EngineCtx } from "../engine/context";
import { useEngineState } from "../engine/useEngineState";
import { HelpSheetsHost } from "../help/sheets";
import { HouseholdCtx } from "../household/context";
import { usePanelWidgets } from "../household/panel";
import { HouseCtx } from "../house/plan/context";
import { SidebarFooter } from "../household/SidebarFooter";
import { StaffViewButton } from "../household/StaffViewButton";
import { useHouseholdState } from "../household/useHouseholdState";
import { useRoutineWatch } from "../routines/status";
import { MemoryCtx } from "../memory/context";
import { useMemoryState } from "../memory/useMemoryState";
import { SettingsCtx } from "../settings/context";
import { useSettingsState } from "../settings/useSettingsState";
import { Announcer, Sidebar, TitleBar } from "./chrome";
import { NavigationCtx, ShellCtx, type ShellContext } from "../lib/context";
import { useOverlayHistory } from "../lib/overlayHistory";
import "./chatSlots";
// The parts of the Chat page, the inspector and the menus that other folders
// bring (and the first-run setup), registered before the first screen draws.
import "../calendar/screens";
import "../diagnostics/screens";
import "../household/screens";
import "../memory/screens";
import "../tools/screens";
import { ChatPage } from "../chat/ChatPage";
import { ChatList } from "../chat/ChatList";
import { ChatCtx } from "../chat/context";
import { useChatState } from "../chat/useChatState";
import { lazyScreen, onDemand, PartLoading } from "../lib/lazy";
import { overlayFor } from "../lib/screens";
import { Splash } from "./splash";
import { useHouseOnDemand } from "./houseOnDemand";
import { useDrops } from "./useDrops";
import { useLayout } from "./useLayout";
import { useMenuAndKeys } from "./useMenuAndKeys";
import { useNavigationState } from "./useNavigationState";
import { usePlaceHistory } from "./usePlaceHistory";
import { BetaRootCtx, type BetaRootContext } from "../beta/context";
import { asBetaState, overlayChoice, type BetaState } from "../beta/logic";
import "../beta/screens";
import { UpdateCtx } from "../updates/context";
import { useUpdateState } from "../updates/useUpdateState";

const FITTED_NOTICE_MS = 12_000;
const FITTED_TEXT =
  "This chat is too long for this computer to read at once. Tovrin answers from your latest messages. The whole chat is still here.";

const RESTARTED_TEXT = "The window stopped working and was opened again. Anything not yet saved in it was lost.";

async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

// The inspector's two views arrive when it is first opened.
const HouseholdPanel = onDemand(() => import("../household/Panel").then((m) => m.HouseholdPanel), PartLoading);
const FolderPane = onDemand(() => import("../files/FolderTrees").then((m) => m.FolderPane), PartLoading);

// The Household and Workshop pages arrive when first opened; the first
// screen is Setup or the Chat page.
const HouseholdPage = lazyScreen(() => import("./pages").then((m) => m.HouseholdPage));
const WorkshopPage = lazyScreen(() => import("./pages").then((m) => m.WorkshopPage));

// What the first screen draws nothing of comes just after it: the notice
// stack and the dialogs (none at start), and the sidebar's Recent files row
// (drawn once the backend has listed the files).
const nothing = () => null;
const NoticeHost = onDemand(() => import("./notices").then((m) => m.NoticeHost), nothing);
const DialogHost = onDemand(() => import("../lib/dialogs").then((m) => m.DialogHost), nothing);
const RecentFiles = onDemand(() => import("../files/RecentFiles").then((m) => m.RecentFiles), nothing);

/** Dialogs and notices come from their own store; the root's changes leave them alone. */
const Hosts = memo(function Hosts() {
  return (
    <>
      <HelpSheetsHost />
      <DialogHost />
      <NoticeHost />
    </>
  );
});

export function App() {
  const [spoken, setSpoken] = useState<{ text: string; n: number } | null>(null);
  const announce = useCallback((text: string) => setSpoken((s) => ({ text, n: (s?.n ?? 0) + 1 })), []);
  const household = useHouseholdState(announce);
  useRoutineWatch(household.routines, household.member?.id ?? null);
  const memory = useMemoryState(announce);
  const house = useHouseOnDemand();
  // Every settings save answers the engine status; the engine state reads and saves the settings.
  const statusSink = useRef<(status: EngineStatus) => void>(() => undefined);
  const forwardStatus = useCallback((status: EngineStatus) => statusSink.current(status), []);
  const settings = useSettingsState(forwardStatus);
  const engine = useEngineState(Boolean(household.profile), settings);
  statusSink.current = engine.setStatus;
  const places = useNavigationState();
  const { nav, chatId, convos, composerRef, toMessageBox } = places;
  const chat = useChatState({ places, household, engine, settings, announce, copyText });
  const { newChat: startChat } = chat;
  const newChat = useCallback(() => startChat(null), [startChat]);
  const layout = useLayout(nav.page);
  const systemWidgets = usePanelWidgets();
  const history = usePlaceHistory(places);
  useMenuAndKeys(useMemo(() => ({ ...places, newChat }), [places, newChat]), layout, history);
  useDrops();

  const [betaState, setBetaState] = useState<BetaState | null | undefined>(undefined);
  const [betaAnswered, setBetaAnswered] = useState(false);
  const markAnswered = useCallback(() => setBetaAnswered(true), []);
  const betaRoot: BetaRootContext = useMemo(() => ({ state: betaState, markAnswered }), [betaState, markAnswered]);

  const chatIdRef = useRef(chatId);
  chatIdRef.current = chatId;

  useEffect(() => {
    const stops: (() => void)[] = [installLinkHandler()];
    // Once per chat while the page lives; an unsaved new chat counts as one.
    const fittedShown = new Set<string | null>();
    stops.push(
      subscribe("context-fitted", () => {
        const chat = chatIdRef.current;
        if (fittedShown.has(chat)) return;
        fittedShown.add(chat);
        notify(FITTED_TEXT, { ttlMs: FITTED_NOTICE_MS });
      }),
    );
    // The window loads the page again, so marked, when the page's process ended.
    if (new URLSearchParams(window.location.search).has("restarted")) {
      window.history.replaceState(null, "", window.location.pathname + window.location.hash);
      notify(RESTARTED_TEXT);
    }
    // The beta-report state holds the splash, then picks the start-up question.
    call("beta_state").then(
      (state) => setBetaState(asBetaState(state)),
      () => setBetaState(null),
    );
    // The Edit menu's titles (inside) or the preview's own undo keys.
    stops.push(inApp ? installEditMenuSync((t) => call("set_edit_menu", t)) : installTypingStamps());
    return () => stops.forEach((stop) => stop());
  }, []);

  const { sidebarShown, toggleSidebar } = layout;
  const shell: ShellContext = useMemo(
    () => ({ spoken, announce, composerRef, sidebarShown, toggleSidebar, copyText }),
    [spoken, announce, composerRef, sidebarShown, toggleSidebar],
  );

  const [slots, setSlots] = useState<TitleSlots>({ lead: null, trail: null });
  const setLeadSlot = useCallback((el: HTMLDivElement | null) => {
    if (el) setSlots((s) => (s.lead === el ? s : { ...s, lead: el }));
  }, []);
  const setTrailSlot = useCallback((el: HTMLDivElement | null) => {
    if (el) setSlots((s) => (s.trail === el ? s : { ...s, trail: el }));
  }, []);

  const { page } = nav;
  useEffect(leaveNoticePage, [page]);
  const { inspectorOpen, beside, panelFolders, viewShown, showView } = layout;
  const overlay = overlayChoice(betaState, betaAnswered, household.profile === null);
  const Overlay = overlay === "waiting" || overlay === "none" ? undefined : overlayFor(overlay);
  const covered = Overlay !== undefined;
  const overlayControls = useOverlayHistory();
  // Until the setup profile is read, onboarding may still come up.
  const updates = useUpdateState(overlay !== "none" || household.profile === undefined);
  const inspectorViews =
    page === "chat" && !covered
      ? [
          { view: "staff" as const, label: "Staff", shown: viewShown("staff") },
          ...(systemWidgets.length > 0 ? [{ view: "system" as const, label: "System", shown: viewShown("system") }] : []),
          { view: "folders" as const, label: "Folders", shown: viewShown("folders") },
        ]
      : null;

  return (
    <NavigationCtx.Provider value={nav}>
      <ShellCtx.Provider value={shell}>
        <SettingsCtx.Provider value={settings}>
          <EngineCtx.Provider value={engine}>
            <HouseholdCtx.Provider value={household}>
              <HouseCtx.Provider value={house}>
              <ChatCtx.Provider value={chat}>
              <MemoryCtx.Provider value={memory}>
              <UpdateCtx.Provider value={updates}>
              <BetaRootCtx.Provider value={betaRoot}>
              <nav aria-label="Skip links">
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
              </nav>
              <Announcer />
              <TitleSlotsCtx.Provider value={slots}>
                <TitleBar
                  history={covered ? (overlayControls ?? { canBack: false, canForward: false, go: () => undefined }) : history.controls}
                  leadRef={setLeadSlot}
                  trailRef={setTrailSlot}
                  hidden={covered && overlayControls === null}
                  inspectorViews={inspectorViews}
                  showView={(v) => showView(v, false)}
                  staffButton={(b) => <StaffViewButton {...b} />}
                />
                <div
                  className="shell"
                  data-sidebar={sidebarShown ? "shown" : "hidden"}
                  data-inspector={layout.inspectorBeside ? "shown" : "hidden"}
                  inert={covered || undefined}
                >
                  <Sidebar
                    chats={convos}
                    currentChat={chatId}
                    staffShown={viewShown("staff")}
                    toggleStaff={() => showView("staff", true)}
                    newChat={newChat}
                    footer={<SidebarFooter />}
                    chatSection={<ChatList />}
                    recentFiles={<RecentFiles />}
                  />
                  <main className="main" data-main="" data-page={page}>
                    <div className="main-scroll" data-scroll="">
                      {page === "chat" ? <ChatPage /> : page === "household" ? <HouseholdPage /> : <WorkshopPage />}
                    </div>
                  </main>
                  {page === "chat" && inspectorOpen ? (
                    <aside
                      ref={layout.inspectorRef}
                      className={`inspector${beside ? "" : " floating"}`}
                      tabIndex={-1}
                      aria-label={panelFolders ? "Folders" : "Household panel"}
                      data-inspector-view={panelFolders ? "folders" : "household"}
                    >
                      {panelFolders ? (
                        <FolderPane />
                      ) : (
                        <HouseholdPanel floating={!beside} close={() => showView("staff", false)} chatOnScreen={chatId} />
                      )}
                    </aside>
                  ) : null}
                </div>
              </TitleSlotsCtx.Provider>
              {Overlay ? <Overlay /> : null}
              <Splash waiting={overlay === "waiting"} theme={settings.resolvedTheme} />
              <Hosts />
              </BetaRootCtx.Provider>
              </UpdateCtx.Provider>
              </MemoryCtx.Provider>
              </ChatCtx.Provider>
              </HouseCtx.Provider>
            </HouseholdCtx.Provider>
          </EngineCtx.Provider>
        </SettingsCtx.Provider>
      </ShellCtx.Provider>
    </NavigationCtx.Provider>
  );
}
