// The Home Assistant model note on a ready-made card: the model line with
// its info panel, and the memory or model gate with its one action.

import { useId, useState } from "react";
import { useEngine } from "../engine/context";
import { MEMORY_GATE_TEXT, modelNote, type PresetRow } from "./rules";

const WHY_LEAD = "Bigger models make fewer mistakes with your home.";
const WHY_HARD =
  "Controlling devices is hard for an AI. It has to choose the right device, the right setting and the right number, and not make anything up. The biggest jump in reliability is from a small model (4B) to a medium one (8B). Past that, size alone is no promise: in the same tests some bigger models did no better, and they use more memory.";
const WHY_TESTS =
  "Published community tests of Home Assistant, on typical smart homes, show roughly: Qwen 3 Small (4B, about 4 billion parameters) gets about 7 in 10 of the hard requests right, Qwen 3 Medium (8B) about 8 in 10, and the best open models close to 9 in 10. Those tests were run on a different setup from Tovrin's, which adds its own checks.";
const WHY_SOURCE = "Source: the Home Assistant community's published test set of Assist requests, as read in November 2025.";
const WHY_CHECKS =
  'No model gets everything right. So Tovrin checks what the AI wants to do, asks before it changes anything in your home, and tells you plainly what happened. "Tested" beside a model means we ran our own Home Assistant checks on it.';

export function ModelNote(props: { row: PresetRow }) {
  const engine = useEngine();
  const [open, setOpen] = useState(false);
  const panel = useId();
  const note = modelNote({
    row: props.row,
    status: engine.status,
    memoryBytes: engine.hardware?.total_ram_bytes,
    catalog: engine.catalog,
    installed: engine.installed,
    progress: engine.progress,
    titleFor: engine.titleFor,
  });
  if (!note) return null;
  const { action } = note;
  return (
    <div className="model-note" data-model-note="">
      <p className="model-line" data-model-line="">
        {note.line}{" "}
        <button
          type="button"
          className="info-button"
          aria-label="Why the model matters"
          aria-expanded={open}
          aria-controls={panel}
          onClick={() => setOpen((o) => !o)}
        >
          i
        </button>
      </p>
      {open ? (
        <div className="model-why" id={panel} data-model-why="">
          <p>
            <strong>{WHY_LEAD}</strong>
          </p>
          <p>{WHY_HARD}</p>
          <p>{WHY_TESTS}</p>
          <p className="hint">{WHY_SOURCE}</p>
          <p>{WHY_CHECKS}</p>
        </div>
      ) : null}
      {note.gate === "memory" ? <p data-model-gate="memory">{MEMORY_GATE_TEXT}</p> : null}
      {note.gate === "model" ? (
        <div data-model-gate="model">
          <p>
            <strong>Home Assistant needs a bigger model.</strong>{" "}
            {note.runningTitle !== null ? `The model you are using now (${note.runningTitle}) is good for everyday chat. ` : ""}
            Controlling your home is harder: it has to pick the right device, the right setting and the right number,
            every time. Smaller models make too many mistakes at that. {note.recommended} is the smallest we recommend. It
            is about 5 GB.
          </p>
          <div className="button-row">
            {action.kind === "use" ? (
              <button type="button" className="button" onClick={() => void engine.chooseModel(action.file)}>
                {action.label}
              </button>
            ) : action.kind === "downloading" ? (
              <span role="status">{action.label}</span>
            ) : (
              <button
                type="button"
                className="button"
                disabled={action.disabled}
                onClick={() => void engine.downloadCatalog(action.id)}
              >
                {action.label}
              </button>
            )}
            <span className="hint">AI can make mistakes</span>
          </div>
          <p className="hint" data-model-fine="">
            {note.finePrint}
          </p>
        </div>
      ) : null}
    </div>
  );
}
