// The legal sheet: the beta terms or the privacy policy, drawn as Markdown
// under the sheet's own title.

import { Dialog } from "../lib/dialogs";
import { Markdown } from "../lib/markdown";
import privacy from "./privacy.md?raw";
import terms from "./terms.md?raw";
import { PRIVACY_CONTACT } from "./Question";

export type LegalDocument = "terms" | "privacy";

const TITLES: Record<LegalDocument, string> = { terms: "Beta terms", privacy: "Privacy policy" };

/** The document without its first top-level heading line. */
export function legalBody(text: string): string {
  const lines = text.split(/\r?\n/);
  const at = lines.findIndex((l) => /^#\s/.test(l));
  if (at >= 0) lines.splice(at, 1);
  return lines.join("\n").trim();
}

/** Levels 1 and 2 drawn as 3, 3 as 4, 4 as 5, 5 and 6 as 6. */
export const legalHeading = (level: number): number => (level <= 2 ? 3 : Math.min(6, level + 1));

export function documentText(id: LegalDocument): string {
  const text = id === "terms" ? terms : privacy;
  return id === "privacy" ? text.replace("write to our Privacy Officer", `write to our Privacy Officer at ${PRIVACY_CONTACT}`) : text;
}

export function LegalSheet(props: { id: LegalDocument; onClose: () => void }) {
  return (
    <Dialog title={TITLES[props.id]} onClose={props.onClose} className="sheet-card">
      <div className="sheet-body" data-legal={props.id}>
        <Markdown text={legalBody(documentText(props.id))} headingLevel={legalHeading} />
      </div>
      <div className="dialog-buttons">
        <button type="button" className="button primary" data-autofocus="" onClick={props.onClose}>
          Done
        </button>
      </div>
    </Dialog>
  );
}
