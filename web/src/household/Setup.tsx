// "Set Up Tovrin": the first-run flow shown while no setup profile exists.
// It asks for a look, where to start, who lives here and what to help with,
// then writes the household's starting files and the profile.

import { useEffect, useReducer, useRef, useState } from "react";
import { PlaceHistory } from "../lib/history";
import { FILE_MANAGER } from "../lib/keys";
import { setOverlayHistory } from "../lib/overlayHistory";
import { call, errorText } from "../lib/bridge";
import { PRIVACY } from "../lib/texts";
import { BetaSendingLine } from "../beta/sending";
import type { SetupProfile } from "../lib/types";
import { useEngine } from "../engine/context";
import { ThemeCards } from "../settings/appearance";
import { useSettings } from "../settings/context";
import { useModalFocus } from "../lib/dialogs";
import { focusMessageBox } from "../lib/focus";
import { useNavigation, useShell } from "../lib/context";
import "./commands";
import { useHousehold } from "./context";
import { ARCHIVIST_ID, ARCHIVIST_MD, MOVE_IN_PROMPTS, numberWord } from "./starters";
import type { HousePlan } from "../house/kinds";
import { layout_for, layout_name, starting_layouts } from "../house/layouts";
import { normalise_house } from "../house/model";
import { LayoutPreview } from "../house/LayoutPreview";
import { migrate_house } from "../house/migrate";
import { ScanImport } from "../house/builder/ScanImport";
import { starterRoutines, withStarters } from "../routines/logic";
import { HELP_AREAS, OWNER_ID, foldersFor, householdNotes, localDate, membersFromForm, textHash, type WhoFormState } from "./setupText";
import { WhoForm, initialWhoForm } from "./WhoForm";

type State = "welcome" | "choose" | "draw" | "who" | "help" | "bring";
type Start = "folders" | "house" | "workshop";

export interface Landing {
  page: "chat" | "household" | "workshop";
  section?: string;
}

const LANDINGS: Record<Start | "none", Landing> = {
  folders: { page: "household", section: "folders" },
  house: { page: "household", section: "house" },
  workshop: { page: "workshop", section: "models" },
  none: { page: "chat" },
};

const NOTES_FILE = "Memory/household.md";

function gigabytes(bytes: number): string {
  const gb = bytes / 1e9;
  return gb < 10 ? `${gb.toFixed(1)} GB` : `${Math.round(gb)} GB`;
}

function joinAnd(items: string[]): string {
  if (items.length <= 1) return items.join("");
  return `${items.slice(0, -1).join(", ")} and ${items[items.length - 1]}`;
}

const PATH_STEPS: Record<"house" | "folders", string[]> = {
  house: ["Draw it", "Lock the design", "Place the devices", "Place your staff"],
  folders: ["Who lives here", "What to help with", "Bring things in"],
};

function StepRail(props: { path: "house" | "folders"; at: number }) {
  return (
    <ol className="step-rail" aria-label={props.path === "house" ? "Draw your house" : "Fill your folders"}>
      {PATH_STEPS[props.path].map((label, i) => (
        <li key={label} aria-current={i === props.at ? "step" : undefined} data-step-done={i < props.at || undefined}>
          <span className="step-mark">{i < props.at ? "✓" : i + 1}</span> {label}
        </li>
      ))}
    </ol>
  );
}

