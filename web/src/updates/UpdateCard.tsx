// The update card of the sidebar's footer: its live region is always there;
// the card and its "What's in Tovrin {version}" dialog come with their own
// script once an update downloads, waits or failed.

import { useState } from "react";
import { onDemand } from "../lib/lazy";
import { useUpdates } from "./context";
import { updateCard } from "./logic";
import "./updates.css";

const Body = onDemand(() => import("./UpdateCardBody").then((m) => m.UpdateCardBody), () => null);

export function UpdateCard() {
  const { status, check, restart } = useUpdates();
  const [notesOpen, setNotesOpen] = useState(false);
  const card = updateCard(status);
  return (
    <div className="update-card-region" role="status" aria-live="polite" data-update-card={card ? status?.state : undefined}>
      {status && (card || notesOpen) ? (
        <Body status={status} card={card} notesOpen={notesOpen} setNotesOpen={setNotesOpen} check={check} restart={restart} />
      ) : null}
    </div>
  );
}
