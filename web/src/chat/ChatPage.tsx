// The Chat page: the header with search, rename and export, the talk bar,
// the conversation (messages, steps rows, quick replies, the crisis card),
// the empty chat's hero, the picture gate, the pending files, the composer
// and the lines under it.

import { memo, useEffect, useLayoutEffect, useRef, useState, type ClipboardEvent, type KeyboardEvent, type ReactNode } from "react";
import { call, showError } from "../lib/bridge";
import { useEngine } from "../engine/context";
import { useHousehold } from "../household/context";
import { navigateTo } from "../lib/navigation";
import { useShell } from "../lib/context";
import { Disclosure } from "../help/sheets";
import { useChat } from "./context";
import { onDemand, PartLoading } from "../lib/lazy";
import "./draws";
import { WithPageLinks } from "./pageLinks";
import { sizeGb } from "./modelWords";
import { chatSlot, Slot } from "./slots";
import { KEYS } from "../lib/keys";

const FOLLOW_PX = 80;

// The messages arrive with their own script (the answers' Markdown reader
// and code colours among it) when the first chat with messages is shown.
const Conversation = onDemand(() => import("./Conversation").then((m) => m.Conversation), PartLoading);

// ---- the hero of an empty chat ----

const FOCUS_CHIPS: Record<string, { text: string; staff?: string }> = {
  meals: { text: "What can I cook tonight with what I have?", staff: "home-chef" },
  money: { text: "What did we spend on groceries this month?", staff: "home-accountant" },
  property: { text: "What renews or expires in the next ninety days?", staff: "property-records" },
  school: { text: "Quiz me on this week's chapter.", staff: "family-educator" },
  garden: { text: "What needs watering this week?", staff: "garden-lawn" },
  work: { text: "Help me plan my week in three priorities." },
  calendar: { text: "Draft a family schedule for the weekend." },
};

