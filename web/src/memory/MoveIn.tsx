// Move in from another assistant: four prompts to copy into the other app,
// and the reply pasted back, saved as a plain file in the memory folder.

import { useEffect, useRef, useState } from "react";
import { call, errorText } from "../lib/bridge";
import { PageHeader } from "../lib/frame";
import { notify } from "../lib/notices";
import { useShell } from "../lib/context";
import { moveInFileName, moveInText, utcDay } from "./logic";
import { MOVE_IN_PROMPTS, MOVE_IN_SOURCES, type MoveInPrompt } from "./prompts";
import "./commands";
import "./memory.css";

const COPIED_MS = 1800;

function PromptCard(props: { prompt: MoveInPrompt }) {
  const { copyText } = useShell();
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  return (
    <li className="card movein-prompt" data-movein-prompt={props.prompt.title}>
      <div>
        <h3>{props.prompt.title}</h3>
        <p className="section-note">{props.prompt.description}</p>
      </div>
      <button
        type="button"
        className="button small"
        onClick={async () => {
          if (!(await copyText(props.prompt.text))) return;
          setCopied(true);
          if (timer.current) clearTimeout(timer.current);
          timer.current = setTimeout(() => setCopied(false), COPIED_MS);
        }}
      >
        {copied ? "Copied" : "Copy Prompt"}
      </button>
    </li>
  );
}

export function MoveInPage() {
  const [source, setSource] = useState(MOVE_IN_SOURCES[0]!);
  const [reply, setReply] = useState("");
  const [saving, setSaving] = useState(false);

  const save = async () => {
    setSaving(true);
    try {
      const day = utcDay();
      const entries = await call("tovrin_list", { rel: "Memory", depth: 1 }).catch(() => []);
      const taken = (Array.isArray(entries) ? entries : []).filter((e) => e.path === `Memory/${e.name}`).map((e) => e.name);
      const file = moveInFileName(source, day, taken);
      const info = await call("app_info").catch(() => null);
      const path = await call("tovrin_write_text", { rel: `Memory/${file}`, text: moveInText(source, day, info?.user_name, reply) });
      setReply("");
      notify(`Saved to ${path}. Ask Tovrin about something in it to see it used.`);
    } catch (err) {
      notify(errorText(err), { kind: "error" });
    } finally {
      setSaving(false);
    }
  };

  return (
    <div className="page-body movein-page">
      <PageHeader title="Move in from another assistant" sub="Bring over what another assistant already knows about you." />
      <p className="movein-intro">
        If you have used an assistant like ChatGPT or Claude, it already knows you. Copy a prompt below, paste it into the other app, then
        paste its reply back here. Tovrin saves it as a plain file in the Memory folder inside your Tovrin folder. Tovrin looks it up when a
        question is about it. You carry the text across yourself.
      </p>
      <section className="section" aria-labelledby="movein-copy">
        <h2 id="movein-copy" className="section-title">
          1. Copy a prompt
        </h2>
        <ul className="movein-prompts">
          {MOVE_IN_PROMPTS.map((p) => (
            <PromptCard key={p.title} prompt={p} />
          ))}
        </ul>
        <p className="section-note">
          Run them one at a time. The prompts ask the other assistant to leave out passwords, keys and account numbers; read its reply once
          before you save it anyway.
        </p>
      </section>
      <section className="section" aria-labelledby="movein-paste">
        <h2 id="movein-paste" className="section-title">
          2. Paste the reply
        </h2>
        <label className="field-label" htmlFor="movein-from">
          From
        </label>
        <select id="movein-from" className="field movein-from" value={source} onChange={(e) => setSource(e.target.value)}>
          {MOVE_IN_SOURCES.map((s) => (
            <option key={s} value={s}>
              {s}
            </option>
          ))}
        </select>
        <textarea
          className="field movein-reply"
          aria-label="The other assistant's reply"
          rows={10}
          placeholder="Paste what the other assistant wrote back. Markdown is fine."
          value={reply}
          onChange={(e) => setReply(e.target.value)}
        />
        <div className="button-row">
          <button
            type="button"
            className="button"
            onClick={() => void call("reveal_path", { path: "~/Tovrin/Memory" }).catch((err) => notify(errorText(err), { kind: "error" }))}
          >
            Open the Memory Folder
          </button>
          <button type="button" className="button primary" disabled={reply.trim() === "" || saving} onClick={() => void save()}>
            {saving ? "Saving…" : "Save into Memory"}
          </button>
        </div>
      </section>
    </div>
  );
}