export function Setup() {
  const household = useHousehold();
  const engine = useEngine();
  const settings = useSettings();
  const nav = useNavigation();
  const { composerRef } = useShell();
  const [state, setState] = useState<State>("welcome");
  const [form, setForm] = useState<WhoFormState>(() => initialWhoForm(household.member, household.appInfo));
  const [focus, setFocus] = useState<string[]>([]);
  const [tidy, setTidy] = useState(true);
  const [weekly, setWeekly] = useState(true);
  const [foldersChosen, setFoldersChosen] = useState(false);
  const [way, setWay] = useState<"layout" | "scan" | "photo" | "words">("layout");
  const [layouts] = useState(starting_layouts);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const ref = useRef<HTMLDivElement | null>(null);
  useModalFocus(ref, { inert: false, focusKey: state });

  // Each state entered is visited; the title bar's arrows and the menu's
  // back and forward move through them without recording, never while finishing.
  const states = useRef(new PlaceHistory<State>((a, b) => a === b));
  const moved = useRef<State | null>(null);
  const [, bumpStates] = useReducer((n: number) => n + 1, 0);
  useEffect(() => {
    if (moved.current === state) moved.current = null;
    else states.current.visit(state);
    bumpStates();
  }, [state]);
  const canBack = !busy && states.current.canBack();
  const canForward = !busy && states.current.canForward();
  useEffect(() => {
    setOverlayHistory({
      canBack,
      canForward,
      go: (offset) => {
        const entry = states.current.move(offset);
        if (entry === undefined) return;
        moved.current = entry;
        setState(entry);
      },
    });
  }, [canBack, canForward]);
  useEffect(() => () => setOverlayHistory(null), []);

  // The form fills from the member once the facts arrive, until the household types.
  const typed = useRef(false);
  useEffect(() => {
    if (!typed.current) setForm(initialWhoForm(household.member, household.appInfo));
  }, [household.member, household.appInfo]);

  const land = (landing: Landing) => {
    if (landing.page === "household" && landing.section) nav.setHouseholdSection(landing.section);
    if (landing.page === "workshop" && landing.section) nav.setWorkshopSection(landing.section);
    nav.setPage(landing.page);
    if (landing.page === "chat") focusMessageBox(composerRef);
  };

  const skip = async () => {
    setBusy(true);
    try {
      // Setup leaves the moment the profile changes, so the landing comes with
      // it: a page chosen while the file is written stays chosen.
      const saved = household.saveProfile({ done: true, skipped: true, focus: [], home: null, created: Date.now(), start: null });
      land(LANDINGS.none);
      await saved;
    } catch (err) {
      setError(errorText(err));
      setBusy(false);
    }
  };

  const finish = async (start: Start | null, options: { house?: HousePlan | null; style?: string | null; landing?: Landing } = {}) => {
    setError("");
    setBusy(true);
    try {
      const now = Date.now();
      const name = form.name.trim() || "Me";
      await household.saveMembers(membersFromForm(form));
      household.setMember(OWNER_ID);
      const notes = householdNotes(name, form.others, focus, form.about, layout_name(options.style ?? null), localDate(new Date(now)));
      await call("tovrin_write_text", { rel: NOTES_FILE, text: notes });
      if (options.house) {
        const named = { ...options.house, name: form.name.trim() ? `${form.name.trim()}'s home` : "My home" };
        const read = normalise_house(named);
        if (!read.ok) throw new Error(read.error);
        // Saved up to date, as the House page would bring it on its first visit.
        await call("household_save", { house: migrate_house(read.house) });
      }
      let archivist: string | null = null;
      if (tidy) {
        try {
          archivist = (await call("create_agent", { agentMd: ARCHIVIST_MD })).id;
        } catch {
          archivist = household.agents.some((a) => a.id === ARCHIVIST_ID) ? ARCHIVIST_ID : null;
        }
        const list = await call("list_agents");
        if (Array.isArray(list)) {
          household.setAgents(list);
          if (!archivist && list.some((a) => a.id === ARCHIVIST_ID)) archivist = ARCHIVIST_ID;
        }
      }
      const starters = starterRoutines(focus, archivist, weekly, now);
      const added = withStarters(household.routines, starters);
      if (added) await household.saveRoutines(added);
      const profile: SetupProfile = {
        done: true,
        focus,
        home: options.style ?? null,
        created: now,
        start,
        guide: true,
        household: foldersChosen || start === "folders",
        starterHash: textHash(notes),
      };
      const saved = household.saveProfile(profile);
      land(options.landing ?? LANDINGS[start ?? "none"]);
      await saved;
    } catch (err) {
      setError(errorText(err));
      setBusy(false);
    }
  };

  const recommended = engine.catalog.find((m) => m.recommended_default);
  const workshopCost =
    engine.installed.length > 0
      ? "An AI model is already on this computer."
      : recommended
        ? `Needs one download, ${recommended.name} at ${gigabytes(recommended.size_bytes + recommended.mmproj_size)}.`
        : "Needs one download.";

  const choices: { id: Start; title: string; blurb: string; cost: string }[] = [
    {
      id: "folders",
      title: "Fill your folders",
      blurb:
        "Add papers like recipes and bank statements, so Tovrin can answer from them. Already use another assistant? Bring over what it knows about you.",
      cost: "About two minutes. Needs no download.",
    },
    { id: "house", title: "Draw your house", blurb: "Draw a map of your home. Place your devices and your staff in it.", cost: "A layout or a scan needs no download." },
    { id: "workshop", title: "Open the Workshop", blurb: "Choose the AI model, turn it on, then set the rest your way.", cost: workshopCost },
  ];
  const choose = (id: Start) => {
    if (id === "workshop") void finish("workshop");
    else if (id === "house") setState("draw");
    else {
      setFoldersChosen(true);
      setState("who");
    }
  };
  const path: "house" | "folders" | null = state === "draw" ? "house" : state === "who" || state === "help" || state === "bring" ? "folders" : null;
  const compactChoices = path ? (
    <div className="setup-paths" role="group" aria-label="Where to start">
      {choices.map((c) => (
        <button key={c.id} type="button" className="button small" aria-pressed={c.id === path} disabled={busy} onClick={() => choose(c.id)}>
          {c.title}
        </button>
      ))}
    </div>
  ) : null;

  const back: Partial<Record<State, State>> = { choose: "welcome", help: "who", bring: "help", draw: "choose", who: "choose" };
  const backButton = (
    <button type="button" className="button" disabled={busy} onClick={() => setState(back[state]!)}>
      Back
    </button>
  );
  const picked = foldersFor(focus);
  const firstParts = [...new Set(picked.map((f) => f.split("/")[0]!))];

  let body: React.ReactNode;
  switch (state) {
    case "welcome":
      body = (
        <div className="setup-card" aria-label="Set Up Tovrin" role="group">
          <h1 tabIndex={-1} data-autofocus="">
            Tovrin's AI runs on this computer.
          </h1>
          <p>No account. Every step is optional.</p>
          <fieldset className="setup-look">
            <legend>How should Tovrin look?</legend>
            <ThemeCards current={settings.theme} choose={settings.setTheme} setup />
          </fieldset>
          <details className="disclosure">
            <summary>How this works</summary>
            <p>
              {PRIVACY.chats} {PRIVACY.remote}
              <BetaSendingLine inline />
            </p>
          </details>
          <div className="button-row">
            <button type="button" className="button" disabled={busy} onClick={() => void skip()}>
              Skip setup
            </button>
            <button type="button" className="button primary" disabled={busy} onClick={() => setState("choose")}>
              Set Up
            </button>
          </div>
        </div>
      );
      break;
    case "choose":
      body = (
        <>
          <h1 tabIndex={-1} data-autofocus="">
            Where to start?
          </h1>
          <p>Pick one. The other two wait in Getting started. Staff are Tovrin's AI helpers. Each has one job, like the Home Chef.</p>
          <div className="setup-choices">
            {choices.map((c) => (
              <button key={c.id} type="button" className="card setup-choice" data-choice={c.id} disabled={busy} onClick={() => choose(c.id)}>
                <span className={`setup-picture ${c.id}`} aria-hidden="true" />
                <strong>{c.title}</strong>
                <span>{c.blurb}</span>
                <span className="setup-cost">{c.cost}</span>
              </button>
            ))}
          </div>
          <div className="button-row">
            {backButton}
            <button type="button" className="button" disabled={busy} onClick={() => void finish(null)}>
              Just open chat
            </button>
          </div>
        </>
      );
      break;
    case "draw":
      body = (
        <>
          {compactChoices}
          <StepRail path="house" at={0} />
          <h1 tabIndex={-1} data-autofocus="">
            Draw your home
          </h1>
          <div className="setup-ways" role="radiogroup" aria-label="Ways to start">
            {(
              [
                ["layout", "Start from a layout", "A typical layout for your kind of home. Reshape it room by room.", "No download needed"],
                ["scan", "From a room scan", "Import a scan from a room-scanning app on your iPhone or iPad.", "No download needed"],
                ["photo", "From a photo or floor plan", "", "Coming soon"],
                ["words", "In your own words", "Tovrin draws a first pass from what you say.", "Needs the AI"],
              ] as const
            ).map(([id, title, text, mark]) => (
              <button
                key={id}
                type="button"
                role="radio"
                aria-checked={way === id}
                className="card setup-way"
                disabled={busy || id === "photo"}
                onClick={() => setWay(id)}
              >
                <strong>{title}</strong>
                {text ? <span>{text}</span> : null}
                <span className="tag">{mark}</span>
              </button>
            ))}
          </div>
          {way === "layout" ? (
            <div className="layout-picker">
              <p>Pick the one closest to your home.</p>
              <div className="button-row">
                {layouts.map((l) => (
                  <button
                    key={l.style}
                    type="button"
                    className="card layout-card"
                    data-layout={l.style}
                    disabled={busy}
                    onClick={() => void finish("house", { house: layout_for(l.style).plan, style: l.style })}
                  >
                    <LayoutPreview plan={l.plan} />
                    <strong>{l.title}</strong>
                    <span>{l.text}</span>
                  </button>
                ))}
              </div>
            </div>
          ) : way === "scan" ? (
            <ScanImport onUse={(house) => void finish("house", { house, style: house.style })} />
          ) : way === "words" ? (
            <div>
              <p>
                {engine.live
                  ? "The AI is on. The House page can draw this now."
                  : engine.installed.length > 0
                    ? "The AI is off. Turn it on in the Workshop, then come back to the House page. Or start from a layout now."
                    : "No AI model is installed yet. Choose one in the Workshop, then come back to the House page. Or start from a layout now."}
              </p>
              <button type="button" className="button" disabled={busy} onClick={() => void finish("house")}>
                Open the House Page
              </button>
            </div>
          ) : null}
          <div className="button-row">
            {backButton}
            <button type="button" className="button" disabled={busy} onClick={() => void finish("house")}>
              Draw it later
            </button>
          </div>
        </>
      );
      break;
    case "who":
      body = (
        <>
          {compactChoices}
          <StepRail path="folders" at={0} />
          <h1 tabIndex={-1}>Who lives here?</h1>
          <WhoForm
            form={form}
            change={(f) => {
              typed.current = true;
              setForm(f);
            }}
          />
          <div className="button-row">
            {backButton}
            <button type="button" className="button primary" disabled={busy} onClick={() => setState("help")}>
              Next
            </button>
          </div>
        </>
      );
      break;
    case "help":
      body = (
        <>
          {compactChoices}
          <StepRail path="folders" at={1} />
          <h1 tabIndex={-1} data-autofocus="">
            What would you like help with?
          </h1>
          <p>Tovrin marks the folders to fill first and suggests questions.</p>
          <div className="setup-areas">
            {HELP_AREAS.map((a) => (
              <label key={a.id} className="card setup-area">
                <input
                  type="checkbox"
                  checked={focus.includes(a.id)}
                  data-area={a.id}
                  onChange={(e) => setFocus((f) => (e.target.checked ? [...f, a.id] : f.filter((x) => x !== a.id)))}
                />
                <span>
                  <strong>{a.label}</strong>
                  <span className="panel-hint">{a.hint}</span>
                </span>
              </label>
            ))}
          </div>
          <label className="switch-row">
            <input type="checkbox" role="switch" checked={tidy} onChange={(e) => setTidy(e.target.checked)} />
            <span>
              <strong>Tidy my notes every week</strong>
              <span className="panel-hint">
                Every Sunday evening, if Tovrin is open and the AI is on, the Archivist (a new staff member) writes a
                tidier copy of your notes. You review it in Workshop &gt; Artifacts. Your notes change only if you copy
                it in.
              </span>
            </span>
          </label>
          <label className="switch-row">
            <input type="checkbox" role="switch" checked={weekly} onChange={(e) => setWeekly(e.target.checked)} />
            <span>
              <strong>Add weekly routines to match</strong>
              <span className="panel-hint">
                Depending on your picks, Tovrin adds a meal plan on Monday, a receipts tally on Friday and a garden
                check on Sunday. Change or delete them in Workshop &gt; Routines.
              </span>
            </span>
          </label>
          <details className="disclosure">
            <summary>See what gets saved</summary>
            <pre className="notes-preview">
              {householdNotes(form.name.trim() || "Me", form.others, focus, form.about, null, localDate(new Date()))}
            </pre>
          </details>
          <div className="button-row">
            {backButton}
            <button type="button" className="button primary" disabled={busy} onClick={() => setState("bring")}>
              Next
            </button>
          </div>
        </>
      );
      break;
    case "bring":
      body = (
        <>
          {compactChoices}
          <StepRail path="folders" at={2} />
          <h1 tabIndex={-1} data-autofocus="">
            Bring your things in
          </h1>
          <p>
            {firstParts.length > 0
              ? `Start with ${joinAnd(firstParts)}, ${firstParts.length === 1 ? "the folder" : "the folders"} for what you picked. `
              : ""}
            You can fill any folder with the AI off.
          </p>
          <div className="card">
            <h3>Drag files in from {FILE_MANAGER}</h3>
            <p>
              Each folder has a note inside saying what belongs there. Rough is fine. A photo of a recipe card is read
              once a model that can see has described it.
            </p>
            <ul className="bring-folders">
              {["Recipes", "Receipts", "Property", "Textbooks", "Garden", "Inbox"].map((f) => (
                <li key={f}>
                  {f}
                  {firstParts.includes(f) ? <span className="tag">Fill first</span> : null}
                </li>
              ))}
            </ul>
            <button type="button" className="button" onClick={() => call("reveal_path", { path: "~/Tovrin" }).catch(() => undefined)}>
              Open Your Tovrin Folder
            </button>
          </div>
          <div className="card">
            <h3>Move in from another assistant</h3>
            <p>
              Copy {numberWord(MOVE_IN_PROMPTS.length)} prompts into the assistant you use now. It writes down what it
              knows about you. Paste each answer back into Tovrin, which saves it on this computer. Tovrin does not connect
              to your account there.
            </p>
            <button
              type="button"
              className="button"
              disabled={busy}
              onClick={() => void finish("folders", { landing: { page: "workshop", section: "movein" } })}
            >
              Show the Prompts
            </button>
          </div>
          <div className="button-row">
            {backButton}
            <button type="button" className="button primary" disabled={busy} onClick={() => void finish("folders")}>
              {busy ? "Writing…" : "Open Your Folders"}
            </button>
          </div>
        </>
      );
      break;
  }

  return (
    <div ref={ref} className={`setup-overlay${state === "welcome" ? " welcome" : ""}`} role="dialog" aria-modal="true" aria-label="Set Up Tovrin" data-setup={state}>
      <div className="setup-content">
        {body}
        {error ? (
          <p className="error-line" role="alert">
            {error}
          </p>
        ) : null}
      </div>
    </div>
  );
}
