// The three answer buttons and the answer action, shared by the start-up
// questions and the reports panel.

import { useCallback, useState } from "react";
import { call, errorText } from "../lib/bridge";
import { notify } from "../lib/notices";
import type { BetaChoice } from "./logic";
import { ANSWERS } from "./reports";

export function useAnswer(done: () => void) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const answer = useCallback(
    async (choice: BetaChoice) => {
      setBusy(true);
      setError(null);
      try {
        const given = await call("beta_answer", { choice });
        // An answer that could not be saved holds for this session.
        if (given.not_saved) notify(given.not_saved, { kind: "error" });
        done();
      } catch (e) {
        setError(errorText(e));
      } finally {
        setBusy(false);
      }
    },
    [done],
  );
  return { busy, error, answer };
}

export function AnswerButtons(props: {
  busy: boolean;
  onAnswer: (choice: BetaChoice) => void;
  /** Given: each button shows whether it is the current answer. */
  current?: BetaChoice | null;
  /** Marks the current answer with a check. */
  checks?: boolean;
  buttonRef?: (choice: BetaChoice, el: HTMLButtonElement | null) => void;
}) {
  return (
    <div className="button-row beta-answers" role="group" aria-label="Your answer">
      {ANSWERS.map(({ choice, label }) => {
        const pressed = props.current === undefined ? undefined : props.current === choice;
        return (
          <button
            key={choice}
            ref={(el) => props.buttonRef?.(choice, el)}
            type="button"
            className={choice === "send" ? "button primary" : "button"}
            aria-pressed={pressed}
            disabled={props.busy}
            data-answer={choice}
            onClick={() => props.onAnswer(choice)}
          >
            {props.checks && pressed ? "✓ " : ""}
            {label}
          </button>
        );
      })}
    </div>
  );
}
