// The update card of the sidebar's footer and its "What's in Tovrin {version}" dialog.

import { Dialog } from "../lib/dialogs";
import { Markdown } from "../lib/markdown";
import { DownloadBar } from "../models/DownloadBar";
import type { UpdateCard as UpdateCardText, UpdateStatus } from "./logic";

export function UpdateCardBody(props: {
  status: UpdateStatus;
  card: UpdateCardText | null;
  notesOpen: boolean;
  setNotesOpen: (open: boolean) => void;
  check: () => Promise<void>;
  restart: () => Promise<void>;
}) {
  const { status, card, check, restart, setNotesOpen } = props;
  return (
    <>
      {card ? (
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
      {props.notesOpen ? <ReleaseNotes status={status} restart={restart} close={() => setNotesOpen(false)} /> : null}
    </>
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
