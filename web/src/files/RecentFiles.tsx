// The sidebar's Recent files row and list: the newest changed files of the
// household folder, leading to the Artifacts page or the file manager.

import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { call } from "../lib/bridge";
import { capitalise, timeAgo } from "../lib/helpers";
import { FILE_MANAGER } from "../lib/keys";
import { navigateTo } from "../lib/navigation";
import { openArtifact } from "./artifactTarget";
import type { FileRow } from "./commands";
import { isTextFile, recentFiles, recentTitle } from "./logic";
import "./files.css";

const LINE_PX = 46;
const SEE_ALL_PX = 29;
const KEEP_FOR_CHATS_PX = 140;

/** How many file lines fit: the room the column leaves beside its rows. */
export function fittingLines(column: number, rows: number, seeAll = SEE_ALL_PX, line = LINE_PX): number {
  return Math.max(1, Math.floor((column - rows - KEEP_FOR_CHATS_PX - seeAll - 8) / line));
}

const icon = (
  <svg viewBox="0 0 20 20" aria-hidden="true">
    <path d="M5 2.8h6.5L15.5 7v10.2H5Z" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinejoin="round" />
    <path d="M11.3 3v4.2h4" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinejoin="round" />
  </svg>
);

export function RecentFiles() {
  const [files, setFiles] = useState<FileRow[]>([]);
  const [open, setOpen] = useState(false);
  const [fit, setFit] = useState(5);
  const [tall, setTall] = useState(() => window.innerHeight >= 800);
  const row = useRef<HTMLButtonElement | null>(null);
  const list = useRef<HTMLUListElement | null>(null);
  const seeAll = useRef<HTMLButtonElement | null>(null);

  const load = useCallback(() => {
    call("tovrin_list", { rel: "", depth: 3 })
      .then((rows) => setFiles(recentFiles(Array.isArray(rows) ? rows : [])))
      .catch(() => setFiles([]));
  }, []);
  useEffect(() => {
    load();
    const onResize = () => setTall(window.innerHeight >= 800);
    window.addEventListener("focus", load);
    window.addEventListener("resize", onResize);
    return () => {
      window.removeEventListener("focus", load);
      window.removeEventListener("resize", onResize);
    };
  }, [load]);

  useLayoutEffect(() => {
    if (!open) return;
    const column = row.current?.closest<HTMLElement>(".sidebar-column");
    const head = row.current?.closest<HTMLElement>(".chat-head");
    if (!column || !head) return;
    const measure = () => {
      const listPx = list.current?.offsetHeight ?? 0;
      const seePx = seeAll.current?.offsetHeight || SEE_ALL_PX;
      const linePx = list.current?.querySelector<HTMLElement>("li")?.offsetHeight || LINE_PX;
      const rowsPx = head.offsetHeight - listPx - (seeAll.current?.offsetHeight ?? 0);
      setFit(fittingLines(column.clientHeight, rowsPx, seePx, linePx));
    };
    measure();
    const ro = typeof ResizeObserver !== "undefined" ? new ResizeObserver(measure) : null;
    ro?.observe(column);
    return () => ro?.disconnect();
  }, [open, files.length]);

  if (files.length === 0) return null;
  const shown = files.slice(0, Math.min(tall ? 5 : 3, fit));
  const choose = (f: FileRow) => {
    if (isTextFile(f.name)) openArtifact(f);
    else call("reveal_path", { path: `~/Tovrin/${f.path}` }).catch(() => undefined);
  };

  return (
    <>
      <button
        ref={row}
        type="button"
        className="chat-row"
        aria-expanded={open}
        data-recent-row=""
        onClick={() => {
          if (!open) load();
          setOpen((o) => !o);
        }}
      >
        <span className="chat-row-icon">{icon}</span>
        <span className="chat-row-label">Recent files</span>
        <span className="chevron" aria-hidden="true">
          ›
        </span>
      </button>
      {open ? (
        <>
          <ul className="recent-files" ref={list} aria-label="Recent files">
            {shown.map((f) => {
              const title = recentTitle(f.name);
              const when = timeAgo(f.modified_ms);
              return (
                <li key={f.path}>
                  <button
                    type="button"
                    className="row-button recent-file"
                    data-recent={f.path}
                    aria-label={`${title}, changed ${when}`}
                    title={isTextFile(f.name) ? f.path : `Show in ${FILE_MANAGER}`}
                    onClick={() => choose(f)}
                  >
                    <span className="recent-file-title">{title}</span>
                    <time dateTime={new Date(f.modified_ms).toISOString()}>{capitalise(when)}</time>
                  </button>
                </li>
              );
            })}
          </ul>
          <button
            ref={seeAll}
            type="button"
            className="link-button recent-see-all"
            onClick={() => navigateTo({ page: "workshop", workshop: "artifacts" })}
          >
            See all
          </button>
        </>
      ) : null}
    </>
  );
}
