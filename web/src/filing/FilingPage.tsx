// Household > Filing: the Inbox's files, where the AI would put each one when
// asked, and the moves the household chooses (file, put back, trash and take
// back out of the Trash). Everything learned here lives only as long as the
// screen; the next visit starts again from the listing.

import { useCallback, useEffect, useRef, useState, type KeyboardEvent, type FocusEvent } from "react";
import { call, errorText, showError } from "../lib/bridge";
import { FoldingList, PageHeader } from "../lib/frame";
import { byteCount } from "../lib/modelLabels";
import { dismissNotice, notify } from "../lib/notices";
import { registerDropTarget } from "../lib/unsaved";
import { useListWindow } from "../lib/windowed";
import { useEngine } from "../engine/context";
import type { Filed, FilingSuggestion, InboxItem, Trashed } from "./commands";
import { copyIntoInbox, filingChanged } from "./logic";
import {
  AI_OFF,
  SKIP_REASONS,
  SMALL_TAIL,
  UNTESTED_TAIL,
  confidenceLabel,
  confidenceSpoken,
  filedText,
  heldText,
  modelProblem,
  rowState,
  summaryLine,
  type RowMemory,
  type RowState,
} from "./rows";
import "./filing.css";

const LIT_MS = 3_000;
/** About the height of one Inbox row, in pixels, until it is drawn. */
const FILING_ROW_PX = 64;

interface TrashEntry {
  name: string;
  record: Trashed;
  failure?: string;
}

type Memory = Record<string, RowMemory>;

/** The memory with one row's fields changed; a field set to undefined is forgotten. */
function withPatch(memory: Memory, name: string, patch: Partial<Record<keyof RowMemory, unknown>>): Memory {
  const row: Record<string, unknown> = { ...(memory[name] ?? {}) };
  for (const [key, value] of Object.entries(patch)) {
    if (value === undefined) delete row[key];
    else row[key] = value;
  }
  return { ...memory, [name]: row as RowMemory };
}

type Mounted = { current: boolean };
type Patch = (name: string, fields: Partial<Record<keyof RowMemory, unknown>>) => void;

