// The badge editor: a colour and up to two letters for a member's badge, or
// automatic (both left out).

import { useState } from "react";
import { Badge } from "../lib/frame";
import { errorText } from "../lib/bridge";
import { Dialog } from "../shell/dialogs";

const COLOURS = ["#b5892e", "#c0563f", "#3f7fc0", "#3a9a5b", "#8a5cc2", "#c24f8a", "#5a6b7d"];

export function BadgeEditor(props: {
  name: string;
  color?: string;
  initials?: string;
  art?: string;
  save: (look: { color: string | null; initials: string | null }) => Promise<void>;
  close: () => void;
}) {
  const [color, setColor] = useState<string | null>(props.color ?? null);
  const [initials, setInitials] = useState(props.initials ?? "");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const save = async (look: { color: string | null; initials: string | null }) => {
    setBusy(true);
    setError("");
    try {
      await props.save(look);
      props.close();
    } catch (err) {
      setError(errorText(err));
      setBusy(false);
    }
  };
  const letters = initials.trim().slice(0, 2);
  return (
    <Dialog title={`${props.name}'s badge`} onClose={props.close}>
      <div className="badge-editor">
        <Badge name={props.name} size={56} color={color ?? undefined} initials={letters || undefined} />
        <div className="badge-colours" role="group" aria-label="Badge colour">
          {COLOURS.map((c) => (
            <button
              key={c}
              type="button"
              className="badge-colour"
              style={{ background: c }}
              aria-label={`Colour ${c}`}
              aria-pressed={color === c}
              onClick={() => setColor(c)}
            />
          ))}
        </div>
        <label className="field-label" htmlFor="badge-letters">
          Letters
        </label>
        <input id="badge-letters" className="field" maxLength={2} value={initials} onChange={(e) => setInitials(e.target.value)} data-autofocus="" />
      </div>
      {error ? <p className="error-line" role="alert">{error}</p> : null}
      <div className="dialog-buttons">
        <button type="button" className="button" disabled={busy} onClick={() => void save({ color: null, initials: null })}>
          Automatic
        </button>
        <button type="button" className="button" disabled={busy} onClick={props.close}>
          Cancel
        </button>
        <button type="button" className="button primary" disabled={busy} onClick={() => void save({ color, initials: letters || null })}>
          Save
        </button>
      </div>
    </Dialog>
  );
}
