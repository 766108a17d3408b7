// The chat page's two memory sheets: Remember this (one line saved with
// `remember`) and Looked up when needed (the editor on Memory/memory.md).

import { useState } from "react";
import { call, errorText } from "../lib/bridge";
import { notify } from "../lib/notices";
import { Dialog } from "../lib/dialogs";
import { FileEditor } from "../files";
import "./commands";
import "./memory.css";

export function RememberThisSheet(props: { text: string; onClose: () => void }) {
  const [text, setText] = useState(props.text);
  const [saving, setSaving] = useState(false);
  const save = async () => {
    setSaving(true);
    try {
      await call("remember", { text: text.trim() });
      notify("Remembered.");
      props.onClose();
    } catch (err) {
      notify(errorText(err, "Not remembered"), { kind: "error" });
      setSaving(false);
    }
  };
  return (
    <Dialog title="Remember this" onClose={props.onClose} className="remember-sheet">
      <label className="field-label" htmlFor="remember-this">
        What to remember
      </label>
      <textarea id="remember-this" className="field" rows={3} autoFocus data-autofocus="" value={text} onChange={(e) => setText(e.target.value)} />
      <p className="hint">Keep just the part worth remembering. Tovrin looks it up when needed.</p>
      <div className="dialog-buttons">
        <button type="button" className="button" onClick={props.onClose}>
          Cancel
        </button>
        <button type="button" className="button primary" disabled={text.trim() === "" || saving} onClick={() => void save()}>
          Save
        </button>
      </div>
    </Dialog>
  );
}

export function LookedUpSheet(props: { onClose: () => void }) {
  return (
    <Dialog
      title="Looked up when needed"
      description="Tovrin looks these lines up when a question is about them. Remember adds a line here. You can edit or delete any line. What Tovrin always has in mind is in Household > Memory."
      onClose={props.onClose}
      className="looked-up-sheet"
    >
      <FileEditor rel="Memory/memory.md" rows={14} prose whole label="Looked up when needed" />
      <div className="dialog-buttons">
        <button type="button" className="button primary" onClick={props.onClose}>
          Done
        </button>
      </div>
    </Dialog>
  );
}
