// The sheet a legal document opens while no part brought the document itself.

import { Dialog } from "../lib/dialogs";
import type { LegalId } from "./sheets";

const LEGAL_TITLES: Record<LegalId, string> = { terms: "Beta terms", privacy: "Privacy policy" };

export function LegalFallback(props: { id: LegalId; onClose: () => void }) {
  return (
    <Dialog title={LEGAL_TITLES[props.id]} onClose={props.onClose} className="sheet-card">
      <div className="sheet-body" data-legal={props.id}>
        <p>The full text of this document comes with Tovrin's updates.</p>
      </div>
      <div className="dialog-buttons">
        <button type="button" className="button primary" data-autofocus="" onClick={props.onClose}>
          Done
        </button>
      </div>
    </Dialog>
  );
}
