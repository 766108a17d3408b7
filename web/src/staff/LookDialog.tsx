// The colour dialog: up to two initials and one of twelve colours, or back to
// the automatic look. The Staff page opens it for a staff member, the Members
// page as the badge editor of a household member.

import { useState } from "react";
import { errorText } from "../lib/bridge";
import { Badge } from "../lib/frame";
import { portraitFor } from "../lib/portraits";
import { Dialog } from "../lib/dialogs";
import { autoInitials } from "./logic";
import "./staff.css";

export const PALETTE: [string, string][] = [
  ["#b23b3b", "Red"],
  ["#b2603b", "Orange"],
  ["#9f7e29", "Gold"],
  ["#788a2d", "Olive"],
  ["#3f8a4b", "Green"],
  ["#2f8078", "Teal"],
  ["#2d6f9e", "Blue"],
  ["#3a56a8", "Indigo"],
  ["#5b46a6", "Violet"],
  ["#8a3f8f", "Purple"],
  ["#a33a6b", "Rose"],
  ["#5c6470", "Grey"],
];

/** What the initials field keeps of a typed text: no whitespace, upper case, two characters. */
export function typedInitials(text: string): string {
  return Array.from(text.replace(/\s+/g, "").toUpperCase()).slice(0, 2).join("");
}

export function LookDialog(props: {
  name: string;
  /** The portrait shown while the look is automatic. */
  art?: string;
  color?: string | null;
  initials?: string | null;
  save: (look: { color: string | null; initials: string | null }) => Promise<void>;
  close: () => void;
}) {
  const [color, setColor] = useState<string | null>(props.color ?? null);
  const [letters, setLetters] = useState(props.initials ?? "");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const auto = autoInitials(props.name);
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
  return (
    <Dialog title={props.name} onClose={props.close} className="look-dialog">
      <div className="look-preview">
        <Badge
          name={props.name}
          size={64}
          color={color ?? undefined}
          initials={letters || undefined}
          art={color || letters ? undefined : props.art}
        />
        <p className="section-note">Leave empty to use the name's initials: {auto}.</p>
      </div>
      <label className="field-label" htmlFor="look-initials">
        Initials
      </label>
      <input
        id="look-initials"
        className="field"
        value={letters}
        placeholder={auto}
        onChange={(e) => setLetters(typedInitials(e.target.value))}
        data-autofocus=""
      />
      <p className="field-label" id="look-colour">
        Colour
      </p>
      <div className="badge-colours" role="group" aria-labelledby="look-colour">
        {PALETTE.map(([hex, name]) => (
          <button
            key={hex}
            type="button"
            className={`badge-colour${color === hex ? " chosen" : ""}`}
            style={{ background: hex }}
            title={name}
            aria-label={`Colour: ${name}`}
            aria-pressed={color === hex}
            onClick={() => setColor(hex)}
          />
        ))}
      </div>
      {error ? (
        <p className="error-line" role="alert">
          {error}
        </p>
      ) : null}
      <div className="dialog-buttons">
        <button type="button" className="button" disabled={busy} onClick={() => void save({ color: null, initials: null })}>
          Back to Automatic
        </button>
        <button type="button" className="button" disabled={busy} onClick={props.close}>
          Cancel
        </button>
        <button type="button" className="button primary" disabled={busy} onClick={() => void save({ color, initials: letters || null })}>
          {busy ? "Saving…" : "Save"}
        </button>
      </div>
    </Dialog>
  );
}

/** The colour dialog for a staff member, with its stock portrait while automatic. */
export function StaffLookDialog(props: {
  id: string;
  name: string;
  color?: string | null;
  initials?: string | null;
  save: (look: { color: string | null; initials: string | null }) => Promise<void>;
  close: () => void;
}) {
  const { id, ...rest } = props;
  return <LookDialog {...rest} art={portraitFor(id)} />;
}
