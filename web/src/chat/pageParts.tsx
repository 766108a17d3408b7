// The Chat page's parts an empty New chat does not draw, fetched with their
// own script just after the page: following the conversation to its newest
// line with Jump to Latest, the talk bar, the edit banner and the pending
// files over the composer, the hint while another chat is answered, Rename
// and Export, the heroes of no model yet and of the AI off, the chat list's
// search results, and what Turn On does.

import { useEffect, useRef, useState, type RefObject } from "react";
import { call, showError } from "../lib/bridge";
import { useEngine, type EngineContext } from "../engine/context";
import { useHousehold } from "../household/context";
import { Disclosure } from "../lib/frame";
import { navigateTo } from "../lib/navigation";
import { useListWindow } from "../lib/windowed";
import { useChatSearch } from "./useChatSearch";
import { useChat } from "./context";
import { sizeGb } from "./modelWords";
import { WithPageLinks } from "./pageLinks";
import { Slot } from "../lib/chatSlots";

const FOLLOW_PX = 80;
// A scroll this soon after the wheel, a touch or a key that scrolls or moves the focus is the household's.
const HOUSEHOLD_SCROLL_MS = 600;
const SCROLL_KEYS = new Set(["ArrowUp", "ArrowDown", "PageUp", "PageDown", "Home", "End", " "]);

/** Turn On: the model the automatic choice would run, else the first installed one. */
export async function turnOn(engine: EngineContext): Promise<void> {
  let file: string | null = null;
  try {
    file = (await call("auto_status"))?.chat_model ?? null;
  } catch {
    file = null;
  }
  file = file ?? engine.models[0] ?? null;
  if (!file) return;
  try {
    const st = await call("engine_start", { modelFile: file });
    if (st) engine.setStatus(st);
  } catch (err) {
    showError(err, "The AI did not start");
  }
}

/**
 * Follows new content while within 80 pixels of the bottom: a new message,
 * the stream, and what a message draws once its own answer comes (the
 * Remember card after its proposal has loaded). Only the household's own
 * scrolling leaves the bottom: the wheel, a touch, the scroll bar, or the
 * keys that scroll or move the focus. A scroll the page did not ask for (a
 * page drawn shorter for a moment, then longer before the scroll's event
 * came, as a loaded machine draws it) puts the chat back at the bottom.
 * Draws Jump to Latest while away.
 */
export function Follow(props: { page: RefObject<HTMLDivElement | null> }) {
  const chat = useChat();
  const scrollRef = props.page;
  const [away, setAway] = useState(false);
  const following = useRef(true);
  const toBottom = (scroller: HTMLElement) => {
    scroller.scrollTop = scroller.scrollHeight;
  };
  useEffect(() => {
    const page = scrollRef.current;
    const scroller = page?.closest<HTMLElement>("[data-scroll]");
    if (!page || !scroller) return;
    // When the household last scrolled, and whether it holds the scroll bar.
    let scrolledAt = -Infinity;
    let holding = false;
    const scrolled = () => {
      scrolledAt = performance.now();
    };
    const onKey = (e: KeyboardEvent) => {
      // Tab may bring the next control into view; the other keys scroll unless a field takes them.
      const inField = (e.target as HTMLElement).closest("input, textarea, select, [contenteditable]") !== null;
      if (e.key === "Tab" || (SCROLL_KEYS.has(e.key) && !inField)) scrolled();
    };
    const onPress = (e: PointerEvent) => {
      if (e.target === scroller) holding = true;
    };
    const onRelease = () => {
      if (holding) scrolled();
      holding = false;
    };
    const onScroll = () => {
      const gap = scroller.scrollHeight - scroller.scrollTop - scroller.clientHeight;
      const household = holding || performance.now() - scrolledAt < HOUSEHOLD_SCROLL_MS;
      if (following.current && !household) {
        if (gap > 0) toBottom(scroller);
        return;
      }
      // A smooth scroll goes on for a while after its wheel or key.
      if (household) scrolled();
      following.current = gap <= FOLLOW_PX;
      setAway(!following.current);
    };
    const listeners: [EventTarget, string, EventListener][] = [
      [scroller, "scroll", onScroll],
      [scroller, "wheel", scrolled],
      [scroller, "touchmove", scrolled],
      [scroller, "keydown", onKey as EventListener],
      [scroller, "pointerdown", onPress as EventListener],
      [window, "pointerup", onRelease],
      [window, "pointercancel", onRelease],
    ];
    for (const [target, name, fn] of listeners) target.addEventListener(name, fn, { passive: true });
    const ro =
      typeof ResizeObserver !== "undefined"
        ? new ResizeObserver(() => {
            if (following.current) toBottom(scroller);
          })
        : null;
    // The page grows with new content; the composer grows upward with
    // pending files and the picture card.
    ro?.observe(page);
    const area = page.querySelector("[data-composer-area]");
    if (area) ro?.observe(area);
    return () => {
      for (const [target, name, fn] of listeners) target.removeEventListener(name, fn);
      ro?.disconnect();
    };
  }, []);
  const jump = () => {
    const scroller = scrollRef.current?.closest<HTMLElement>("[data-scroll]");
    if (scroller) toBottom(scroller);
    following.current = true;
    setAway(false);
  };
  const count = chat.messages.length;
  const lastRole = chat.messages[count - 1]?.role;
  useEffect(() => {
    // Sending and opening a chat jump to the bottom.
    if (lastRole === "user" || chat.phase === "waiting") jump();
  }, [count, lastRole, chat.phase, chat.chatId]);
  return away ? (
    <button type="button" className="button small jump" onClick={jump}>
      Jump to Latest
    </button>
  ) : null;
}

