// A legal document's sheet: its title, the body and Done; and the sheet a
// document opens while no part brought the document itself.

import type { ReactNode } from "react";
import { Dialog } from "../lib/dialogs";

export type LegalId = "terms" | "privacy";

const LEGAL_TITLES: Record<LegalId, string> = { terms: "Beta terms", privacy: "Privacy policy" };

export function LegalDialog(props: { id: LegalId; onClose: () => void; children: ReactNode }) {
  return (
    <Dialog title={LEGAL_TITLES[props.id]} onClose={props.onClose} className="sheet-card">
      {/* The text scrolls with the keyboard too: Tab reaches it, then the arrows, Page Down and End move it. */}
      <div className="sheet-body" tabIndex={0} role="document" aria-label={LEGAL_TITLES[props.id]} data-legal={props.id}>
        {props.children}
      </div>
      <div className="dialog-buttons">
        <button type="button" className="button primary" data-autofocus="" onClick={props.onClose}>
          Done
        </button>
      </div>
    </Dialog>
  );
}

export function LegalFallback(props: { id: LegalId; onClose: () => void }) {
  return (
    <LegalDialog id={props.id} onClose={props.onClose}>
      <p>The full text of this document comes with Tovrin's updates.</p>
    </LegalDialog>
  );
}
