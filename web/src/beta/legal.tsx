// The legal sheet: the beta terms or the privacy policy, drawn as Markdown
// under the sheet's own title.

import { LegalDialog } from "../help/legalFallback";
import type { LegalId } from "../help/sheets";
import { Markdown } from "../lib/markdown";
import privacy from "./privacy.md?raw";
import terms from "./terms.md?raw";
import { PRIVACY_CONTACT } from "./Question";


/** The document without its first top-level heading line. */
export function legalBody(text: string): string {
  const lines = text.split(/\r?\n/);
  const at = lines.findIndex((l) => /^#\s/.test(l));
  if (at >= 0) lines.splice(at, 1);
  return lines.join("\n").trim();
}

/** Levels 1 and 2 drawn as 3, 3 as 4, 4 as 5, 5 and 6 as 6. */
export const legalHeading = (level: number): number => (level <= 2 ? 3 : Math.min(6, level + 1));

export function documentText(id: LegalId): string {
  const text = id === "terms" ? terms : privacy;
  return id === "privacy" ? text.replace("write to our Privacy Officer", `write to our Privacy Officer at ${PRIVACY_CONTACT}`) : text;
}

export function LegalSheet(props: { id: LegalId; onClose: () => void }) {
  return (
    <LegalDialog id={props.id} onClose={props.onClose}>
      <Markdown text={legalBody(documentText(props.id))} headingLevel={legalHeading} />
    </LegalDialog>
  );
}
