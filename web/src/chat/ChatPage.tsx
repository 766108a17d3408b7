// The Chat page: the header with search, rename and export, the talk bar,
// the conversation (messages, steps rows, quick replies, the crisis card),
// the empty chat's hero, the picture gate, the pending files, the composer
// and the lines under it.

import { memo, useEffect, useLayoutEffect, useRef, useState, type ClipboardEvent, type ComponentType, type KeyboardEvent, type ReactNode } from "react";
import { showError } from "../lib/bridge";
import { useEngine } from "../engine/context";
import { useHousehold } from "../household/context";
import { navigateTo } from "../lib/navigation";
import { useShell } from "../lib/context";
import { useChat } from "./context";
import { onDemand, PartLoading } from "../lib/lazy";
import "./draws";
import { chatSlot, Slot } from "../lib/chatSlots";
import { KEYS } from "../lib/keys";

// The messages arrive with their own script (the answers' Markdown reader
// and code colours among it) when the first chat with messages is shown.
const Conversation = onDemand(() => import("./Conversation").then((m) => m.Conversation), PartLoading);

// What an empty New chat does not draw comes with its own script, fetched
// ahead as soon as the page is drawn so that each part draws at once the
// first time it is shown: following the conversation with Jump to Latest,
// the talk bar, what stands over the message box, the other chat's hint,
// Rename and Export, and the heroes of no model yet and of the AI off (the
// page starts under the splash, which lasts longer than their script takes).
type Parts = typeof import("./pageParts");
const pageParts = () => import("./pageParts");
const allParts: { load: () => Promise<unknown> }[] = [];
function part<P extends object>(pick: (m: Parts) => ComponentType<P>, fallback: (props: P) => ReactNode) {
  const made = onDemand(() => pageParts().then(pick), fallback);
  allParts.push(made);
  return made;
}
const fetchParts = () => allParts.forEach((p) => void p.load().catch(() => undefined));
const Follow = part((m) => m.Follow, () => null);
const TalkBar = part((m) => m.TalkBar, () => null);
const OverComposer = part((m) => m.OverComposer, () => null);
const OtherChatHint = part((m) => m.OtherChatHint, (props) => <p className="composer-hint">{props.hint}</p>);
const SavedChatButtons = part((m) => m.SavedChatButtons, () => null);
const DownloadHero = part((m) => m.DownloadHero, () => <section className="hero" />);
const OffHero = part((m) => m.OffHero, () => <section className="hero" />);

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
  if (engine.models.length === 0 && !remote) return <DownloadHero />;
  if (!chat.canRun) return <OffHero turnOn={props.turnOn} />;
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

// Stop acts on the press: each token redraws the page under the pointer, and
// a click, which needs the release to land on the same button, can be lost.
// A click with no press before it (a keyboard's, an assistive tool's) stops too.
function StopButton(props: { stop: () => void }) {
  return (
    <button
      type="button"
      className="button"
      data-stop=""
      onPointerDown={(e) => e.button === 0 && props.stop()}
      onKeyDown={(e) => {
        if (e.key !== " " && e.key !== "Enter") return;
        e.preventDefault();
        props.stop();
      }}
      onClick={(e) => e.detail === 0 && props.stop()}
    >
      Stop
    </button>
  );
}

/** While a reply runs, Escape stops it from anywhere on the page, unless something nearer took the key. */
function useEscapeStops(replying: boolean, stop: () => void) {
  useEffect(() => {
    if (!replying) return;
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented) return;
      e.preventDefault();
      stop();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [replying, stop]);
}

function Composer(props: { turnOn: () => void; follow: ReactNode }) {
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
  useEscapeStops(replying, chat.stop);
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
  const hint = replying ? `Esc stops the reply. Keep typing and press ${KEYS.send} when it finishes.` : `${KEYS.send} to send, ${KEYS.newLine} for a new line`;
  // Each button has a key of its own, so a reply that ends under a press on
  // Stop never turns that press into a Send.
  let button: ReactNode;
  if (replying) {
    button = <StopButton key="stop" stop={chat.stop} />;
  } else if (!chat.canRun && engine.models.length > 0) {
    button = (
      <button key="turn-on" type="button" className="button primary" disabled={startingEngine} onClick={props.turnOn}>
        {startingEngine ? "Starting…" : "Turn On"}
      </button>
    );
  } else if (!chat.canRun) {
    button = (
      <button key="get-model" type="button" className="button primary" onClick={() => navigateTo({ page: "workshop", workshop: "models" })}>
        Get a Model
      </button>
    );
  } else {
    button = (
      <button key="send" type="button" className="button primary" data-send="" disabled={chat.busy || nothing} onClick={() => chat.send()}>
        Send
      </button>
    );
  }
  return (
    <div className="composer-area" data-composer-area="">
      {props.follow}
      <Slot name="tool-approvals" requests={chat.toolRequests.filter((r) => r.run !== null)} />
      {chat.gate?.open ? <PictureGate /> : null}
      {chat.editIndex !== null || chat.pending.length > 0 ? <OverComposer /> : null}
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
      {other ? <OtherChatHint other={other} hint={hint} /> : <p className="composer-hint">{hint}</p>}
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
        <SavedChatButtons />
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

export const ChatPage = memo(function ChatPage() {
  const chat = useChat();
  const engine = useEngine();
  const scrollRef = useRef<HTMLDivElement | null>(null);

  const turnOn = () => void pageParts().then((m) => m.turnOn(engine), (err) => showError(err, "The AI did not start"));

  const count = chat.messages.length;
  useEffect(fetchParts, []);

  return (
    <div className="page-body chat-page" ref={scrollRef} data-chat-page="">
      <Header turnOn={turnOn} />
      <TalkBar />
      {count === 0 ? <Hero turnOn={turnOn} /> : <Conversation />}
      <Composer turnOn={turnOn} follow={<Follow page={scrollRef} />} />
      <Footer />
    </div>
  );
});
