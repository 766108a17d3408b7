// The folders dialog: which folders of the household folder a staff member
// reads, with each folder's figures, and a field to add a new one.

import { useEffect, useMemo, useState } from "react";
import { call, errorText } from "../lib/bridge";
import { Dialog } from "../lib/dialogs";
import { figureText, folderDepth, folderDisplayName, nestedNotice, statsFor, typedFolder, type FolderStats, type Member } from "./logic";

export function FoldersDialog(props: { member: Member; save: (folders: string[]) => Promise<void>; close: () => void }) {
  const [grantable, setGrantable] = useState<string[]>([]);
  const [added, setAdded] = useState<string[]>([]);
  const [ticked, setTicked] = useState<string[]>(props.member.folders);
  const [stats, setStats] = useState<FolderStats[] | null>(null);
  const [typed, setTyped] = useState("");
  const [typedError, setTypedError] = useState("");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);

  const rows = useMemo(() => {
    const all = new Set([...grantable, ...props.member.folders, ...added].map((f) => f.replace(/\/+$/, "")));
    return [...all].sort();
  }, [grantable, added, props.member.folders]);

  useEffect(() => {
    let live = true;
    call("grantable_folders")
      .then((found) => {
        if (!live) return;
        const list = Array.isArray(found) ? found : [];
        setGrantable(list);
        const every = [...new Set([...list, ...props.member.folders].map((f) => f.replace(/\/+$/, "")))].sort();
        return call("folder_stats", { folders: every }).then((s) => live && setStats(Array.isArray(s) ? s : null));
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [props.member.folders]);

  const toggle = (entry: string, on: boolean) =>
    setTicked((list) => (on ? (list.includes(entry) ? list : [...list, entry]) : list.filter((f) => f !== entry)));

  const add = () => {
    const result = typedFolder(typed);
    if (result === null) return;
    if ("error" in result) {
      setTypedError(result.error);
      return;
    }
    setTypedError("");
    setAdded((list) => (list.includes(result.entry) ? list : [...list, result.entry]));
    toggle(result.entry, true);
    setTyped("");
  };

  const save = async () => {
    setBusy(true);
    setError("");
    try {
      await props.save(ticked);
      props.close();
    } catch (err) {
      setError(errorText(err));
      setBusy(false);
    }
  };

  const nested = nestedNotice(ticked);
  return (
    <Dialog
      title={`What ${props.member.name} can read`}
      description="A staff member reads the folders ticked here. Ticking a folder includes everything inside it. Tick Receipts to include all its folders, or tick one folder to include just that one."
      onClose={props.close}
      className="folders-dialog"
    >
      {rows.length === 0 ? (
        <p className="section-note">No folders in your Tovrin folder yet. Add one below.</p>
      ) : (
        <ul className="folder-rows">
          {rows.map((entry) => {
            const s = statsFor(entry, stats);
            return (
              <li key={entry} style={{ paddingLeft: 16 * folderDepth(entry) }}>
                <label title={entry}>
                  <input type="checkbox" checked={ticked.includes(entry)} onChange={(e) => toggle(entry, e.target.checked)} />{" "}
                  {folderDisplayName(entry)}
                </label>
                {s ? <span className="folder-figures"> {figureText(s, false)}</span> : null}
              </li>
            );
          })}
        </ul>
      )}
      {nested ? <p className="section-note nested-note">{nested}</p> : null}
      <label className="field-label" htmlFor="add-folder">
        Add a folder
      </label>
      <div className="add-folder-row">
        <input
          id="add-folder"
          className="field"
          placeholder="Wine"
          value={typed}
          onChange={(e) => setTyped(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              add();
            }
          }}
        />
        <button type="button" className="button" onClick={add}>
          Add
        </button>
      </div>
      {typedError ? (
        <p className="error-line" role="alert">
          {typedError}
        </p>
      ) : null}
      <p className="section-note">Tovrin creates it when you save. Then you can drop files in.</p>
      {error ? (
        <p className="error-line" role="alert">
          {error}
        </p>
      ) : null}
      <div className="dialog-buttons">
        <button type="button" className="button" disabled={busy} onClick={props.close}>
          Cancel
        </button>
        <button type="button" className="button primary" disabled={busy} onClick={() => void save()}>
          {busy ? "Saving…" : "Save"}
        </button>
      </div>
    </Dialog>
  );
}
