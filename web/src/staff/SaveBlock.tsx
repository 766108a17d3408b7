// The header of a code block in a staff member's reply: its label, the save
// button for a recipe or pantry block, and Copy code.

import { useState } from "react";
import { call, showError } from "../lib/bridge";
import { notify } from "../lib/notices";
import { codeHeaderText, saveTarget, savedNotice, type Member } from "./logic";

export function CodeBlockHeader(props: {
  language: string | null | undefined;
  text: string;
  member: Member | null | undefined;
  copy: (text: string) => void;
  /** The copy button reads "Copied" for a moment after a copy. */
  copied?: boolean;
}) {
  const target = saveTarget(props.language, props.member);
  const [state, setState] = useState<"idle" | "saving" | "saved">("idle");
  const save = async () => {
    if (!target || !props.member) return;
    setState("saving");
    try {
      const path = await call("save_agent_file", { id: props.member.id, kind: target.kind, text: props.text });
      setState("saved");
      notify(savedNotice(String(path)));
    } catch (err) {
      showError(err, "Not saved");
      setState("idle");
    }
  };
  return (
    <div className="code-head code-header">
      <span className="code-label">{codeHeaderText(target, props.language)}</span>
      {target && props.member ? (
        <button type="button" className="button small" disabled={state !== "idle"} onClick={() => void save()}>
          {state === "saved" ? "Saved" : target.label}
        </button>
      ) : null}
      <button type="button" className="button small" onClick={() => props.copy(props.text)}>
        {props.copied ? "Copied" : "Copy code"}
      </button>
    </div>
  );
}
