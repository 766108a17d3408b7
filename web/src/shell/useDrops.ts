// Files dragged onto the window: the Filing row (or any element marked as an
// inbox drop target) copies them into the Inbox; elsewhere the registered
// drop target takes them, and without one the chat attaches them.

import { useEffect } from "react";
import { copyIntoInbox } from "../filing/logic";
import { subscribe } from "../lib/bridge";
import { notify } from "../lib/notices";
import { currentDropTarget, currentFallbackDrop } from "../lib/unsaved";
import { currentZoom } from "../lib/zoom";

/** The sidebar's Filing row and anything else marked as a way into the Inbox. */
const INBOX_DROP = '[data-inbox-drop], [data-drop-inbox], [data-row="filing"]';

/** Copies dropped files into the Inbox and shows what happened as notices. */
async function copyToInbox(paths: string[]): Promise<void> {
  const { copied, failed } = await copyIntoInbox(paths);
  if (copied.length > 0) notify(copied.join(" "));
  if (failed.length > 0) notify(failed.join(" "), { kind: "error" });
}

export function useDrops(): void {
  useEffect(() => {
    let hovering: Element | null = null;
    // The host reports window points; the page's own are smaller by the zoom.
    const underPointer = (pos: { x: number; y: number } | undefined) => {
      if (!pos) return null;
      const zoom = currentZoom();
      return document.elementFromPoint(pos.x / zoom, pos.y / zoom);
    };
    const highlight = (pos: { x: number; y: number } | undefined) => {
      const inbox = underPointer(pos)?.closest(INBOX_DROP) ?? null;
      if (inbox !== hovering) {
        hovering?.classList.remove("drop-over");
        hovering?.removeAttribute("data-drop-over");
        inbox?.classList.add("drop-over");
        inbox?.setAttribute("data-drop-over", "");
        hovering = inbox;
      }
      currentDropTarget()?.hover(inbox === null);
    };
    const clear = () => {
      hovering?.classList.remove("drop-over");
      hovering?.removeAttribute("data-drop-over");
      hovering = null;
      currentDropTarget()?.hover(false);
    };
    const stops = [
      subscribe("tovrin://drag-enter", (p) => highlight(p?.position)),
      subscribe("tovrin://drag-over", (p) => highlight(p?.position)),
      subscribe("tovrin://drag-leave", () => clear()),
      subscribe("tovrin://drag-drop", (p) => {
        const overInbox = underPointer(p?.position)?.closest(INBOX_DROP);
        clear();
        if (!Array.isArray(p?.paths) || p.paths.length === 0) return;
        if (overInbox) {
          void copyToInbox(p.paths);
          return;
        }
        const target = currentDropTarget();
        if (target) target.drop(p.paths);
        else currentFallbackDrop()?.(p.paths);
      }),
    ];
    return () => stops.forEach((stop) => stop());
  }, []);
}
