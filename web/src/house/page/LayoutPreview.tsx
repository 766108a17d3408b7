// A rendered picture of a starting layout on the page's own background; the
// renderer arrives with the house's script the first time one is drawn.

import { useEffect, useState } from "react";
import "./house.css";
import type { HousePlan } from "../plan/kinds";

/** The page's own background colour, for the stage and the previews. */
export function page_background(): string {
  const read = (el: Element) => getComputedStyle(el).backgroundColor;
  const el = document.querySelector(".main");
  for (const c of [el ? read(el) : "", read(document.body), read(document.documentElement)]) {
    const m = /rgba?\((\d+),\s*(\d+),\s*(\d+)(?:,\s*([\d.]+))?/.exec(c);
    if (m && (m[4] === undefined || Number(m[4]) > 0)) return `#${[m[1], m[2], m[3]].map((v) => Number(v).toString(16).padStart(2, "0")).join("")}`;
  }
  return typeof matchMedia === "function" && matchMedia("(prefers-color-scheme: dark)").matches ? "#1c1f26" : "#f4f1ea";
}

// The previews draw one at a time, each in a task of its own, so a screen
// showing several still answers clicks between them; one no longer shown is
// skipped.
let drawing: Promise<unknown> = Promise.resolve();
function drawInTurn<T>(draw: () => Promise<T>): Promise<T> {
  const turn = drawing.then(() => new Promise((next) => setTimeout(next, 0))).then(draw);
  drawing = turn.catch(() => undefined);
  return turn;
}

export function LayoutPreview(props: { plan: HousePlan; width?: number; height?: number }) {
  const width = props.width ?? 460;
  const height = props.height ?? 260;
  const [src, setSrc] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    drawInTurn(async () => {
      if (!live) return null;
      const views = await import("../scene/views");
      return live ? views.layout_preview(props.plan, width, height, page_background()) : null;
    }).then(
      (url) => live && url !== null && setSrc(url),
      () => live && setSrc(""),
    );
    return () => {
      live = false;
    };
  }, [props.plan, width, height]);
  return src ? (
    <img className="house-preview" src={src} width={width} height={height} alt="" data-preview="drawn" />
  ) : (
    <span className="house-preview house-preview-empty" aria-hidden="true" data-preview={src === "" ? "empty" : "waiting"} />
  );
}
