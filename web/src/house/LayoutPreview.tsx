// A rendered picture of a starting layout on the page's own background; the
// renderer arrives with the house's script the first time one is drawn.

import { useEffect, useState } from "react";
import "./house.css";
import type { HousePlan } from "./kinds";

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

export function LayoutPreview(props: { plan: HousePlan; width?: number; height?: number }) {
  const width = props.width ?? 460;
  const height = props.height ?? 260;
  const [src, setSrc] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    import("./views")
      .then((m) => m.layout_preview(props.plan, width, height, page_background()))
      .then(
        (url) => live && setSrc(url),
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