export function TalkBar() {
  const household = useHousehold();
  const agent = household.activeAgent;
  const left = household.leftNotice;
  if (agent) {
    const folders = Array.isArray(agent.folders) ? (agent.folders as string[]) : [];
    return (
      <div className="talk-bar" data-talk-bar="">
        <span>Talking to {agent.name}</span>
        {folders.map((f) => (
          <button key={f} type="button" className="link-button" onClick={() => call("reveal_path", { path: f }).catch((err) => showError(err))}>
            {f}
          </button>
        ))}
        <button type="button" className="button small" title="Go back to your regular chat" onClick={() => household.leaveAgent("button")}>
          Leave <kbd>esc</kbd>
        </button>
      </div>
    );
  }
  if (left) {
    return (
      <div className="talk-bar" data-talk-bar="left" onMouseEnter={household.holdLeftNotice} onMouseLeave={household.releaseLeftNotice}>
        <span>Talking to Tovrin again</span>
        <button type="button" className="link-button" onClick={() => household.selectAgent(left.agent)}>
          Talk to {left.agent.name} again
        </button>
      </div>
    );
  }
  return null;
}

/** The edit banner and the pending files, over the message box. */
export function OverComposer() {
  const chat = useChat();
  return (
    <>
      {chat.editIndex !== null ? (
        <div className="edit-banner" data-editing="">
          Editing your message. Send replaces it and every reply after it. Cancel keeps everything.
          <button type="button" className="link-button" onClick={chat.cancelEdit}>
            Cancel
          </button>
        </div>
      ) : null}
      {chat.pending.length > 0 ? (
        <div className="pending-files" data-pending-files="">
          {chat.pending.map((a) => (
            <span key={a.name} className="file-chip" data-chip={a.name}>
              {a.kind === "image" && a.data_url ? <img className="thumb small" src={a.data_url} alt="" /> : null}
              <span>
                {a.name}
                {a.truncated ? " · only the first part is read" : ""}
              </span>
              <button type="button" className="icon-button" aria-label={`Remove ${a.name}`} onClick={() => chat.removePending(a.name)}>
                ×
              </button>
            </span>
          ))}
        </div>
      ) : null}
    </>
  );
}

/**
 * The line under the message box while another chat of this window is being
 * answered (`hint` is the line otherwise, drawn until this part is here).
 */
export function OtherChatHint(props: { other: { id: string | null; title: string | null }; hint: string }) {
  const chat = useChat();
  const other = props.other;
  return (
    <p className="composer-hint" data-other-chat="">
      Tovrin is answering in{" "}
      {other.title && other.id ? (
        <button type="button" className="link-button" onClick={() => chat.openChat(other.id!)}>
          {other.title}
        </button>
      ) : (
        "another chat"
      )}
      . You can send when it is done.
    </p>
  );
}

/** The download hero's "How this works". */
function HowItWorks() {
  return (
    <>
      <p>Your chats are answered on this computer. Tovrin keeps no cloud copy of them.</p>
      <p>
        If you connect another computer's AI, your chats, and anything you ask the AI to do, such as filing or tidying memory, go to that
        computer. So do the routines you schedule, even when they run while you are away.
      </p>
      <p>A tool you turn on can reach its own service. Tovrin says so where you turn it on.</p>
      <Slot name="hero-beta" />
      <p>Your saved chats and notes are plain files on this computer.</p>
      <p>
        <WithPageLinks text="Workshop > Network lists the requests Tovrin makes to other computers and services." />
      </p>
    </>
  );
}

