// The two support mails: each hands a mailto: draft to the household's mail
// program through open_external; nothing is sent by Tovrin itself.
import { useState } from "react";
import { createRoot, type Root } from "react-dom/client";
import { call, ERROR_CONTEXTS } from "../lib/bridge";
import { notify } from "../lib/notices";
import { Dialog } from "../lib/dialogs";
import {
  BUG_SUBJECT,
  bugReportBody,
  FEATURE_SUBJECT,
  mailtoUrl,
  SUPPORT_MAILBOX,
  suggestionBody,
  suggestionSetupLines,
  type SetupFacts,
} from "./logic";

/** The facts the setup lines name; whatever cannot be read stays empty. */
export async function setupFacts(): Promise<SetupFacts> {
  const soft = <T,>(p: Promise<T>) => p.catch(() => null);
  const [info, hardware, status, installed, settings] = await Promise.all([
    soft(call("app_info")),
    soft(call("hardware_info")),
    soft(call("engine_status")),
    soft(call("installed_models")),
    soft(call("get_settings")),
  ]);
  return { info, hardware, status, installed: (installed ?? []).map((m) => m.file), settings };
}

// Where no mail program takes the draft, the notice names the address to
// write to and copies it, instead of showing the draft's long link.
async function openDraft(subject: string, body: string): Promise<boolean> {
  try {
    await call("open_external", { url: mailtoUrl(subject, body) });
    return true;
  } catch {
    notify(`${ERROR_CONTEXTS.mail}. You can write to ${SUPPORT_MAILBOX} instead.`, {
      kind: "error",
      action: { label: "Copy Address", run: () => navigator.clipboard.writeText(SUPPORT_MAILBOX) },
    });
    return false;
  }
}

export async function openBugReportDraft(): Promise<void> {
  await openDraft(BUG_SUBJECT, bugReportBody(await setupFacts()));
}

export function SuggestDialog(props: { facts: SetupFacts; onClose: () => void }) {
  const [text, setText] = useState("");
  const [include, setInclude] = useState(false);
  const setup = suggestionSetupLines(props.facts);
  const send = async () => {
    if (await openDraft(FEATURE_SUBJECT, suggestionBody(text, include ? setup : null))) props.onClose();
  };
  return (
    <Dialog
      title="Suggest a feature"
      description="Tovrin opens an email draft. You read it and send it yourself. Your setup is added only if you tick the box below."
      onClose={props.onClose}
    >
      <textarea
        className="text-input"
        rows={5}
        placeholder="What would make Tovrin more useful in your home?"
        value={text}
        onChange={(e) => setText(e.target.value)}
        data-suggestion-text=""
      />
      <label className="toggle-row">
        <input type="checkbox" checked={include} onChange={(e) => setInclude(e.target.checked)} data-include-setup="" />
        Include my setup
      </label>
      <p className="section-note">Added to the email: {setup.join(" · ")}</p>
      <div className="dialog-buttons">
        <button type="button" className="button" onClick={props.onClose}>
          Cancel
        </button>
        <button type="button" className="button primary" disabled={text.trim() === ""} onClick={() => void send()}>
          Open Draft
        </button>
      </div>
    </Dialog>
  );
}

let host: { root: Root; node: HTMLElement } | null = null;

export async function openSuggestion(): Promise<void> {
  const facts = await setupFacts();
  if (!host) {
    const node = document.createElement("div");
    document.body.appendChild(node);
    host = { root: createRoot(node), node };
  }
  const close = () => host?.root.render(null);
  host.root.render(<SuggestDialog facts={facts} onClose={close} />);
}