/** The Inbox's listing, loaded again after each move. */
function useInboxList(mounted: Mounted) {
  const [items, setItems] = useState<InboxItem[] | null>(null);
  const [listError, setListError] = useState<string | null>(null);
  const itemsRef = useRef<InboxItem[] | null>(null);
  itemsRef.current = items;
  const load = useCallback(async () => {
    try {
      const list = await call("inbox_list");
      if (!mounted.current) return;
      itemsRef.current = list;
      setItems(list);
      setListError(null);
      filingChanged();
    } catch (err) {
      if (mounted.current) setListError(errorText(err));
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return { items, itemsRef, listError, load };
}

/** What the screen has learned about each row, changed a field at a time. */
function useRowMemory(mounted: Mounted) {
  const [memory, setMemory] = useState<Memory>({});
  const memoryRef = useRef<Memory>({});
  memoryRef.current = memory;
  const patch: Patch = useCallback((name, fields) => {
    if (!mounted.current) return;
    memoryRef.current = withPatch(memoryRef.current, name, fields);
    setMemory(memoryRef.current);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return { memory, memoryRef, patch };
}

/** A row lit for a moment after a move; a lit row is brought into view once it is drawn. */
function useLitRows(mounted: Mounted, itemsRef: { current: InboxItem[] | null }, listRef: { current: HTMLUListElement | null }) {
  const [lit, setLit] = useState<Record<string, number>>({});
  const timers = useRef(new Map<string, ReturnType<typeof setTimeout>>());
  const scrollTo = useRef<string | null>(null);
  const light = useCallback((name: string) => {
    if (!mounted.current) return;
    const old = timers.current.get(name);
    if (old) clearTimeout(old);
    timers.current.set(
      name,
      setTimeout(() => {
        timers.current.delete(name);
        setLit((all) => {
          const { [name]: _gone, ...rest } = all;
          return rest;
        });
      }, LIT_MS),
    );
    scrollTo.current = name;
    setLit((all) => ({ ...all, [name]: (all[name] ?? 0) + 1 }));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // One outside the list's window is first scrolled to about where it lies, which draws it.
  useEffect(() => {
    const name = scrollTo.current;
    const list = listRef.current;
    if (name === null || !list) return;
    const row = [...list.querySelectorAll<HTMLElement>("[data-filing-row]")].find((el) => el.dataset.filingRow === name);
    if (row) {
      scrollTo.current = null;
      row.scrollIntoView?.({ block: "nearest" });
      return;
    }
    const at = itemsRef.current?.findIndex((item) => item.name === name) ?? -1;
    const scroller = list.closest<HTMLElement>("[data-scroll]");
    if (at < 0 || !scroller) return;
    const top = list.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
    scroller.scrollTop = top + at * FILING_ROW_PX - scroller.clientHeight / 2;
  });
  return { lit, light, timers };
}

interface ListingUpdaters {
  mounted: Mounted;
  patch: Patch;
  say: (text: string) => void;
  light: (name: string) => void;
  load: () => Promise<void>;
}

/** Asking where a file goes, filing it there, and putting it back. */
function useFilingMoves({ patch, say, light, load }: ListingUpdaters) {
  const ask = useCallback(
    async (name: string) => {
      patch(name, { asking: true, error: undefined });
      try {
        const s: FilingSuggestion = await call("inbox_classify", { name });
        patch(name, { suggestion: s });
        say(s.folder !== null ? `${name} goes in ${s.folder}` : `${name} stays here. ${heldText(s)}`);
      } catch (err) {
        patch(name, { error: errorText(err) });
      } finally {
        patch(name, { asking: undefined });
      }
    },
    [patch, say],
  );
  const file = useCallback(
    async (name: string, folder: string) => {
      try {
        const filed = await call("inbox_file", { name, folder });
        patch(name, { filed });
        say(`${name} filed in ${folder}`);
        light(name);
      } catch (err) {
        patch(name, { error: errorText(err) });
      }
    },
    [patch, say, light],
  );
  const putBack = useCallback(
    async (filed: Filed) => {
      try {
        await call("inbox_unfile", { filed });
        patch(filed.name, { filed: undefined, suggestion: undefined, error: undefined });
        say(`${filed.name} put back in the Inbox`);
        await load();
        light(filed.name);
      } catch (err) {
        patch(filed.name, { error: errorText(err) });
      }
    },
    [patch, say, load, light],
  );
  return { ask, file, putBack };
}

/** Moving a file to the Trash, with its notice, and taking it back out. */
function useTrashMoves({ mounted, patch, say, light, load }: ListingUpdaters) {
  const [trashed, setTrashed] = useState<TrashEntry[]>([]);
  const trashNotices = useRef(new Map<string, number[]>());
  const untrash = useCallback(
    async (record: Trashed) => {
      try {
        const back = await call("inbox_untrash", { trashed: record });
        for (const id of trashNotices.current.get(record.name) ?? []) dismissNotice(id);
        trashNotices.current.delete(record.name);
        if (!mounted.current) return;
        setTrashed((list) => list.filter((e) => e.record.trashed_as !== record.trashed_as));
        say(`${record.name} put back in the Inbox`);
        await load();
        light(back);
      } catch {
        const text = `${record.name} was not put back. It may still be in the Trash, so look there.`;
        if (!mounted.current) {
          notify(text, { kind: "error" });
          return;
        }
        setTrashed((list) => list.map((e) => (e.record.trashed_as === record.trashed_as ? { ...e, failure: text } : e)));
        await load();
      }
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [say, load, light],
  );
  const trash = useCallback(
    async (name: string) => {
      const focusInRow = document.activeElement?.closest("[data-filing-row]") != null;
      patch(name, { error: undefined });
      try {
        const record = await call("inbox_trash", { name });
        const id = notify(`Moved ${name} to the Trash.`, {
          action: { label: "Put It Back", run: () => untrash(record), undo: true, undoName: "Move to Trash" },
          focusAction: focusInRow,
        });
        trashNotices.current.set(name, [...(trashNotices.current.get(name) ?? []), id]);
        if (!mounted.current) return;
        setTrashed((list) => [{ name, record }, ...list.filter((e) => e.name !== name)]);
        await load();
      } catch (err) {
        patch(name, { error: `${name} was not moved to the Trash. ${errorText(err)}` });
      }
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [patch, untrash, load],
  );
  return { trashed, untrash, trash };
}

/** The page as a drop target, from the first load until the screen goes; dropped files are copied into the Inbox. */
function useDroppedFiles(mounted: Mounted, load: () => Promise<void>, light: (name: string) => void, timers: { current: Map<string, ReturnType<typeof setTimeout>> }) {
  const [dragOver, setDragOver] = useState(false);
  const [dropFailures, setDropFailures] = useState<string[]>([]);
  const dropFiles = useCallback(
    async (paths: string[]) => {
      const result = await copyIntoInbox(paths);
      if (!mounted.current) return;
      setDropFailures(result.failed);
      if (result.copied.length > 0) notify(result.copied.join(" "));
      await load();
      result.names.forEach(light);
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [load, light],
  );
  useEffect(() => {
    mounted.current = true;
    void load();
    const unregister = registerDropTarget({
      hover: (on) => setDragOver(on),
      drop: (paths) => {
        setDragOver(false);
        void dropFiles(paths);
      },
    });
    const all = timers.current;
    return () => {
      mounted.current = false;
      unregister();
      for (const t of all.values()) clearTimeout(t);
      all.clear();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [load, dropFiles]);
  return { dragOver, dropFailures };
}

/** The lines above the list: where files come from, drop faults, the listing's fault and the model's problem. */
function FilingLines(props: { dragOver: boolean; dropFailures: string[]; listError: string | null; problem: ReturnType<typeof modelProblem>; titleFor: (file: string) => string }) {
  const { problem } = props;
  return (
    <>
      <p className="section-note filing-drop-note">
        Drop files on this page, or put them in your Inbox folder. A dropped file is copied, so your original stays
        where it is. Staff cannot read a file until it is filed.
      </p>
      {props.dragOver ? <p className="filing-drop-hint">Drop to copy into your Inbox.</p> : null}
      {props.dropFailures.map((text, i) => (
        <p key={i} className="error-line" role="alert">
          {text}
        </p>
      ))}
      {props.listError !== null ? (
        <p className="error-line" role="alert" data-filing-list-error="">
          {props.listError}
        </p>
      ) : null}
      {problem ? (
        <p className="filing-model-line" data-filing-model="">
          {problem.kind === "off" ? (
            AI_OFF
          ) : (
            <>
              <strong>{props.titleFor(problem.model)}</strong>
              {problem.kind === "untested" ? UNTESTED_TAIL : SMALL_TAIL}
            </>
          )}
        </p>
      ) : null}
    </>
  );
}

function TrashedList(props: { trashed: TrashEntry[]; untrash: (record: Trashed) => void }) {
  return (
    <section className="section filing-trashed" aria-labelledby="filing-trashed-title">
      <h2 className="section-title" id="filing-trashed-title">
        Moved to the Trash
      </h2>
      <FoldingList
        items={props.trashed}
        headingId="filing-trashed-title"
        render={(entry) => (
          <div className="filing-trashed-row" data-trashed-row={entry.name}>
            <span className="filing-name">{entry.name}</span>
            {entry.failure ? (
              <span className="error-line" role="alert">
                {entry.failure}
              </span>
            ) : (
              <button type="button" className="button" onClick={() => props.untrash(entry.record)}>
                Put It Back
              </button>
            )}
          </div>
        )}
      />
    </section>
  );
}

export function FilingPage() {
  const engine = useEngine();
  const [said, setSaid] = useState("");
  const [filingAll, setFilingAll] = useState(false);
  const mounted = useRef(true);
  const listRef = useRef<HTMLUListElement | null>(null);
  const { items, itemsRef, listError, load } = useInboxList(mounted);
  const { memory, memoryRef, patch } = useRowMemory(mounted);
  const say = useCallback((text: string) => {
    if (mounted.current) setSaid(text);
  }, []);
  const { lit, light, timers } = useLitRows(mounted, itemsRef, listRef);
  const hands = { mounted, patch, say, light, load };
  const { ask, file, putBack } = useFilingMoves(hands);
  const { trashed, untrash, trash } = useTrashMoves(hands);
  const { dragOver, dropFailures } = useDroppedFiles(mounted, load, light, timers);

  const problem = modelProblem(engine.status, engine.installed);
  const canFile = problem === null;
  const rows = (items ?? []).map((item) => ({ item, state: rowState(item, memory[item.name]) }));
  const rowWindow = useListWindow(listRef, rows.length, FILING_ROW_PX);
  const anyAsking = rows.some((r) => r.state === "asking");
  const unasked = rows.filter((r) => r.state === "unasked");
  const proposed = rows.filter((r) => r.state === "proposed");

  const askAll = async () => {
    for (const { item } of unasked) {
      if (!mounted.current) return;
      await ask(item.name);
    }
  };
  const fileAll = async () => {
    setFilingAll(true);
    try {
      for (const { item } of proposed) {
        if (!mounted.current) return;
        const folder = memoryRef.current[item.name]?.suggestion?.folder;
        if (folder) await file(item.name, folder);
      }
    } finally {
      if (mounted.current) setFilingAll(false);
    }
  };

  return (
    <div className="page-body filing-page" data-filing="" data-drag-over={dragOver ? "" : undefined}>
      <PageHeader title="Filing" sub="Tovrin suggests where each file goes, and moves it only when you say so." />
      <div className="button-row filing-tools">
        <button type="button" className="button" disabled={anyAsking} onClick={() => void load()}>
          Refresh
        </button>
        <button
          type="button"
          className="button"
          onClick={() => void call("tovrin_reveal", { rel: "Inbox" }).catch((err) => showError(err))}
        >
          Open Inbox
        </button>
      </div>
      <p className="sr-only" role="status" aria-live="polite" data-filing-status="">
        {said}
      </p>
      <FilingLines dragOver={dragOver} dropFailures={dropFailures} listError={listError} problem={problem} titleFor={engine.titleFor} />
      {items !== null ? (
        <>
          <div className="filing-summary-row">
            <p className="filing-summary" data-filing-summary="">
              {summaryLine(rows.map((r) => r.state))}
            </p>
            {canFile && unasked.length > 1 ? (
              <button type="button" className="button" disabled={anyAsking} onClick={() => void askAll()}>
                Where Do These Go?
              </button>
            ) : null}
            {proposed.length > 1 ? (
              <button type="button" className="button primary" disabled={filingAll} onClick={() => void fileAll()}>
                {`File All ${proposed.length}`}
              </button>
            ) : null}
          </div>
          {items.length === 0 ? (
            <p className="filing-empty">The Inbox is empty. Drop in a receipt, a policy, a manual or a photo of a document.</p>
          ) : null}
          <ul className="filing-rows" ref={listRef} style={rowWindow.style}>
            {rows.slice(rowWindow.first, rowWindow.end).map(({ item, state }, n) => (
              <FilingRow
                key={item.name}
                index={rowWindow.first + n}
                item={item}
                state={state}
                memory={memory[item.name]}
                canFile={canFile}
                lit={lit[item.name]}
                ask={() => void ask(item.name)}
                file={(folder) => void file(item.name, folder)}
                putBack={(filed) => void putBack(filed)}
                trash={() => void trash(item.name)}
              />
            ))}
          </ul>
        </>
      ) : null}
      {trashed.length > 0 ? <TrashedList trashed={trashed} untrash={(record) => void untrash(record)} /> : null}
    </div>
  );
}

function FilingRow(props: {
  index: number;
  item: InboxItem;
  state: RowState;
  memory: RowMemory | undefined;
  canFile: boolean;
  lit: number | undefined;
  ask: () => void;
  file: (folder: string) => void;
  putBack: (filed: Filed) => void;
  trash: () => void;
}) {
  const { item, state, memory } = props;
  const [infoOpen, setInfoOpen] = useState(false);
  const rowRef = useRef<HTMLLIElement | null>(null);
  const shown = infoOpen && state === "proposed";

  useEffect(() => {
    if (state !== "proposed") setInfoOpen(false);
  }, [state]);
  // A press anywhere outside the row closes the panel.
  useEffect(() => {
    if (!shown) return;
    const outside = (e: PointerEvent) => {
      if (!rowRef.current?.contains(e.target as Node)) setInfoOpen(false);
    };
    document.addEventListener("pointerdown", outside, true);
    return () => document.removeEventListener("pointerdown", outside, true);
  }, [shown]);

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === "Escape" && shown) {
      e.stopPropagation();
      setInfoOpen(false);
    }
  };
  const onBlur = (e: FocusEvent) => {
    if (!rowRef.current?.contains(e.relatedTarget as Node | null)) setInfoOpen(false);
  };

  const suggestion = memory?.suggestion;
  return (
    <li
      ref={rowRef}
      className={`filing-row${props.lit ? " lit" : ""}${shown ? " info-open" : ""}`}
      data-filing-row={item.name}
      data-index={props.index}
      data-state={state}
      onKeyDown={onKeyDown}
      onBlur={onBlur}
    >
      {props.lit ? <span key={props.lit} className="filing-flash" aria-hidden="true" /> : null}
      <div className="filing-row-line">
        <span className="filing-name">{item.name}</span>
        <span className="filing-meta">
          {" · "}
          {byteCount(item.bytes)}
          {" · "}
          {new Date(item.modified_ms).toLocaleDateString()}
        </span>
      </div>
      <div className="filing-row-state">
        {state === "filed" && memory?.filed ? (
          <>
            <span className="filing-filed">{filedText(memory.filed)}</span>
            <button type="button" className="button" onClick={() => props.putBack(memory.filed!)}>
              Put It Back
            </button>
            {memory.error !== undefined ? (
              <span className="error-line" role="alert">
                {memory.error}
              </span>
            ) : null}
          </>
        ) : null}
        {state === "failed" ? (
          <span className="error-line" role="alert">
            {memory?.error}
          </span>
        ) : null}
        {state === "skipped" && item.skip ? <span className="filing-skip">{SKIP_REASONS[item.skip]}</span> : null}
        {state === "asking" ? <span className="filing-asking">Reading it…</span> : null}
        {state === "proposed" && suggestion?.folder ? (
          <>
            <span className="filing-folder">{suggestion.folder}</span>
            <span className="filing-confidence">
              <span aria-hidden="true">{`${confidenceLabel(suggestion.confidence)} · ${suggestion.confidence}`}</span>
              <span className="sr-only">{confidenceSpoken(suggestion.confidence)}</span>
            </span>
            <button
              type="button"
              className="icon-button filing-info"
              aria-label="What this number means"
              title="What this number means"
              aria-expanded={shown}
              onClick={() => setInfoOpen((o) => !o)}
            >
              i
            </button>
            <button type="button" className="button primary" onClick={() => props.file(suggestion.folder!)}>
              File It
            </button>
          </>
        ) : null}
        {state === "held" && suggestion ? <span className="filing-held">{heldText(suggestion)}</span> : null}
        {state === "unasked" ? (
          props.canFile ? (
            <button type="button" className="button" onClick={props.ask}>
              Where Does This Go?
            </button>
          ) : (
            <span className="filing-needs">Needs a model that can file</span>
          )
        ) : null}
        {state !== "asking" && state !== "filed" ? (
          <button
            type="button"
            className="icon-button filing-trash"
            aria-label="Move to Trash"
            title="Move to Trash"
            onClick={props.trash}
          >
            ×
          </button>
        ) : null}
      </div>
      {shown ? (
        <p className="filing-info-panel" role="note">
          This is how sure the AI says it is, out of 100. It is not a check, so look at the folder before you press File
          It.
        </p>
      ) : null}
    </li>
  );
}