function Hero(props: { turnOn: () => void }) {
  const chat = useChat();
  const engine = useEngine();
  const household = useHousehold();
  const agent = household.activeAgent;
  const description = typeof agent?.description === "string" ? agent.description : null;
  const remote = engine.status.state === "running_remote";
  if (engine.models.length === 0 && !remote) {
    const rec = engine.catalog.find((c) => c.recommended_default) ?? engine.catalog[0];
    const progress = rec ? engine.progress[rec.id] : undefined;
    const downloading = progress !== undefined && !progress.done;
    return (
      <section className="hero" data-hero="download">
        <h2>Your private AI, on this computer.</h2>
        <p>No account and no subscription.</p>
        {engine.engineProbe && !engine.engineProbe.ok ? (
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
        </Disclosure>
      </section>
    );
  }
  if (!chat.canRun) {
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
  const focus = Array.isArray(household.profile?.focus) ? (household.profile.focus as string[]) : [];
  const chips = [{ text: "What can Tovrin do?" } as { text: string; staff?: string }, ...focus.map((f) => FOCUS_CHIPS[f]).filter((c) => c !== undefined).slice(0, 3)];
  return (
    <section className="hero" data-hero="on">
      <h2>{agent ? agent.name : "Ask anything."}</h2>
      <p>{agent && description ? description : "Drop a file or a photo onto the window to ask about it."}</p>
      {!agent ? (
        <div className="chips">
          {chips.map((c) => (
            <button
              key={c.text}
              type="button"
              className="chip"
              onClick={() => {
                const member = c.staff ? household.agents.find((a) => a.id === c.staff) : undefined;
                chat.newChat(member ?? null);
                chat.setComposer(c.text);
              }}
            >
              {c.text}
            </button>
          ))}
        </div>
      ) : null}
    </section>
  );
}

const firstLineOf = (text: string) => (text.split("\n").find((l) => l.trim() !== "") ?? "").trim();

// The picture card and the mistakes sheet come with their own scripts when
// first shown.
const PictureGate = onDemand(() => import("./PictureGate").then((m) => m.PictureGate), PartLoading);
const MistakesSheet = onDemand(() => import("./MistakesSheet").then((m) => m.MistakesSheet), () => null);

// ---- header, talk bar, composer and footer ----

function ContextGauge() {
  const { contextUse, messages } = useChat();
  const pct = contextUse && contextUse.window > 0 ? Math.min(100, Math.round((contextUse.used / contextUse.window) * 100)) : null;
  const title =
    (pct !== null
      ? `The context window is how much of a chat the AI can read at once. It is ${pct}% full.`
      : messages.length === 0
        ? "Nothing in this chat is in the context window yet."
        : "Tovrin will measure the context window when it next answers.") + " You can change it in Workshop > Engine, under Context length.";
  return (
    <span className={`context-gauge${pct !== null && pct >= 75 ? " high" : ""}`} title={title} data-context-gauge="">
      {pct !== null && pct >= 90 ? "Context nearly full" : "Context"} {pct === null ? "–" : `${pct}%`}
    </span>
  );
}

function Composer(props: { turnOn: () => void }) {
  const chat = useChat();
  const engine = useEngine();
  const household = useHousehold();
  const { composerRef } = useShell();
  const agent = household.activeAgent;
  const box = composerRef;
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = `${Math.min(200, el.scrollHeight)}px`;
  }, [chat.composer, box]);
  const replying = chat.busy && chat.shownRun !== null;
  const other = chat.otherChat;
  const startingEngine = engine.status.state === "starting" || chat.starting;
  const disabled = !chat.canRun && !chat.canTurnOn;
  const placeholder = chat.canRun
    ? agent
      ? `Ask your ${agent.name}…`
      : "Message your AI…"
    : startingEngine
      ? "Starting the AI…"
      : engine.models.length > 0
        ? "The AI is off. Press Turn On to continue this chat."
        : "No model yet. Press Get a Model.";
  const nothing = chat.composer.trim() === "" && chat.pending.length === 0;
  const onKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing) {
      e.preventDefault();
      if (!chat.busy) chat.send();
      return;
    }
    if (e.key === "Escape") {
      if (replying) {
        e.preventDefault();
        chat.stop();
      } else if (chat.editIndex !== null) {
        e.preventDefault();
        chat.cancelEdit();
      } else if (agent && chat.composer === "" && chat.pending.length === 0) {
        e.preventDefault();
        household.leaveAgent("escape");
      }
    }
  };
  const onPaste = (e: ClipboardEvent<HTMLTextAreaElement>) => {
    const files = Array.from(e.clipboardData?.files ?? []);
    if (files.length === 0) return;
    e.preventDefault();
    chat.pasteFiles(files);
  };
  let button: ReactNode;
  if (replying) {
    button = (
      <button type="button" className="button" data-stop="" onClick={chat.stop}>
        Stop
      </button>
    );
  } else if (!chat.canRun && engine.models.length > 0) {
    button = (
      <button type="button" className="button primary" disabled={startingEngine} onClick={props.turnOn}>
        {startingEngine ? "Starting…" : "Turn On"}
      </button>
    );
  } else if (!chat.canRun) {
    button = (
      <button type="button" className="button primary" onClick={() => navigateTo({ page: "workshop", workshop: "models" })}>
        Get a Model
      </button>
    );
  } else {
    button = (
      <button type="button" className="button primary" data-send="" disabled={chat.busy || nothing} onClick={() => chat.send()}>
        Send
      </button>
    );
  }
  return (
    <div className="composer-area" data-composer-area="">
      <Slot name="tool-approvals" />
      {chat.gate?.open ? <PictureGate /> : null}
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
      <div className="composer" data-message-box="">
        <button
          type="button"
          className="icon-button attach"
          title="Attach a file or picture"
          aria-label="Attach a file or picture"
          disabled={disabled}
          onClick={chat.pickFiles}
        >
          +
        </button>
        <label htmlFor="message-box" className="sr-only">
          Message
        </label>
        <textarea
          id="message-box"
          ref={composerRef}
          rows={1}
          placeholder={placeholder}
          disabled={disabled}
          value={chat.composer}
          onChange={(e) => chat.setComposer(e.target.value)}
          onKeyDown={onKey}
          onPaste={onPaste}
        />
        {button}
      </div>
      {other ? (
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
      ) : (
        <p className="composer-hint">{replying ? `Esc stops the reply. Keep typing and press ${KEYS.send} when it finishes.` : `${KEYS.send} to send, ${KEYS.newLine} for a new line`}</p>
      )}
    </div>
  );
}

