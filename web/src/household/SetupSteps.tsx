// The steps of "Set Up Tovrin", each its own card: the welcome, where to
// start, drawing the house, and the folders' path (who, help, bring).

import { FILE_MANAGER } from "../lib/keys";
import { call } from "../lib/bridge";
import { PRIVACY } from "../lib/texts";
import { BetaSendingLine } from "../beta/sending";
import { useEngine, type EngineContext } from "../engine/context";
import { ThemeCards } from "../settings/appearance";
import { useSettings } from "../settings/context";
import { layout_for, type StartingLayout } from "../house/plan/layouts";
import { LayoutPreview } from "../house/page/LayoutPreview";
import { ScanImport } from "../house/builder/ScanImport";
import type { FinishOptions, Start } from "./setupFinish";
import { MOVE_IN_PROMPTS, numberWord } from "./starters";
import { HELP_AREAS, foldersFor, householdNotes, localDate, type WhoFormState } from "./setupText";
import { WhoForm } from "./WhoForm";

export type DrawWay = "layout" | "scan" | "photo" | "words";
type Finish = (start: Start | null, options?: FinishOptions) => Promise<void>;

export interface StartChoice {
  id: Start;
  title: string;
  blurb: string;
  cost: string;
}

function gigabytes(bytes: number): string {
  const gb = bytes / 1e9;
  return gb < 10 ? `${gb.toFixed(1)} GB` : `${Math.round(gb)} GB`;
}

function joinAnd(items: string[]): string {
  if (items.length <= 1) return items.join("");
  return `${items.slice(0, -1).join(", ")} and ${items[items.length - 1]}`;
}

