// The notice stack at the bottom of the main area; while a modal holds the
// window, under it and out of reach.

import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from "react";
import {
  dismissNotice,
  noticeSnapshot,
  pauseNotices,
  pressNoticeAction,
  resumeNotices,
  subscribeNotices,
  type Notice,
} from "../lib/notices";
import { navigateTo } from "../lib/navigation";
import { splitPlaceNames } from "../lib/placeNames";
import { KEYS } from "../lib/keys";

function NoticeText({ text }: { text: string }) {
  return (
    <span className="notice-text">
      {splitPlaceNames(text).map((part, i) =>
        typeof part === "string" ? (
          <span key={i}>{part}</span>
        ) : (
          <a
            key={i}
            href="#"
            className="place-link"
            onClick={(e) => {
              e.preventDefault();
              navigateTo(part.target);
            }}
          >
            {part.label}
          </a>
        ),
      )}
    </span>
  );
}

function spokenText(n: Notice): string {
  let text = n.text;
  if (n.action) {
    text += ` ${n.action.label} available.`;
    if (n.action.undo) text += ` Press ${KEYS.undo}.`;
  }
  return text;
}

function NoticeCard({ notice }: { notice: Notice }) {
  const actionRef = useRef<HTMLButtonElement | null>(null);
  useEffect(() => {
    if (notice.focusAction) actionRef.current?.focus();
  }, [notice.focusAction]);
  const closable = notice.kind === "error" || notice.action !== undefined || notice.stays;
  return (
    <div className={`notice ${notice.kind}`} data-notice-id={notice.id} tabIndex={-1}>
      <NoticeText text={notice.text} />
      {notice.action ? (
        <button
          ref={actionRef}
          type="button"
          className="notice-action"
          title={notice.action.undo ? `${notice.action.label} (${KEYS.undo})` : undefined}
          onClick={() => pressNoticeAction(notice.id)}
        >
          {notice.action.label}
        </button>
      ) : null}
      {closable ? (
        <button type="button" className="notice-close" aria-label="Dismiss" onClick={() => dismissNotice(notice.id)}>
          ×
        </button>
      ) : null}
    </div>
  );
}

interface Place {
  left: number;
  width: number;
  bottom: number;
}

function measure(): Place | null {
  const main = document.querySelector<HTMLElement>("[data-main]");
  if (!main) return null;
  const r = main.getBoundingClientRect();
  const width = Math.max(0, Math.min(520, r.width - 32));
  // Above the whole composer: the message box and what sits over it (pending files, the picture card).
  const box = document.querySelector<HTMLElement>("[data-composer-area]");
  const viewport = document.documentElement.clientHeight;
  let bottom = viewport - r.bottom + 20;
  if (box && box.offsetParent !== null) {
    const b = box.getBoundingClientRect();
    bottom = viewport - b.top + 12;
  }
  return { left: r.left + (r.width - width) / 2, width, bottom };
}

