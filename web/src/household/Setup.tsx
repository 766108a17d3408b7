// "Set Up Tovrin": the first-run flow shown while no setup profile exists.
// It asks for a look, where to start, who lives here and what to help with,
// then writes the household's starting files and the profile.

import { useEffect, useReducer, useRef, useState } from "react";
import { PlaceHistory } from "../lib/history";
import { setOverlayHistory } from "../lib/overlayHistory";
import { useModalFocus } from "../lib/dialogs";
import { useEngine } from "../engine/context";
import "./commands";
import { useHousehold } from "./context";
import { starting_layouts } from "../house/plan/layouts";
import type { WhoFormState } from "./setupText";
import { initialWhoForm } from "./WhoForm";
import { useSetupFinish, type Start } from "./setupFinish";
import { BackButton, BringStep, ChooseStep, DrawStep, HelpStep, PathChoices, StepRail, WelcomeStep, WhoStep, startChoices, type DrawWay } from "./SetupSteps";

type State = "welcome" | "choose" | "draw" | "who" | "help" | "bring";

const BACK: Partial<Record<State, State>> = { choose: "welcome", help: "who", bring: "help", draw: "choose", who: "choose" };

/** The path a state belongs to and how far along it is. */
function pathOf(state: State): { path: "house" | "folders"; at: number } | null {
  if (state === "draw") return { path: "house", at: 0 };
  if (state === "who") return { path: "folders", at: 0 };
  if (state === "help") return { path: "folders", at: 1 };
  if (state === "bring") return { path: "folders", at: 2 };
  return null;
}

// Each state entered is visited; the title bar's arrows and the menu's
// back and forward move through them without recording, never while finishing.
function useStepHistory(state: State, setState: (state: State) => void, busy: boolean) {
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
}

// The form fills from the member once the facts arrive, until the household types.
function useWhoFormState(): [WhoFormState, (form: WhoFormState) => void] {
  const household = useHousehold();
  const [form, setForm] = useState<WhoFormState>(() => initialWhoForm(household.member, household.appInfo));
  const typed = useRef(false);
  useEffect(() => {
    if (!typed.current) setForm(initialWhoForm(household.member, household.appInfo));
  }, [household.member, household.appInfo]);
  const change = (f: WhoFormState) => {
    typed.current = true;
    setForm(f);
  };
  return [form, change];
}

export function Setup() {
  const engine = useEngine();
  const [state, setState] = useState<State>("welcome");
  const [focus, setFocus] = useState<string[]>([]);
  const [tidy, setTidy] = useState(true);
  const [weekly, setWeekly] = useState(true);
  const [foldersChosen, setFoldersChosen] = useState(false);
  const [way, setWay] = useState<DrawWay>("layout");
  const [layouts] = useState(starting_layouts);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const ref = useRef<HTMLDivElement | null>(null);
  useModalFocus(ref, { inert: false, focusKey: state });
  useStepHistory(state, setState, busy);
  const [form, changeForm] = useWhoFormState();
  const { skip, finish } = useSetupFinish({ form, focus, tidy, weekly, foldersChosen }, setBusy, setError);

  const choices = startChoices(engine);
  const choose = (id: Start) => {
    if (id === "workshop") void finish("workshop");
    else if (id === "house") setState("draw");
    else {
      setFoldersChosen(true);
      setState("who");
    }
  };
  const backButton = <BackButton busy={busy} back={() => setState(BACK[state]!)} />;

  const step = () => {
    switch (state) {
      case "welcome":
        return <WelcomeStep busy={busy} skip={() => void skip()} setUp={() => setState("choose")} />;
      case "choose":
        return <ChooseStep choices={choices} busy={busy} choose={choose} backButton={backButton} finish={finish} />;
      case "draw":
        return <DrawStep way={way} setWay={setWay} layouts={layouts} busy={busy} backButton={backButton} finish={finish} />;
      case "who":
        return <WhoStep form={form} change={changeForm} busy={busy} backButton={backButton} next={() => setState("help")} />;
      case "help":
        return (
          <HelpStep
            {...{ form, focus, setFocus, tidy, setTidy, weekly, setWeekly, busy, backButton }}
            next={() => setState("bring")}
          />
        );
      case "bring":
        return <BringStep focus={focus} busy={busy} backButton={backButton} finish={finish} />;
    }
  };
  const path = pathOf(state);

  return (
    <div ref={ref} className={`setup-overlay${state === "welcome" ? " welcome" : ""}`} role="dialog" aria-modal="true" aria-label="Set Up Tovrin" data-setup={state}>
      <div className="setup-content">
        {path ? (
          <>
            <PathChoices choices={choices} path={path.path} busy={busy} choose={choose} />
            <StepRail path={path.path} at={path.at} />
            {step()}
          </>
        ) : (
          step()
        )}
        {error ? (
          <p className="error-line" role="alert">
            {error}
          </p>
        ) : null}
      </div>
    </div>
  );
}