export function startChoices(engine: EngineContext): StartChoice[] {
  const recommended = engine.catalog.find((m) => m.recommended_default);
  const workshopCost =
    engine.installed.length > 0
      ? "An AI model is already on this computer."
      : recommended
        ? `Needs one download, ${recommended.name} at ${gigabytes(recommended.size_bytes + recommended.mmproj_size)}.`
        : "Needs one download.";
  return [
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
}

const PATH_STEPS: Record<"house" | "folders", string[]> = {
  house: ["Draw it", "Lock the design", "Place the devices", "Place your staff"],
  folders: ["Who lives here", "What to help with", "Bring things in"],
};

export function StepRail(props: { path: "house" | "folders"; at: number }) {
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

/** The three starts in small, above each step of a path. */
export function PathChoices(props: { choices: StartChoice[]; path: "house" | "folders"; busy: boolean; choose: (id: Start) => void }) {
  return (
    <div className="setup-paths" role="group" aria-label="Where to start">
      {props.choices.map((c) => (
        <button key={c.id} type="button" className="button small" aria-pressed={c.id === props.path} disabled={props.busy} onClick={() => props.choose(c.id)}>
          {c.title}
        </button>
      ))}
    </div>
  );
}

export function BackButton(props: { busy: boolean; back: () => void }) {
  return (
    <button type="button" className="button" disabled={props.busy} onClick={props.back}>
      Back
    </button>
  );
}

export function WelcomeStep(props: { busy: boolean; skip: () => void; setUp: () => void }) {
  const settings = useSettings();
  return (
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
        <button type="button" className="button" disabled={props.busy} onClick={props.skip}>
          Skip setup
        </button>
        <button type="button" className="button primary" disabled={props.busy} onClick={props.setUp}>
          Set Up
        </button>
      </div>
    </div>
  );
}

export function ChooseStep(props: { choices: StartChoice[]; busy: boolean; choose: (id: Start) => void; backButton: React.ReactNode; finish: Finish }) {
  return (
    <>
      <h1 tabIndex={-1} data-autofocus="">
        Where to start?
      </h1>
      <p>Pick one. The other two wait in Getting started. Staff are Tovrin's AI helpers. Each has one job, like the Home Chef.</p>
      <div className="setup-choices">
        {props.choices.map((c) => (
          <button key={c.id} type="button" className="card setup-choice" data-choice={c.id} disabled={props.busy} onClick={() => props.choose(c.id)}>
            <span className={`setup-picture ${c.id}`} aria-hidden="true" />
            <strong>{c.title}</strong>
            <span>{c.blurb}</span>
            <span className="setup-cost">{c.cost}</span>
          </button>
        ))}
      </div>
      <div className="button-row">
        {props.backButton}
        <button type="button" className="button" disabled={props.busy} onClick={() => void props.finish(null)}>
          Just open chat
        </button>
      </div>
    </>
  );
}

const DRAW_WAYS = [
  ["layout", "Start from a layout", "A typical layout for your kind of home. Reshape it room by room.", "No download needed"],
  ["scan", "From a room scan", "Import a scan from a room-scanning app on your iPhone or iPad.", "No download needed"],
  ["photo", "From a photo or floor plan", "", "Coming soon"],
  ["words", "In your own words", "Tovrin draws a first pass from what you say.", "Needs the AI"],
] as const;

function DrawWays(props: { way: DrawWay; setWay: (way: DrawWay) => void; busy: boolean }) {
  return (
    <div className="setup-ways" role="radiogroup" aria-label="Ways to start">
      {DRAW_WAYS.map(([id, title, text, mark]) => (
        <button
          key={id}
          type="button"
          role="radio"
          aria-checked={props.way === id}
          className="card setup-way"
          disabled={props.busy || id === "photo"}
          onClick={() => props.setWay(id)}
        >
          <strong>{title}</strong>
          {text ? <span>{text}</span> : null}
          <span className="tag">{mark}</span>
        </button>
      ))}
    </div>
  );
}

function LayoutPicker(props: { layouts: StartingLayout[]; busy: boolean; finish: Finish }) {
  return (
    <div className="layout-picker">
      <p>Pick the one closest to your home.</p>
      <div className="button-row">
        {props.layouts.map((l) => (
          <button
            key={l.style}
            type="button"
            className="card layout-card"
            data-layout={l.style}
            disabled={props.busy}
            onClick={() => void props.finish("house", { house: layout_for(l.style).plan, style: l.style })}
          >
            <LayoutPreview plan={l.plan} />
            <strong>{l.title}</strong>
            <span>{l.text}</span>
          </button>
        ))}
      </div>
    </div>
  );
}

function DrawInWords(props: { busy: boolean; finish: Finish }) {
  const engine = useEngine();
  return (
    <div>
      <p>
        {engine.live
          ? "The AI is on. The House page can draw this now."
          : engine.installed.length > 0
            ? "The AI is off. Turn it on in the Workshop, then come back to the House page. Or start from a layout now."
            : "No AI model is installed yet. Choose one in the Workshop, then come back to the House page. Or start from a layout now."}
      </p>
      <button type="button" className="button" disabled={props.busy} onClick={() => void props.finish("house")}>
        Open the House Page
      </button>
    </div>
  );
}

export function DrawStep(props: {
  way: DrawWay;
  setWay: (way: DrawWay) => void;
  layouts: StartingLayout[];
  busy: boolean;
  backButton: React.ReactNode;
  finish: Finish;
}) {
  const { way, busy, finish } = props;
  return (
    <>
      <h1 tabIndex={-1} data-autofocus="">
        Draw your home
      </h1>
      <DrawWays way={way} setWay={props.setWay} busy={busy} />
      {way === "layout" ? (
        <LayoutPicker layouts={props.layouts} busy={busy} finish={finish} />
      ) : way === "scan" ? (
        <ScanImport onUse={(house) => void finish("house", { house, style: house.style })} />
      ) : way === "words" ? (
        <DrawInWords busy={busy} finish={finish} />
      ) : null}
      <div className="button-row">
        {props.backButton}
        <button type="button" className="button" disabled={busy} onClick={() => void finish("house")}>
          Draw it later
        </button>
      </div>
    </>
  );
}

/** Back and Next under a step that asks before it goes on. */
function NextRow(props: { backButton: React.ReactNode; busy: boolean; next: () => void }) {
  return (
    <div className="button-row">
      {props.backButton}
      <button type="button" className="button primary" disabled={props.busy} onClick={props.next}>
        Next
      </button>
    </div>
  );
}

export function WhoStep(props: { form: WhoFormState; change: (form: WhoFormState) => void; busy: boolean; backButton: React.ReactNode; next: () => void }) {
  return (
    <>
      <h1 tabIndex={-1}>Who lives here?</h1>
      <WhoForm form={props.form} change={props.change} />
      <NextRow backButton={props.backButton} busy={props.busy} next={props.next} />
    </>
  );
}

function HelpAreas(props: { focus: string[]; setFocus: (change: (focus: string[]) => string[]) => void }) {
  return (
    <div className="setup-areas">
      {HELP_AREAS.map((a) => (
        <label key={a.id} className="card setup-area">
          <input
            type="checkbox"
            checked={props.focus.includes(a.id)}
            data-area={a.id}
            onChange={(e) => props.setFocus((f) => (e.target.checked ? [...f, a.id] : f.filter((x) => x !== a.id)))}
          />
          <span>
            <strong>{a.label}</strong>
            <span className="panel-hint">{a.hint}</span>
          </span>
        </label>
      ))}
    </div>
  );
}

function HelpSwitches(props: { tidy: boolean; setTidy: (on: boolean) => void; weekly: boolean; setWeekly: (on: boolean) => void }) {
  return (
    <>
      <label className="switch-row">
        <input type="checkbox" role="switch" checked={props.tidy} onChange={(e) => props.setTidy(e.target.checked)} />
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
        <input type="checkbox" role="switch" checked={props.weekly} onChange={(e) => props.setWeekly(e.target.checked)} />
        <span>
          <strong>Add weekly routines to match</strong>
          <span className="panel-hint">
            Depending on your picks, Tovrin adds a meal plan on Monday, a receipts tally on Friday and a garden
            check on Sunday. Change or delete them in Workshop &gt; Routines.
          </span>
        </span>
      </label>
    </>
  );
}

export function HelpStep(props: {
  form: WhoFormState;
  focus: string[];
  setFocus: (change: (focus: string[]) => string[]) => void;
  tidy: boolean;
  setTidy: (on: boolean) => void;
  weekly: boolean;
  setWeekly: (on: boolean) => void;
  busy: boolean;
  backButton: React.ReactNode;
  next: () => void;
}) {
  const { form, focus } = props;
  return (
    <>
      <h1 tabIndex={-1} data-autofocus="">
        What would you like help with?
      </h1>
      <p>Tovrin marks the folders to fill first and suggests questions.</p>
      <HelpAreas focus={focus} setFocus={props.setFocus} />
      <HelpSwitches tidy={props.tidy} setTidy={props.setTidy} weekly={props.weekly} setWeekly={props.setWeekly} />
      <details className="disclosure">
        <summary>See what gets saved</summary>
        <pre className="notes-preview">
          {householdNotes(form.name.trim() || "Me", form.others, focus, form.about, null, localDate(new Date()))}
        </pre>
      </details>
      <NextRow backButton={props.backButton} busy={props.busy} next={props.next} />
    </>
  );
}

function DragFilesCard(props: { firstParts: string[] }) {
  return (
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
            {props.firstParts.includes(f) ? <span className="tag">Fill first</span> : null}
          </li>
        ))}
      </ul>
      <button type="button" className="button" onClick={() => call("reveal_path", { path: "~/Tovrin" }).catch(() => undefined)}>
        Open Your Tovrin Folder
      </button>
    </div>
  );
}

function MoveInCard(props: { busy: boolean; finish: Finish }) {
  return (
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
        disabled={props.busy}
        onClick={() => void props.finish("folders", { landing: { page: "workshop", section: "movein" } })}
      >
        Show the Prompts
      </button>
    </div>
  );
}

export function BringStep(props: { focus: string[]; busy: boolean; backButton: React.ReactNode; finish: Finish }) {
  const { busy, finish } = props;
  const firstParts = [...new Set(foldersFor(props.focus).map((f) => f.split("/")[0]!))];
  return (
    <>
      <h1 tabIndex={-1} data-autofocus="">
        Bring your things in
      </h1>
      <p>
        {firstParts.length > 0
          ? `Start with ${joinAnd(firstParts)}, ${firstParts.length === 1 ? "the folder" : "the folders"} for what you picked. `
          : ""}
        You can fill any folder with the AI off.
      </p>
      <DragFilesCard firstParts={firstParts} />
      <MoveInCard busy={busy} finish={finish} />
      <div className="button-row">
        {props.backButton}
        <button type="button" className="button primary" disabled={busy} onClick={() => void finish("folders")}>
          {busy ? "Writing…" : "Open Your Folders"}
        </button>
      </div>
    </>
  );
}
