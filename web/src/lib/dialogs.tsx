// The dialog frame, modal focus handling, and the confirm and prompt
// dialogs fed from the notice store's dialog queue.

import { useEffect, useId, useRef, useState, useSyncExternalStore, type ReactNode, type RefObject } from "react";
import { createPortal } from "react-dom";
import { holdNoticesForModal, noticeSnapshot, subscribeNotices, type DialogRequest } from "./notices";

const FOCUSABLE = [
  "a[href]",
  "button:not([disabled])",
  'input:not([disabled]):not([type="hidden"])',
  "select:not([disabled])",
  "textarea:not([disabled])",
  '[tabindex]:not([tabindex="-1"]):not([disabled])',
  "details > summary",
  '[contenteditable=""]',
  '[contenteditable="true"]',
].join(",");

export function focusables(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (el) => !el.closest("[inert]") && !el.closest("[hidden]") && !el.closest('[aria-hidden="true"]'),
  );
}

/** Skips these when making the rest of the window inert (the notice host puts its own stack out of reach while a modal is open). */
function keepLive(el: Element): boolean {
  return (
    el.hasAttribute("inert") ||
    el.hasAttribute("data-notice-host") ||
    el.tagName === "SCRIPT" ||
    el.tagName === "STYLE"
  );
}

export function useModalFocus(
  ref: RefObject<HTMLElement | null>,
  options: { onClose?: () => void; inert?: boolean; focusKey?: unknown } = {},
): void {
  const onClose = useRef(options.onClose);
  onClose.current = options.onClose;
  const makeInert = options.inert ?? true;

  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    const before = document.activeElement as HTMLElement | null;
    const releaseNotices = holdNoticesForModal();
    const marked: Element[] = [];
    if (makeInert) {
      let node: Element | null = dialog;
      while (node && node !== document.body && node.parentElement) {
        for (const sib of Array.from(node.parentElement.children)) {
          if (sib === node || keepLive(sib)) continue;
          sib.setAttribute("inert", "");
          marked.push(sib);
        }
        node = node.parentElement;
      }
    }
    const onKey = (e: KeyboardEvent) => {
      const modals = document.querySelectorAll('[aria-modal="true"]');
      const topmost = modals[modals.length - 1];
      if (topmost !== dialog && !dialog.contains(topmost ?? null)) return;
      if (e.key === "Escape" && onClose.current) {
        e.preventDefault();
        onClose.current();
        return;
      }
      if (e.key === "Tab") {
        const items = focusables(dialog);
        if (items.length === 0) {
          e.preventDefault();
          return;
        }
        const at = items.indexOf(document.activeElement as HTMLElement);
        const next = e.shiftKey ? (at <= 0 ? items.length - 1 : at - 1) : at === items.length - 1 ? 0 : at + 1;
        e.preventDefault();
        items[next]!.focus();
      }
    };
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("keydown", onKey);
      releaseNotices();
      for (const el of marked) el.removeAttribute("inert");
      if (before && document.contains(before)) before.focus();
    };
  }, [ref, makeInert]);

  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    const auto = dialog.querySelector<HTMLElement>("[data-autofocus]");
    const first = auto ?? focusables(dialog)[0];
    if (first) first.focus();
    else {
      dialog.tabIndex = -1;
      dialog.focus();
    }
  }, [ref, options.focusKey]);
}

export function Dialog(props: {
  title: string;
  description?: ReactNode;
  onClose?: () => void;
  children?: ReactNode;
  className?: string;
  role?: "dialog" | "alertdialog";
}) {
  const role = props.role ?? "dialog";
  const ref = useRef<HTMLDivElement | null>(null);
  const titleId = useId();
  const descId = useId();
  useModalFocus(ref, { onClose: props.onClose });
  const root = document.getElementById("root") ?? document.body;
  return createPortal(
    <div
      ref={ref}
      className="dialog-backdrop"
      role={role}
      aria-modal="true"
      aria-labelledby={titleId}
      aria-describedby={props.description ? descId : undefined}
      onMouseDown={(e) => {
        if (e.target === e.currentTarget && role !== "alertdialog") props.onClose?.();
      }}
    >
      <div className="dialog-drag" data-drag-region="" />
      <div className={`dialog-card${props.className ? ` ${props.className}` : ""}`}>
        <h2 id={titleId} className="dialog-title">
          {props.title}
        </h2>
        {props.description ? (
          <div id={descId} className="dialog-description">
            {props.description}
          </div>
        ) : null}
        {props.children}
      </div>
    </div>,
    root,
  );
}

function ConfirmView({ request }: { request: Extract<DialogRequest, { kind: "confirm" }> }) {
  const o = request.options;
  return (
    <Dialog title={o.title} description={o.message} role="alertdialog" onClose={() => request.answer(false)}>
      <div className="dialog-buttons">
        <button type="button" className="button" data-autofocus={o.destructive ? "" : undefined} onClick={() => request.answer(false)}>
          {o.cancel ?? "Cancel"}
        </button>
        <button
          type="button"
          className={o.destructive ? "button danger" : "button primary"}
          data-autofocus={o.destructive ? undefined : ""}
          onClick={() => request.answer(true)}
        >
          {o.action}
        </button>
      </div>
    </Dialog>
  );
}

function PromptView({ request }: { request: Extract<DialogRequest, { kind: "prompt" }> }) {
  const o = request.options;
  const [value, setValue] = useState(o.value ?? "");
  const field = useRef<HTMLInputElement | null>(null);
  const id = useId();
  useEffect(() => field.current?.select(), []);
  const blank = value.trim() === "";
  return (
    <Dialog title={o.title} description={o.message} onClose={() => request.answer(null)}>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          if (!blank) request.answer(value);
        }}
      >
        <label htmlFor={id} className="field-label">
          {o.label}
        </label>
        <input
          id={id}
          ref={field}
          className="field"
          value={value}
          placeholder={o.placeholder}
          data-autofocus=""
          onChange={(e) => setValue(e.target.value)}
        />
        <div className="dialog-buttons">
          <button type="button" className="button" onClick={() => request.answer(null)}>
            Cancel
          </button>
          <button type="submit" className="button primary" disabled={blank}>
            {o.action}
          </button>
        </div>
      </form>
    </Dialog>
  );
}

export function DialogHost() {
  const snap = useSyncExternalStore(subscribeNotices, noticeSnapshot);
  const request = snap.dialogs[0];
  if (!request) return null;
  return request.kind === "confirm" ? (
    <ConfirmView key={request.id} request={request} />
  ) : (
    <PromptView key={request.id} request={request} />
  );
}
