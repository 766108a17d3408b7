// The window's chrome: title bar, sidebar and inspector column.

import { useEffect, useLayoutEffect, useRef, useState, type ReactNode, type Ref } from "react";
import type { HistoryControls, PageId } from "../lib/history";
import { PAGES } from "../lib/navigation";
import { WORDMARKS, wordmarkFor } from "../lib/theme";
import { RoutinesRow } from "../routines/RoutinesRow";
import { useMemoryMarks } from "../memory/context";
import { useSettings } from "../settings/context";
import { waitingText } from "../filing/logic";
import { useWaitingCount } from "../filing/useWaitingCount";
import { useNavigation, useShell, type ChatSummary } from "../lib/context";
import { onDemand } from "../lib/lazy";
import { KEYS } from "../lib/keys";

export type InspectorView = "staff" | "system" | "folders";

// The Household and Workshop pages' section lists, which the Chat page does
// not draw: fetched just after the first screen, so they are here before
// the household switches pages.
const SidebarSections = onDemand(() => import("./sidebarSections").then((m) => m.SidebarSections), () => null);

const Icon = {
  sidebar: (
    <svg viewBox="0 0 20 20" aria-hidden="true">
      <rect x="2.5" y="3.5" width="15" height="13" rx="3" fill="none" stroke="currentColor" strokeWidth="1.5" />
      <path d="M7.5 4v12" stroke="currentColor" strokeWidth="1.5" />
    </svg>
  ),
  back: (
    <svg viewBox="0 0 20 20" aria-hidden="true">
      <path d="M12.5 4.5 7 10l5.5 5.5" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  ),
  forward: (
    <svg viewBox="0 0 20 20" aria-hidden="true">
      <path d="M7.5 4.5 13 10l-5.5 5.5" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  ),
  staff: (
    <svg viewBox="0 0 20 20" aria-hidden="true">
      <circle cx="7.5" cy="7" r="2.6" fill="none" stroke="currentColor" strokeWidth="1.5" />
      <circle cx="13.5" cy="8" r="2" fill="none" stroke="currentColor" strokeWidth="1.4" />
      <path d="M2.8 16c.6-2.8 2.5-4.2 4.7-4.2s4.1 1.4 4.7 4.2M12 12.2c2.3-.4 4.3.8 5 3.6" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" />
    </svg>
  ),
  folders: (
    <svg viewBox="0 0 20 20" aria-hidden="true">
      <path d="M2.5 6.2c0-1 .8-1.7 1.7-1.7h3.5l1.6 1.8h6.5c1 0 1.7.8 1.7 1.7v6.6c0 1-.8 1.7-1.7 1.7H4.2c-1 0-1.7-.8-1.7-1.7Z" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinejoin="round" />
    </svg>
  ),
  system: (
    <svg viewBox="0 0 20 20" aria-hidden="true">
      <path d="M6 6h8v8H6zM8 3v3m4-3v3M8 14v3m4-3v3M3 8h3m-3 4h3m8-4h3m-3 4h3" fill="none" stroke="currentColor" strokeWidth="1.5" />
    </svg>
  ),
  routines: (
    <svg viewBox="0 0 20 20" aria-hidden="true">
      <circle cx="10" cy="10" r="6.8" fill="none" stroke="currentColor" strokeWidth="1.5" />
      <path d="M10 6v4.3l2.8 1.7" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" />
    </svg>
  ),
  filing: (
    <svg viewBox="0 0 20 20" aria-hidden="true">
      <path d="M3 11.5 5 4.5h10l2 7v3.2c0 .9-.7 1.6-1.6 1.6H4.6c-.9 0-1.6-.7-1.6-1.6Z" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinejoin="round" />
      <path d="M3.2 11.5h3.9l1 1.8h3.8l1-1.8h3.9" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinejoin="round" />
    </svg>
  ),
};

const VIEW_TITLES: Partial<Record<InspectorView, string>> = {
  system: `System (${KEYS.systemView})`,
  folders: `Folders (${KEYS.foldersView})`,
};

/**
 * The page's spoken announcements. It stands outside everything that can be
 * inert (the sidebar, the shell under an overlay), and each announcement is a
 * new node, so the same words said twice are heard twice.
 */
export function Announcer() {
  const { spoken } = useShell();
  return (
    <div className="sr-only" aria-live="polite" data-announcer="">
      {spoken ? <p key={spoken.n}>{spoken.text}</p> : null}
    </div>
  );
}

