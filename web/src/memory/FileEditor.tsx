// A plain editor of one household text file, with the settings of the shared
// file editor (rel, rows, label, missing, onDirty, onText, onSaved, reveal,
// shortcut, prose, readOnly, hint): read, save against the text as read,
// discard, reveal. The memory screens place it until the shared editor with
// its previous versions takes its place behind the same settings.

import { useCallback, useEffect, useRef, useState } from "react";
import { call, errorText } from "../lib/bridge";
import { useUnsavedChanges } from "../lib/frame";
import "./commands";

export interface FileEditorProps {
  rel: string;
  onSaved?: () => void;
  rows?: number;
  hint?: string;
  label?: string;
  missing?: string;
  onDirty?: (dirty: boolean) => void;
  onText?: (text: string) => void;
  reveal?: boolean;
  shortcut?: boolean;
  prose?: boolean;
  readOnly?: boolean;
}

const CHANGED = "CHANGED_SINCE_OPENED";
const isMissing = (text: string) => /\bos error 2\b/.test(text) || text.includes("No such file");
const CUT_NOTE =
  "This file is too long to edit here, so only the first part shows and Save is off. Use Reveal in Finder, then open the whole file in another app.";

export function FileEditor(props: FileEditorProps) {
  const { rel, onDirty, onText, onSaved } = props;
  const [text, setText] = useState("");
  const [base, setBase] = useState("");
  const [note, setNote] = useState<string | null>(null);
  const [cut, setCut] = useState(false);
  const [conflict, setConflict] = useState(false);
  const [missing, setMissing] = useState(false);
  const [loaded, setLoaded] = useState(false);
  const [saving, setSaving] = useState(false);
  const hooks = useRef({ onDirty, onText, onSaved });
  hooks.current = { onDirty, onText, onSaved };

  const read = useCallback(async () => {
    try {
      const [t, wasCut] = await call("tovrin_read_text", { rel });
      setText(t);
      setBase(t);
      setCut(Boolean(wasCut));
      setConflict(false);
      setMissing(false);
      hooks.current.onText?.(t);
    } catch (err) {
      const why = errorText(err);
      setText("");
      setBase("");
      if (props.missing && isMissing(why)) setMissing(true);
      else setNote(why);
      hooks.current.onText?.("");
    } finally {
      setLoaded(true);
    }
  }, [rel, props.missing]);

  useEffect(() => {
    setNote(null);
    setCut(false);
    setConflict(false);
    setLoaded(false);
    void read();
  }, [read]);

  const dirty = text !== base;
  useUnsavedChanges(dirty && !props.readOnly);
  useEffect(() => hooks.current.onDirty?.(dirty), [dirty]);

  const save = useCallback(async () => {
    setSaving(true);
    try {
      await call("tovrin_write_text", { rel, text, base });
      setBase(text);
      setMissing(false);
      setNote("Saved");
      setTimeout(() => setNote((n) => (n === "Saved" ? null : n)), 4000);
      hooks.current.onText?.(text);
      hooks.current.onSaved?.();
    } catch (err) {
      const why = errorText(err);
      if (why.includes(CHANGED)) {
        setConflict(true);
        setNote(null);
      } else setNote(why);
    } finally {
      setSaving(false);
    }
  }, [rel, text, base]);

  const canSave = loaded && !cut && !conflict && dirty && !saving;
  const saveRef = useRef(save);
  saveRef.current = save;
  const canSaveRef = useRef(canSave);
  canSaveRef.current = canSave;
  useEffect(() => {
    if (!props.shortcut || props.readOnly) return;
    const onKey = (e: KeyboardEvent) => {
      if ((e.metaKey || e.ctrlKey) && !e.altKey && !e.shiftKey && e.key.toLowerCase() === "s") {
        e.preventDefault();
        if (canSaveRef.current) void saveRef.current();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [props.shortcut, props.readOnly]);

  const shown = cut ? CUT_NOTE : conflict ? CHANGED : (note ?? (missing && text === "" ? (props.missing ?? null) : null));
  return (
    <div className="file-editor" data-file-editor={rel}>
      <div className="file-editor-bar">
        {!props.readOnly ? (
          <button type="button" className="button small primary" disabled={!canSave} onClick={() => void save()}>
            Save
          </button>
        ) : null}
        {conflict ? (
          <button type="button" className="button small" onClick={() => void read()}>
            Reload
          </button>
        ) : null}
        {!props.readOnly ? (
          <button
            type="button"
            className="button small"
            disabled={!conflict && !dirty}
            onClick={() => (conflict ? void read() : setText(base))}
          >
            Discard Changes
          </button>
        ) : null}
        {props.reveal !== false ? (
          <button type="button" className="button small" onClick={() => void call("tovrin_reveal", { rel }).catch((e) => setNote(errorText(e)))}>
            Reveal in Finder
          </button>
        ) : null}
        {shown ? (
          <span className={`file-editor-note${note === "Saved" ? " saved" : ""}`} role="status" data-editor-note="">
            {shown}
          </span>
        ) : null}
        {props.hint ? <span className="file-editor-hint">{props.hint}</span> : null}
      </div>
      <textarea
        className={`field file-text${props.prose ? " prose" : ""}`}
        aria-label={`Contents of ${props.label ?? rel}`}
        rows={props.rows ?? 18}
        value={text}
        readOnly={props.readOnly || cut}
        disabled={!loaded}
        spellCheck={Boolean(props.prose)}
        onChange={(e) => setText(e.target.value)}
      />
    </div>
  );
}
