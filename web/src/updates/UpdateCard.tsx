// The update card of the sidebar's footer and its "What's in Tovrin {version}" dialog.

import { useState } from "react";
import { Dialog } from "../lib/dialogs";
import { Markdown } from "../lib/markdown";
import { DownloadBar } from "../models/DownloadBar";
import { useUpdates } from "./context";
import { updateCard, type UpdateStatus } from "./logic";
import "./updates.css";

export function UpdateCard() {
  const { status, check, restart } = useUpdates();
  const [notesOpen, setNotesOpen] = useState(false);
  const card = updateCard(status);
  return (
    <div className="update-card-region" role="status" aria-live="polite" data-update-card={card ? status?.state : undefined}>
      {card && status ? (
        <div className="card update-card">
          <p className="update-title">
            <strong>{card.title}</strong>
          </p>
          <p className="hint">{card.detail}</p>
          {card.progress ? (
            <DownloadBar
              id={`update-${status.version}`}
              label={card.title}
              progress={{ id: `update-${status.version}`, downloaded: card.progress.received, total: card.progress.total, done: false }}
            />
          ) : null}
          <div className="button-row">
            {card.restart ? (
              <button type="button" className="button primary" onClick={() => void restart()}>
                Restart to Update
              </button>
            ) : null}
            {card.tryAgain ? (
              <button type="button" className="button" onClick={() => void check()}>
                Try Again
              </button>
            ) : null}
            {card.whatsNew ? (
              <button type="button" className="button" onClick={() => setNotesOpen(true)}>
                What's New
              </button>
            ) : null}
          </div>
        </div>
      ) : null}
      {notesOpen && status ? <ReleaseNotes status={status} restart={restart} close={() => setNotesOpen(false)} /> : null}
    </div>
  );
}

function ReleaseNotes(props: { status: UpdateStatus; restart: () => Promise<void>; close: () => void }) {
  const { status } = props;
  return (
    <Dialog title={`What's in Tovrin ${status.version ?? ""}`} onClose={props.close} className="sheet-card">
      <div className="sheet-body" data-update-notes="">
        <Markdown text={status.notes ?? ""} />
      </div>
      <div className="dialog-buttons">
        <button type="button" className="button" data-autofocus="" onClick={props.close}>
          Later
        </button>
        {status.state === "ready" ? (
          <button
            type="button"
            className="button primary"
            onClick={() => {
              props.close();
              void props.restart();
            }}
          >
            Restart to Update
          </button>
        ) : null}
      </div>
    </Dialog>
  );
}
