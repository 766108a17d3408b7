// The text-file editor with its previous versions: edits one file of the
// household folder, saves only over the text it read (a file changed
// meanwhile is refused and the typing kept), and lists, shows and restores
// the versions kept before each save, with an Undo for a restore.

import { useCallback, useEffect, useId, useRef, useState } from "react";
import { call, errorText } from "../lib/bridge";
import { failureKind } from "../lib/failure";
import { FoldingList, TimeAgo, useUnsavedChanges } from "../lib/frame";
import { timeAgo } from "../lib/helpers";
import { REVEAL_LABEL } from "./logic";
import { notify } from "../lib/notices";
import { CHANGED_SINCE_OPENED, type VersionRow } from "./commands";
import "./files.css";

export interface FileEditorProps {
  /** The file's path relative to the household folder. */
  rel: string;
  /** Called after a save, a restore and the undo of a restore. */
  onSaved?: () => void;
  /** Height of the text box in lines. */
  rows?: number;
  /** A note at the right end of the toolbar. */
  hint?: string;
  /** The name in the text box's label "Contents of {}"; the path by default. */
  label?: string;
  /** Shown instead of a read error while the file does not exist yet. */
  missing?: string;
  /** Told on every change whether the box differs from the file as last read or saved. */
  onDirty?: (dirty: boolean) => void;
  /** Told the text each time it is read or saved. */
  onText?: (text: string) => void;
  /** Whether the reveal button shows. */
  reveal?: boolean;
  /** Whether Control-S (Command-S) saves. */
  shortcut?: boolean;
  /** The reading font instead of the fixed-width one. */
  prose?: boolean;
  /** No saving, no discarding, no versions; the box takes no typing. */
  readOnly?: boolean;
  /** Read the file whole (up to the 10 megabytes a save checks), for files that grow for years. */
  whole?: boolean;
}

export const CUT_LINE = `This file is too long to edit here, so only the first part shows and Save is off. Use ${REVEAL_LABEL}, then open the whole file in another app.`;
export const VERSIONS_LINE =
  "Before each save, Tovrin keeps the file as it was, unless the file is over 1 megabyte. It keeps the last twenty versions and anything from the last thirty days. Pick one to read it, then put it back if you want it.";
export const RESTORE_LINE = "Restoring keeps what is here now as a version, so you can undo it.";

const SAVED_MS = 4_000;
const SAVED_HIGHLIGHT_MS = 3_000;

type Note = { text: string; saved?: "bright" | "dim" } | null;