function Footer() {
  const [sheet, setSheet] = useState(false);
  return (
    <div className="chat-footer">
      <Slot name="model-choice" />
      <Slot name="calendar-line" />
      <ContextGauge />
      <span className="mistakes">
        AI can make mistakes. Check anything important.{" "}
        <button type="button" className="link-button" onClick={() => setSheet(true)}>
          Learn more
        </button>
      </span>
      {sheet ? <MistakesSheet onClose={() => setSheet(false)} /> : null}
    </div>
  );
}

function Header(props: { turnOn: () => void }) {
  const chat = useChat();
  const engine = useEngine();
  const household = useHousehold();
  const saved = chat.chatId !== null;
  const row = chat.rows.find((r) => r.id === chat.chatId);
  const agent = household.activeAgent;
  const title = saved ? row?.title || "Untitled" : chat.temporary ? "Temporary chat" : agent ? agent.name : "New chat";
  const MemorySheet = chatSlot("memory-sheet");
  const [memoryOpen, setMemoryOpen] = useState(false);
  return (
    <header className="chat-header">
      <h1 className="chat-page-title" tabIndex={-1} data-page-title="" data-chat-title="">
        {title}
      </h1>
      <input
        ref={chat.searchRef}
        type="search"
        className="chat-search"
        placeholder="Search chats"
        aria-label="Search chats"
        aria-busy={chat.searching || undefined}
        value={chat.search}
        onChange={(e) => chat.setSearch(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.preventDefault();
            chat.setSearch("");
            (e.target as HTMLInputElement).blur();
          }
        }}
      />
      {!chat.canRun && engine.models.length > 0 ? (
        <button type="button" className="button small" disabled={engine.status.state === "starting"} onClick={props.turnOn}>
          {engine.status.state === "starting" ? "Starting…" : "Turn On"}
        </button>
      ) : null}
      {saved ? (
        <>
          <button type="button" className="button small" onClick={chat.rename}>
            Rename
          </button>
          <button type="button" className="button small" onClick={chat.exportChat}>
            Export
          </button>
        </>
      ) : (
        <>
          <label className="switch" title="This chat is not saved.">
            <input type="checkbox" checked={chat.temporary} onChange={(e) => chat.setTemporary(e.target.checked)} />
            Temporary
          </label>
          {MemorySheet ? (
            <button type="button" className="button small" title="Read and edit what your AI remembers" onClick={() => setMemoryOpen(true)}>
              Memory…
            </button>
          ) : null}
        </>
      )}
      {memoryOpen && MemorySheet ? <MemorySheet onClose={() => setMemoryOpen(false)} /> : null}
    </header>
  );
}

function TalkBar() {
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

export const ChatPage = memo(function ChatPage() {
  const chat = useChat();
  const engine = useEngine();
  const scrollRef = useRef<HTMLDivElement | null>(null);
  const [away, setAway] = useState(false);
  const following = useRef(true);

  const turnOn = () => {
    void (async () => {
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
    })();
  };

  // Follows new content while within 80 pixels of the bottom: a new message,
  // the stream, and what a message draws once its own answer comes (the
  // Remember card after its proposal has loaded). The event of a scroll this
  // page made can come after more has drawn; only scrolling up from where the
  // page put itself leaves the bottom.
  const followedTo = useRef(0);
  const toBottom = (scroller: HTMLElement) => {
    scroller.scrollTop = scroller.scrollHeight;
    followedTo.current = scroller.scrollTop;
  };
  useEffect(() => {
    const page = scrollRef.current;
    const scroller = page?.closest<HTMLElement>("[data-scroll]");
    if (!page || !scroller) return;
    const onScroll = () => {
      if (following.current && scroller.scrollTop >= followedTo.current) return;
      const gap = scroller.scrollHeight - scroller.scrollTop - scroller.clientHeight;
      following.current = gap <= FOLLOW_PX;
      setAway(!following.current);
    };
    scroller.addEventListener("scroll", onScroll);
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
      scroller.removeEventListener("scroll", onScroll);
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

  return (
    <div className="page-body chat-page" ref={scrollRef} data-chat-page="">
      <Header turnOn={turnOn} />
      <TalkBar />
      {count === 0 ? <Hero turnOn={turnOn} /> : <Conversation />}
      {away ? (
        <button type="button" className="button small jump" onClick={jump}>
          Jump to Latest
        </button>
      ) : null}
      <Composer turnOn={turnOn} />
      <Footer />
    </div>
  );
});
