// What's New: one release's notes (or all of them), with the technical
// changelog folded below.

import { useEffect, useRef } from "react";
import { Dialog } from "../lib/dialogs";
import { Markdown } from "../lib/markdown";
import { CHANGELOG, RELEASE_NOTES, releaseSection } from "./release";
import { Disclosure } from "../lib/frame";

/** Release-note headings drawn lower, so they sit under the sheet's title. */
export const sheetHeading = (level: number) => (level === 1 ? 4 : level === 2 ? 5 : 6);
export const pageHeading = (level: number) => Math.min(6, level + 1);

/** The release notes, then the technical changelog folded below them. */
export function AllReleases(props: { headingLevel: (level: number) => number }) {
  return (
    <>
      <Markdown text={RELEASE_NOTES} headingLevel={props.headingLevel} />
      <Disclosure summary="Technical changelog">
        <Markdown text={CHANGELOG} headingLevel={props.headingLevel} />
      </Disclosure>
    </>
  );
}

export function WhatsNewSheet(props: { version: string | null; onClose: () => void }) {
  const section = props.version ? releaseSection(RELEASE_NOTES, props.version) : null;
  const body = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    const el = body.current;
    if (!el) return;
    el.scrollTop = 0;
    el.focus();
  }, []);
  return (
    <Dialog title={section ? `What's New in Tovrin ${props.version}` : "What's New"} onClose={props.onClose} className="sheet-card">
      <div className="sheet-body" ref={body} tabIndex={-1} data-autofocus="" data-whats-new="">
        {section ? (
          <>
            <Markdown text={section} headingLevel={sheetHeading} />
            <Disclosure summary="All releases">
              <AllReleases headingLevel={sheetHeading} />
            </Disclosure>
          </>
        ) : (
          <AllReleases headingLevel={sheetHeading} />
        )}
      </div>
      <div className="dialog-buttons">
        <button type="button" className="button primary" onClick={props.onClose}>
          Done
        </button>
      </div>
    </Dialog>
  );
}