export function TitleBar(props: {
  history: HistoryControls;
  leadRef: Ref<HTMLDivElement>;
  trailRef: Ref<HTMLDivElement>;
  hidden: boolean;
  inspectorViews: { view: InspectorView; label: string; shown: boolean }[] | null;
  showView: (view: InspectorView) => void;
  /** Draws the Staff view button (its label and badge follow the staff's runs). */
  staffButton?: (props: { pressed: boolean; onClick: () => void; icon: ReactNode }) => ReactNode;
}) {
  const { history } = props;
  const { sidebarShown: shown, toggleSidebar } = useShell();
  return (
    <header
      className="titlebar"
      aria-label="Title bar"
      data-drag-region=""
      data-sidebar={shown ? "shown" : "hidden"}
      inert={props.hidden || undefined}
    >
      <div className={`titlebar-controls${props.hidden ? " is-hidden" : ""}`}>
        <button
          type="button"
          className="icon-button"
          title={`${shown ? "Hide" : "Show"} Sidebar (${KEYS.sidebar})`}
          aria-label={`${shown ? "Hide" : "Show"} Sidebar`}
          aria-pressed={shown}
          onClick={toggleSidebar}
        >
          {Icon.sidebar}
        </button>
        <div className="nav-arrows" role="group" aria-label="Back and Forward">
          <button
            type="button"
            className="icon-button"
            title={`Back (${KEYS.back})`}
            aria-label="Go back"
            disabled={!history.canBack}
            onClick={() => history.go(-1)}
          >
            {Icon.back}
          </button>
          <button
            type="button"
            className="icon-button"
            title={`Forward (${KEYS.forward})`}
            aria-label="Go forward"
            disabled={!history.canForward}
            onClick={() => history.go(1)}
          >
            {Icon.forward}
          </button>
        </div>
      </div>
      <div className="titlebar-lead" ref={props.leadRef} />
      <div className="titlebar-space" data-drag-region="" />
      <div className="titlebar-trail" ref={props.trailRef} />
      {props.inspectorViews ? (
        <div className="view-buttons" role="group" aria-label="Household panel views">
          {props.inspectorViews.map((v) =>
            v.view === "staff" && props.staffButton ? (
              <span key={v.view} className="view-button-slot">
                {props.staffButton({ pressed: v.shown, onClick: () => props.showView(v.view), icon: Icon.staff })}
              </span>
            ) : (
            <button
              key={v.view}
              type="button"
              className="icon-button"
              data-view-button={v.view}
              aria-pressed={v.shown}
              title={VIEW_TITLES[v.view] ?? v.label}
              aria-label={v.label}
              onClick={() => props.showView(v.view)}
            >
              {v.view === "folders" ? Icon.folders : v.view === "system" ? Icon.system : Icon.staff}
            </button>
            ),
          )}
        </div>
      ) : null}
    </header>
  );
}

function PageSwitch(props: { page: PageId; setPage: (p: PageId) => void }) {
  const marks = useMemoryMarks();
  const list = useRef<HTMLDivElement | null>(null);
  const [pill, setPill] = useState<{ left: number; width: number } | null>(null);
  useLayoutEffect(() => {
    const el = list.current;
    if (!el) return;
    const place = () => {
      const tab = el.querySelector<HTMLElement>('[aria-current="page"]');
      if (tab) setPill({ left: tab.offsetLeft, width: tab.offsetWidth });
    };
    place();
    // The tabs share the switch's width by their text, so they change size
    // when the web fonts arrive even though the switch does not.
    const ro = typeof ResizeObserver !== "undefined" ? new ResizeObserver(place) : null;
    ro?.observe(el);
    el.querySelectorAll("[data-page-tab]").forEach((tab) => ro?.observe(tab));
    let live = true;
    const fonts = typeof document.fonts !== "undefined" ? document.fonts : null;
    const fontsLoaded = () => {
      if (live) place();
    };
    fonts?.ready.then(fontsLoaded, () => undefined);
    fonts?.addEventListener("loadingdone", fontsLoaded);
    return () => {
      live = false;
      ro?.disconnect();
      fonts?.removeEventListener("loadingdone", fontsLoaded);
    };
  }, [props.page]);
  return (
    <nav className="page-switch" aria-label="Pages">
      <div className="page-tabs" ref={list}>
        {pill ? <span className="page-pill" style={{ transform: `translateX(${pill.left}px)`, width: pill.width }} /> : null}
        {PAGES.map((p) => (
          <button
            key={p.id}
            type="button"
            className="page-tab"
            data-page-tab={p.id}
            title={p.hint}
            aria-current={props.page === p.id ? "page" : undefined}
            onClick={() => props.setPage(p.id)}
          >
            {p.label}
            {p.id === "household" && marks.unseen ? (
              <>
                <span className="tab-dot" aria-hidden="true" data-memory-dot="" />
                <span className="sr-only">Something new is waiting in Memory.</span>
              </>
            ) : null}
          </button>
        ))}
      </div>
    </nav>
  );
}