export function NoticeHost() {
  const snap = useSyncExternalStore(subscribeNotices, noticeSnapshot);
  const host = useRef<HTMLDivElement | null>(null);
  const [place, setPlace] = useState<Place | null>(null);
  const returnTo = useRef<HTMLElement | null>(null);
  const [polite, setPolite] = useState("");
  const [assertive, setAssertive] = useState("");
  const announced = useRef(new Set<number>());

  // Place the stack over the main area, again on every change for 2 seconds.
  useLayoutEffect(() => {
    const update = () => setPlace(measure());
    update();
    let n = 0;
    const t = setInterval(() => {
      update();
      if (++n >= 20) clearInterval(t);
    }, 100);
    window.addEventListener("resize", update);
    const ro = typeof ResizeObserver !== "undefined" ? new ResizeObserver(update) : null;
    const main = document.querySelector("[data-main]");
    const box = document.querySelector("[data-composer-area]");
    if (ro && main) ro.observe(main);
    if (ro && box) ro.observe(box);
    return () => {
      clearInterval(t);
      window.removeEventListener("resize", update);
      ro?.disconnect();
    };
  }, [snap.showing]);

  // Each new notice is read once.
  useEffect(() => {
    for (const n of snap.showing) {
      if (announced.current.has(n.id)) continue;
      announced.current.add(n.id);
      if (n.kind === "error") setAssertive(spokenText(n));
      else setPolite(spokenText(n));
    }
  }, [snap.showing]);

  // The window losing the focus pauses every timer.
  useEffect(() => {
    const blur = () => pauseNotices("window");
    const focus = () => resumeNotices("window");
    window.addEventListener("blur", blur);
    window.addEventListener("focus", focus);
    return () => {
      window.removeEventListener("blur", blur);
      window.removeEventListener("focus", focus);
    };
  }, []);

  // The stack pauses while the pointer is over a notice or the focus is in
  // one. A notice removed under the pointer or with the focus in it sends no
  // leave or focus-out, so both are read again from the document whenever
  // the notices change, and on every focus move and pointer move outside.
  const hovered = useRef(false);
  const focused = useRef(false);
  const syncStack = () => {
    if (hovered.current || focused.current) pauseNotices("stack");
    else resumeNotices("stack");
  };
  const recheck = () => {
    const el = host.current;
    const nowFocused = el !== null && el.contains(document.activeElement);
    const nowHovered = el !== null && el.querySelector(".notice:hover") !== null;
    if (nowFocused === focused.current && nowHovered === hovered.current) return;
    focused.current = nowFocused;
    hovered.current = nowHovered;
    syncStack();
  };
  const recheckRef = useRef(recheck);
  recheckRef.current = recheck;

  useLayoutEffect(() => {
    recheckRef.current();
  }, [snap.showing]);

  useEffect(() => {
    const outside = (e: Event) => {
      if (!host.current?.contains(e.target as Node)) recheckRef.current();
    };
    const left = () => {
      if (!hovered.current) return;
      hovered.current = false;
      if (!focused.current) resumeNotices("stack");
    };
    document.addEventListener("focusin", outside);
    document.addEventListener("mouseover", outside);
    document.documentElement.addEventListener("mouseleave", left);
    return () => {
      document.removeEventListener("focusin", outside);
      document.removeEventListener("mouseover", outside);
      document.documentElement.removeEventListener("mouseleave", left);
    };
  }, []);

  return (
    <div data-notice-host="" className="notice-host">
      <div className="sr-only" aria-live="polite">
        {polite}
      </div>
      <div className="sr-only" aria-live="assertive">
        {assertive}
      </div>
      <div
        ref={host}
        role="region"
        aria-label="Messages"
        className={snap.underModal ? "notice-stack under-modal" : "notice-stack"}
        inert={snap.underModal || undefined}
        style={place ? { left: place.left, width: place.width, bottom: place.bottom } : undefined}
        onMouseEnter={() => {
          hovered.current = true;
          syncStack();
        }}
        onMouseLeave={() => {
          hovered.current = false;
          syncStack();
        }}
        onFocus={(e) => {
          if (!focused.current && !host.current?.contains(e.relatedTarget as Node)) {
            returnTo.current = e.relatedTarget as HTMLElement | null;
          }
          focused.current = true;
          syncStack();
        }}
        onBlur={(e) => {
          if (host.current?.contains(e.relatedTarget as Node)) return;
          focused.current = false;
          syncStack();
        }}
        onKeyDown={(e) => {
          if (e.key !== "Escape") return;
          const card = (e.target as HTMLElement).closest<HTMLElement>("[data-notice-id]");
          if (!card) return;
          e.preventDefault();
          e.stopPropagation();
          dismissNotice(Number(card.dataset.noticeId));
          const back = returnTo.current;
          focused.current = false;
          syncStack();
          if (back && document.contains(back)) back.focus();
        }}
      >
        {snap.showing.map((n) => (
          <NoticeCard key={n.id} notice={n} />
        ))}
      </div>
    </div>
  );
}
