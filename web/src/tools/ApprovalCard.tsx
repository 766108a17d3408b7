// The cards that ask the household before a tool call runs, one per
// waiting request in arrival order; a press answers through
// resolve_tool_call, and the card goes when the call's "tool-result" comes.

import { useState } from "react";
import "./commands";
import { call, showError } from "../lib/bridge";
import { argumentText, cardButtons, cardExplanation, foldedLines } from "./card";
import type { ToolRequest } from "./logic";

export function ApprovalCard(props: { request: ToolRequest }) {
  const { request } = props;
  const [open, setOpen] = useState(false);
  const [sent, setSent] = useState(false);
  const block = argumentText(request.arguments);
  const folds = foldedLines(request.choices, block);
  const buttons = cardButtons(request.choices);
  const answer = (choice: string) => {
    setSent(true);
    call("resolve_tool_call", { id: request.id, choice }).catch((err: unknown) => {
      setSent(false);
      showError(err);
    });
  };
  return (
    <div className="tool-card" data-tool-card={request.id} role="group" aria-label={`Tovrin wants to run ${request.server}/${request.tool}`}>
      {request.action ? <p className="tool-card-action">{request.action}</p> : null}
      <p className="tool-card-line">
        Tovrin wants to run{" "}
        <strong>
          {request.server}/{request.tool}
        </strong>{" "}
        with:
      </p>
      <pre className={folds !== null && !open ? "tool-card-args folded" : "tool-card-args"} data-tool-args="">
        {block}
      </pre>
      {folds !== null ? (
        <button type="button" className="link-button" data-tool-fold="" aria-expanded={open} onClick={() => setOpen(!open)}>
          {open ? "Show fewer lines" : `Show all ${folds} lines`}
        </button>
      ) : null}
      <p className="tool-card-why">{cardExplanation(request.choices, request.reads)}</p>
      <div className={buttons.length > 2 ? "button-row tool-card-buttons wide" : "button-row tool-card-buttons"}>
        {buttons.map((b, i) => (
          <button
            key={b.choice}
            type="button"
            className={i === 0 ? "button primary" : "button"}
            data-tool-choice={b.choice}
            disabled={sent}
            onClick={() => answer(b.choice)}
          >
            {b.label}
          </button>
        ))}
      </div>
    </div>
  );
}

export function ApprovalCards(props: { requests: ToolRequest[] }) {
  if (props.requests.length === 0) return null;
  return (
    <div className="tool-cards" data-tool-cards="">
      {props.requests.map((r) => (
        <ApprovalCard key={r.id} request={r} />
      ))}
    </div>
  );
}