function ChatRow(props: {
  icon: ReactNode;
  label: string;
  pressed?: boolean;
  onClick: () => void;
  attr?: Record<string, string>;
  extra?: ReactNode;
}) {
  return (
    <button type="button" className="chat-row" aria-pressed={props.pressed} onClick={props.onClick} {...props.attr}>
      <span className="chat-row-icon">{props.icon}</span>
      <span className="chat-row-label">{props.label}</span>
      {props.extra}
    </button>
  );
}

export function Sidebar(props: {
  chats: ChatSummary[];
  currentChat: string | null;
  staffShown: boolean;
  toggleStaff: () => void;
  newChat: () => void;
  footer?: ReactNode;
  /** The chat list section, from the chat screen; the plain list of titles without one. */
  chatSection?: ReactNode;
  /** The Recent files row and its list, under the chat rows. */
  recentFiles?: ReactNode;
}) {
  const nav = useNavigation();
  const { sidebarShown } = useShell();
  const mark = WORDMARKS[wordmarkFor(useSettings().resolvedTheme)];
  const waiting = useWaitingCount();
  // The chat rows stay pinned above the scrolling list while the column
  // keeps at least 140 pixels for it; below that they scroll with it.
  const column = useRef<HTMLDivElement | null>(null);
  const rows = useRef<HTMLDivElement | null>(null);
  const [pinned, setPinned] = useState(true);
  useLayoutEffect(() => {
    const col = column.current;
    const head = rows.current;
    if (!col || !head) return;
    const measure = () => setPinned(col.clientHeight - head.offsetHeight >= 140);
    measure();
    const ro = typeof ResizeObserver !== "undefined" ? new ResizeObserver(measure) : null;
    ro?.observe(col);
    ro?.observe(head);
    return () => ro?.disconnect();
  }, [nav.page]);
  useEffect(() => {
    void SidebarSections.load().catch(() => undefined);
  }, []);
  return (
    <aside className="sidebar" aria-label="Sidebar" inert={!sidebarShown || undefined}>
      <div className="sidebar-top" data-drag-region="">
        <img className="wordmark" src={mark} alt="Tovrin" />
      </div>
      <PageSwitch page={nav.page} setPage={nav.setPage} />
      <div className="sidebar-column" data-scroll="" ref={column}>
        {nav.page === "chat" ? (
          <>
            <div className={`chat-head${pinned ? " pinned" : ""}`} ref={rows}>
            <button type="button" className="new-chat" title={KEYS.newChat} onClick={props.newChat}>
              + New Chat
            </button>
            <div className="chat-rows">
              <ChatRow icon={Icon.staff} label="Household staff" pressed={props.staffShown} onClick={props.toggleStaff} attr={{ "data-staff-row": "" }} />
              <RoutinesRow icon={Icon.routines} />
              <ChatRow
                icon={Icon.filing}
                label="Filing"
                onClick={() => { nav.setHouseholdSection("filing"); nav.setPage("household"); }}
                attr={{ "data-inbox-drop": "", "data-row": "filing" }}
                extra={
                  waiting > 0 ? (
                    <span className="filing-count" data-filing-count="">
                      <span aria-hidden="true">{waiting}</span>
                      <span className="sr-only">{waitingText(waiting)}</span>
                    </span>
                  ) : null
                }
              />
              {props.recentFiles}
            </div>
            </div>
            {props.chatSection !== undefined ? props.chatSection : props.chats.length > 0 ? (
              <div className="chat-list">
                <h2 className="group-heading">Chats</h2>
                <ul>
                  {props.chats.map((c) => (
                    <li key={c.id} className={c.id === props.currentChat ? "current" : undefined}>
                      <span className="chat-title">{c.title || "Untitled"}</span>
                    </li>
                  ))}
                </ul>
              </div>
            ) : null}
          </>
        ) : null}
        {nav.page !== "chat" ? <SidebarSections /> : null}
      </div>
      {props.footer ? <div className="sidebar-footer">{props.footer}</div> : null}
    </aside>
  );
}
