// Workshop > Help: the guides, the legal documents, the keyboard table, a
// short map of the application and the maker's links. Workshop > What's New:
// every release.

import { useRef, useState, type KeyboardEvent } from "react";
import { call } from "../lib/bridge";
import { PageHeader } from "../lib/frame";
import { Markdown } from "../lib/markdown";
import { PRIVACY } from "../lib/texts";
import { openBugReport } from "./bugReport";
import { GUIDES } from "./guides";
import { openLegal, openWhatsNew } from "./sheets";
import { AllReleases, pageHeading } from "./whatsNew";
import { KEYS } from "../lib/keys";

export const MAKER_URL = "https://tovrin.app";

const SHORTCUTS: [string, string][] = [
  ["New chat", KEYS.newChat],
  ["Send", `${KEYS.send} (${KEYS.newLine} for a new line)`],
  ["Stop a reply", "Esc"],
  ["Copy the last reply", KEYS.copyLast],
  ["Search chats", KEYS.search],
  ["Run in the Console", KEYS.run],
  ["Settings", KEYS.settings],
  ["Export this chat as a text file", KEYS.exportChat],
  ["Chat, Household, Workshop", KEYS.pages],
  ["Show or hide the sidebar", KEYS.sidebar],
  ["Hide the window (starting Tovrin again brings it back)", KEYS.hideWindow],
  ["Quit", KEYS.quit],
  ["Close a menu", "Esc"],
];


function guideLink(href: string, children: React.ReactNode) {
  if (href === "#legal-terms" || href === "#legal-privacy") {
    const id = href === "#legal-terms" ? "terms" : "privacy";
    return (
      <button type="button" className="link-button" onClick={() => openLegal(id)}>
        {children}
      </button>
    );
  }
  return undefined;
}

function Guides() {
  const [chosen, setChosen] = useState(0);
  const tabs = useRef<(HTMLButtonElement | null)[]>([]);
  const onKey = (e: KeyboardEvent) => {
    if (e.key !== "ArrowLeft" && e.key !== "ArrowRight") return;
    e.preventDefault();
    const n = GUIDES.length;
    const next = e.key === "ArrowRight" ? (chosen + 1) % n : (chosen - 1 + n) % n;
    setChosen(next);
    tabs.current[next]?.focus();
  };
  const guide = GUIDES[chosen];
  return (
    <section className="section help-section" aria-labelledby="help-guides">
      <h2 className="section-title" id="help-guides">
        Guides
      </h2>
      <p className="section-note">The chat answers questions about Tovrin from these pages. Ask there, or read here.</p>
      <div className="guide-tabs" role="tablist" aria-label="Guides" onKeyDown={onKey}>
        {GUIDES.map((g, i) => (
          <button
            key={g.title}
            ref={(el) => {
              tabs.current[i] = el;
            }}
            type="button"
            role="tab"
            id={`guide-tab-${i}`}
            aria-selected={i === chosen}
            aria-controls="guide-panel"
            tabIndex={i === chosen ? 0 : -1}
            className={i === chosen ? "button primary" : "button"}
            onClick={() => setChosen(i)}
          >
            {g.title}
          </button>
        ))}
      </div>
      {guide ? (
        <div className="guide-panel" id="guide-panel" role="tabpanel" aria-labelledby={`guide-tab-${chosen}`} tabIndex={0}>
          <Markdown text={guide.body} headingLevel={pageHeading} link={guideLink} />
        </div>
      ) : null}
    </section>
  );
}

export function HelpPage() {
  return (
    <div className="page-body help-page">
      <PageHeader title="Help" />
      <Guides />
      <section className="section help-section" aria-labelledby="help-legal">
        <h2 className="section-title" id="help-legal">
          Terms and privacy
        </h2>
        <div className="button-row">
          <button type="button" className="button" onClick={() => openLegal("terms")}>
            Beta terms
          </button>
          <button type="button" className="button" onClick={() => openLegal("privacy")}>
            Privacy policy
          </button>
        </div>
      </section>
      <section className="section help-section" aria-labelledby="help-keys">
        <h2 className="section-title" id="help-keys">
          Keyboard
        </h2>
        <table className="key-table">
          <thead>
            <tr>
              <th scope="col">Action</th>
              <th scope="col">Keys</th>
            </tr>
          </thead>
          <tbody>
            {SHORTCUTS.map(([action, keys]) => (
              <tr key={action}>
                <td>{action}</td>
                <td>{keys}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </section>
      <section className="section help-section" aria-labelledby="help-map">
        <h2 className="section-title" id="help-map">
          How it fits together
        </h2>
        <p>
          <strong>Chat</strong> is for asking, adding files or pictures, and talking to a staff member. With a picture,
          Tovrin can switch to a model that can see, then back, when one is on this computer and fits in memory.
        </p>
        <p>
          <strong>Household</strong> is your home: a map of your rooms, the devices found on your network, and your
          staff, placed where they work. Each staff member reads the folders listed in their file, and what Tovrin keeps
          in mind.
        </p>
        <p>
          <strong>Workshop</strong> is where you see how Tovrin works and change it. The Console sends exactly what you
          write to the AI. Artifacts lists what the AI made. Routines run on a schedule. The other pages cover models,
          the engine, tools, the network, staff files, memory and appearance.
        </p>
        <p>
          <strong>Privacy</strong>: {PRIVACY.chats} {PRIVACY.remote} The Network page in the Workshop lists open
          connections, read from this computer.
        </p>
      </section>
      <section className="section help-section" aria-labelledby="help-more">
        <h2 className="section-title" id="help-more">
          More
        </h2>
        <div className="button-row">
          <button type="button" className="button" onClick={() => call("open_external", { url: MAKER_URL }).catch(() => undefined)}>
            {MAKER_URL.replace(/^https:\/\//, "")}
          </button>
          <button type="button" className="button" onClick={() => openWhatsNew()}>
            What's New
          </button>
          <button type="button" className="button" onClick={openBugReport}>
            Report a Bug
          </button>
        </div>
      </section>
    </div>
  );
}

export function WhatsNewPage() {
  return (
    <div className="page-body whats-new-page">
      <PageHeader title="What's New" />
      <AllReleases headingLevel={pageHeading} />
    </div>
  );
}
