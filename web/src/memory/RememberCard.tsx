// The Remember card under a chat reply that carries a proposal id: the
// proposal with Skip It and Remember It until it is decided (here or on
// Household > Memory), then only the result.

import { useEffect, useState } from "react";
import { call, errorText } from "../lib/bridge";
import { notify } from "../lib/notices";
import { useMemory } from "./context";
import { keptNotice, keptWhere, replaceFor, type Proposal } from "./logic";
import { ProposalBody, rememberLabel } from "./parts";
import "./commands";
import "./memory.css";

export function RememberCard(props: { id: string }) {
  const { outcomes, setOutcome, loadWaiting } = useMemory();
  const outcome = outcomes.get(props.id) ?? null;
  const [proposal, setProposal] = useState<Proposal | null>(null);
  const [ticked, setTicked] = useState(false);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let live = true;
    call("memory_pending")
      .then((list) => live && setProposal(list.find((p) => p.id === props.id) ?? null))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [props.id, outcome]);

  if (outcome) {
    return (
      <div className="remember-card done" data-remember-card={props.id}>
        {outcome.kind === "kept" ? (
          <p role="status">
            <span aria-hidden="true">✓ </span>
            {keptNotice(outcome.where, outcome.logged)}
          </p>
        ) : (
          <p role="status">
            Skipped that line.{" "}
            <button
              type="button"
              className="link-button inline"
              onClick={async () => {
                try {
                  await call("memory_propose", { proposal: outcome.proposal });
                  setOutcome(props.id, null);
                  void loadWaiting();
                } catch (err) {
                  notify(errorText(err, "Not put back"), { kind: "error" });
                }
              }}
            >
              Undo
            </button>
          </p>
        )}
      </div>
    );
  }
  if (!proposal) return null;
  const p = proposal;
  const approve = async () => {
    setBusy(true);
    try {
      const a = await call("memory_approve", { id: p.id, replace: replaceFor(p, ticked) });
      setOutcome(p.id, { kind: "kept", where: keptWhere(a.wrote_to), logged: a.logged.length });
      void loadWaiting();
    } catch (err) {
      notify(errorText(err, "Remembering did not finish"), { kind: "error" });
    } finally {
      setBusy(false);
    }
  };
  const skip = async () => {
    setBusy(true);
    try {
      await call("memory_reject", { id: p.id });
      setOutcome(p.id, { kind: "skipped", proposal: p });
      void loadWaiting();
    } catch (err) {
      notify(errorText(err, "Not skipped"), { kind: "error" });
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="remember-card" data-remember-card={p.id}>
      <ProposalBody proposal={p} ticked={ticked} setTicked={setTicked} />
      <div className="button-row">
        <button type="button" className="button small" disabled={busy} onClick={() => void skip()}>
          Skip It
        </button>
        <button type="button" className="button small primary" disabled={busy} onClick={() => void approve()}>
          {rememberLabel(p)}
        </button>
      </div>
    </div>
  );
}