export function FileEditor(props: FileEditorProps) {
  const { rel, rows = 18, label = rel, reveal = true, shortcut = false, prose = false, readOnly = false } = props;
  const [text, setTextState] = useState("");
  const [base, setBaseState] = useState("");
  const [note, setNote] = useState<Note>(null);
  const [cut, setCut] = useState(false);
  const [conflict, setConflict] = useState(false);
  const [missing, setMissing] = useState(false);
  const [versions, setVersions] = useState<VersionRow[]>([]);
  const [panel, setPanel] = useState(false);
  const [picked, setPicked] = useState<{ stamp: number; text: string | null } | null>(null);
  const boxId = useId();

  // The latest values for the callbacks that run after an await (an Undo
  // from a notice may come long after the restore).
  const live = useRef({ rel, text, base, placed: true });
  live.current.rel = rel;
  live.current.text = text;
  live.current.base = base;
  const handlers = useRef(props);
  handlers.current = props;
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);

  const setText = (t: string) => {
    live.current.text = t;
    setTextState(t);
  };
  const setBase = (t: string) => {
    live.current.base = t;
    setBaseState(t);
  };
  const current = (forRel: string) => live.current.placed && live.current.rel === forRel;

  const clearTimers = () => {
    for (const t of timers.current) clearTimeout(t);
    timers.current = [];
  };
  const showNote = (n: Note) => {
    clearTimers();
    setNote(n);
  };

  const read = useCallback(async (forRel: string) => {
    try {
      const [t, wasCut] = await call("tovrin_read_text", { rel: forRel, whole: handlers.current.whole === true });
      if (!current(forRel)) return;
      setText(t);
      setBase(t);
      setCut(wasCut === true);
      setConflict(false);
      setMissing(false);
      handlers.current.onText?.(t);
    } catch (err) {
      if (!current(forRel)) return;
      setText("");
      setBase("");
      if (handlers.current.missing !== undefined && failureKind(err) === "missing") {
        setMissing(true);
        showNote(null);
      } else {
        showNote({ text: errorText(err) });
      }
    }
  }, []);

  const listVersions = useCallback(async (forRel: string): Promise<VersionRow[]> => {
    let list: VersionRow[] = [];
    try {
      const answer = await call("tovrin_history", { rel: forRel });
      list = Array.isArray(answer) ? answer : [];
    } catch {
      list = [];
    }
    if (current(forRel)) setVersions(list);
    return list;
  }, []);

  useEffect(() => {
    live.current.placed = true;
    showNote(null);
    setPanel(false);
    setPicked(null);
    setCut(false);
    setConflict(false);
    setMissing(false);
    void read(rel);
    void listVersions(rel);
    return () => {
      live.current.placed = false;
      clearTimers();
    };
  }, [rel, read, listVersions]);

  const dirty = text !== base;
  useUnsavedChanges(dirty && !readOnly);
  useEffect(() => {
    handlers.current.onDirty?.(text !== base);
  }, [text, base]);

  const save = async () => {
    const forRel = rel;
    const sent = live.current.text;
    try {
      await call("tovrin_write_text", { rel: forRel, text: sent, base: live.current.base });
      if (!current(forRel)) return;
      setBase(sent);
      setMissing(false);
      clearTimers();
      setNote({ text: "Saved", saved: "bright" });
      timers.current.push(setTimeout(() => setNote((n) => (n?.saved ? { ...n, saved: "dim" } : n)), SAVED_HIGHLIGHT_MS));
      timers.current.push(setTimeout(() => setNote((n) => (n?.saved ? null : n)), SAVED_MS));
      await listVersions(forRel);
      handlers.current.onText?.(sent);
      handlers.current.onSaved?.();
    } catch (err) {
      if (!current(forRel)) return;
      if (failureKind(err) === "changed_since_opened") {
        setConflict(true);
        showNote(null);
      } else {
        showNote({ text: errorText(err) });
      }
    }
  };
  const canSave = !readOnly && !cut && !conflict && dirty;
  const saveRef = useRef(save);
  saveRef.current = save;
  const canSaveRef = useRef(canSave);
  canSaveRef.current = canSave;

  useEffect(() => {
    if (!shortcut) return;
    const onKey = (e: KeyboardEvent) => {
      if (!(e.metaKey || e.ctrlKey) || e.altKey || e.shiftKey || e.key.toLowerCase() !== "s") return;
      e.preventDefault();
      if (canSaveRef.current) void saveRef.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [shortcut]);

  const discard = () => {
    if (conflict) void read(rel);
    else setText(base);
  };

  const pick = async (stamp: number) => {
    const forRel = rel;
    setPicked({ stamp, text: null });
    try {
      const t = await call("tovrin_history_read", { rel: forRel, stampMs: stamp });
      if (current(forRel)) setPicked((p) => (p && p.stamp === stamp ? { stamp, text: t } : p));
    } catch (err) {
      if (current(forRel)) showNote({ text: errorText(err) });
    }
  };

  const undoRestore = async (forRel: string, kept: number) => {
    try {
      await call("tovrin_history_restore", { rel: forRel, stampMs: kept });
      if (current(forRel)) {
        if (live.current.text !== live.current.base) {
          setConflict(true);
          showNote(null);
        } else {
          await read(forRel);
        }
        await listVersions(forRel);
      }
      handlers.current.onSaved?.();
    } catch (err) {
      if (current(forRel)) showNote({ text: errorText(err) });
    }
  };

  const restore = async (stamp: number) => {
    const forRel = rel;
    try {
      const before = new Set((await listVersions(forRel)).map((v) => v.stamp_ms));
      await call("tovrin_history_restore", { rel: forRel, stampMs: stamp });
      await read(forRel);
      const after = await listVersions(forRel);
      const newest = after[0];
      const kept = newest && !before.has(newest.stamp_ms) ? newest.stamp_ms : null;
      notify(`Restored the version from ${timeAgo(stamp)}.`, {
        action:
          kept === null
            ? undefined
            : { label: "Undo", undo: true, undoName: "Restore Version", run: () => undoRestore(forRel, kept) },
      });
      if (current(forRel)) {
        setPicked(null);
        setPanel(false);
      }
      handlers.current.onSaved?.();
    } catch (err) {
      if (current(forRel)) showNote({ text: errorText(err) });
    }
  };

  const noteLine = cut
    ? { text: CUT_LINE, kind: "warn" }
    : conflict
      ? { text: CHANGED_SINCE_OPENED, kind: "warn" }
      : note
        ? { text: note.text, kind: note.saved === "bright" ? "saved" : note.saved === "dim" ? "saved-dim" : "error" }
        : missing && text === "" && props.missing
          ? { text: props.missing, kind: "missing" }
          : null;

  return (
    <div className="file-editor" data-file-editor={rel}>
      <div className="file-editor-toolbar">
        {!readOnly ? (
          <button type="button" className="button primary" disabled={!canSave} onClick={() => void save()}>
            Save
          </button>
        ) : null}
        {conflict ? (
          <button type="button" className="button" onClick={() => void read(rel)}>
            Reload
          </button>
        ) : null}
        {!readOnly ? (
          <button type="button" className="button" disabled={!conflict && !dirty} onClick={discard}>
            Discard Changes
          </button>
        ) : null}
        {!readOnly ? (
          <button
            type="button"
            className="button"
            aria-expanded={panel}
            disabled={versions.length === 0}
            onClick={() => setPanel((p) => !p)}
          >
            {panel ? "Hide Previous Versions" : versions.length > 0 ? `Previous Versions (${versions.length})` : "Previous Versions"}
          </button>
        ) : null}
        {reveal ? (
          <button type="button" className="button" onClick={() => void call("tovrin_reveal", { rel }).catch((err) => showNote({ text: errorText(err) }))}>
            {REVEAL_LABEL}
          </button>
        ) : null}
        <span className={`file-editor-note${noteLine ? ` ${noteLine.kind}` : ""}`} role="status" data-editor-note="">
          {noteLine?.text ?? ""}
        </span>
        {props.hint ? <span className="file-editor-hint">{props.hint}</span> : null}
      </div>
      <textarea
        id={boxId}
        className={`field file-editor-box${prose ? " prose" : ""}`}
        aria-label={`Contents of ${label}`}
        value={text}
        rows={rows}
        readOnly={cut || readOnly}
        spellCheck={prose}
        onChange={(e) => setText(e.target.value)}
      />
      {panel ? (
        <section className="file-versions" aria-labelledby={`${boxId}-versions`}>
          <p className="section-note">{VERSIONS_LINE}</p>
          <h3 className="sr-only" id={`${boxId}-versions`}>
            Previous versions
          </h3>
          <FoldingList
            items={versions}
            headingId={`${boxId}-versions`}
            selected={(v) => v.stamp_ms === picked?.stamp}
            render={(v) => (
              <button
                type="button"
                className="row-button file-version"
                aria-pressed={v.stamp_ms === picked?.stamp}
                data-version={v.stamp_ms}
                onClick={() => void pick(v.stamp_ms)}
              >
                <TimeAgo ms={v.stamp_ms} />
                <span className="file-version-line">{v.first_line || "empty"}</span>
              </button>
            )}
          />
          {picked ? (
            <div className="file-version-view">
              <textarea
                className="field file-editor-box"
                aria-label={`Version from ${timeAgo(picked.stamp)}`}
                value={picked.text ?? ""}
                rows={10}
                readOnly
              />
              <div className="button-row">
                <button type="button" className="button" disabled={picked.text === null} onClick={() => void restore(picked.stamp)}>
                  Restore This Version
                </button>
                <button type="button" className="button" onClick={() => setPicked(null)}>
                  Close
                </button>
              </div>
              <p className="section-note">{RESTORE_LINE}</p>
            </div>
          ) : null}
        </section>
      ) : null}
    </div>
  );
}