/** The hero while this computer has no model yet. */
export function DownloadHero() {
  const engine = useEngine();
  const rec = engine.catalog.find((c) => c.recommended_default) ?? engine.catalog[0];
  const progress = rec ? engine.progress[rec.id] : undefined;
  const downloading = progress !== undefined && !progress.done;
  return (
    <section className="hero" data-hero="download">
      <h2>Your private AI, on this computer.</h2>
      <p>No account and no subscription.</p>
      {engine.engineProbe && !engine.engineProbe.ok && engine.build === null ? (
        <p className="hero-error">This copy of Tovrin cannot start the AI. Download Tovrin again and replace this copy.</p>
      ) : downloading ? (
        <p>
          Downloading the AI… <progress max={progress.total || 1} value={progress.downloaded} />
        </p>
      ) : rec ? (
        <button
          type="button"
          className="button primary"
          onClick={() => call("download_model", { modelId: rec.id }).catch((err) => showError(err, "Download failed"))}
        >
          Download the AI ({sizeGb(rec.size_bytes + rec.mmproj_size)})
        </button>
      ) : null}
      <p>
        <a
          href="#"
          onClick={(e) => {
            e.preventDefault();
            navigateTo({ page: "workshop", workshop: "engine" });
          }}
        >
          Connect another computer's AI
        </a>
      </p>
      <Disclosure summary="How this works">
        <HowItWorks />
      </Disclosure>
    </section>
  );
}

const firstLineOf = (text: string) => (text.split("\n").find((l) => l.trim() !== "") ?? "").trim();

/** The hero while the AI is off. */
export function OffHero(props: { turnOn: () => void }) {
  const chat = useChat();
  const engine = useEngine();
  const agent = useHousehold().activeAgent;
  const description = typeof agent?.description === "string" ? agent.description : null;
  const failed = engine.status.state === "failed" ? firstLineOf(engine.status.message) : null;
  return (
    <section className="hero" data-hero="off">
      <h2>{agent ? agent.name : "Ready when you are."}</h2>
      <p>{agent && description ? description : chat.canTurnOn ? "Write a message and Tovrin turns the AI on." : "Turn on the AI to start chatting."}</p>
      <button type="button" className="button primary" disabled={engine.status.state === "starting"} onClick={props.turnOn}>
        {engine.status.state === "starting" ? "Starting…" : "Turn On"}
      </button>
      {failed ? <p className="hero-error">{failed}</p> : null}
    </section>
  );
}

/** Rename and Export, for a saved chat. */
export function SavedChatButtons() {
  const chat = useChat();
  return (
    <>
      <button type="button" className="button small" onClick={chat.rename}>
        Rename
      </button>
      <button type="button" className="button small" onClick={chat.exportChat}>
        Export
      </button>
    </>
  );
}

/** About the height of one search hit with its snippet, in pixels. */
const SEARCH_HIT_PX = 52;

/** The chat list's search results while the search box holds text. */
export function SearchHits(props: { query: string }) {
  const chat = useChat();
  const list = useRef<HTMLUListElement | null>(null);
  const found = useChatSearch(props.query, chat.rows, chat.setSearching);
  const { hitTotal, moreHits } = found;
  const hits = found.hits.filter((h) => !chat.deleting.has(h.id));
  const w = useListWindow(list, hits.length, SEARCH_HIT_PX, 0);
  // The next page of hits is asked for as the window nears the last one drawn.
  useEffect(() => {
    if (w.end >= hits.length - 10 && hits.length < hitTotal) moreHits();
  }, [w.end, hits.length, hitTotal, moreHits]);
  return (
    <div className="chat-list" data-chat-search="">
      <h2 className="group-heading">{chat.searching && hits.length === 0 ? "Searching" : `${hitTotal} found`}</h2>
      <ul ref={list} style={w.style}>
        {hits.slice(w.first, w.end).map((h, i) => (
          <li key={h.id} className={h.id === chat.chatId ? "current" : undefined} data-index={w.first + i}>
            <button type="button" className="chat-open" onClick={() => chat.openChat(h.id)}>
              <span className="chat-title">{h.title || "Untitled"}</span>
              {!h.in_title && h.snippet ? <span className="chat-snippet">{h.snippet}</span> : null}
            </button>
          </li>
        ))}
      </ul>
      {!chat.searching && hits.length === 0 ? <p className="chat-none">Nothing matches “{props.query}”.</p> : null}
    </div>
  );
}
