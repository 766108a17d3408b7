// Workshop > Engine: how the AI runs and answers (switching models, the
// generation settings, the instructions for chats with no staff member) as
// a settings draft with its save row, and another computer's AI.

import { useEffect, useState, type ReactNode } from "react";
import { call, errorText } from "../lib/bridge";
import { PageHeader, SaveRow, useSettingsDraft } from "../lib/frame";
import { memoryGB } from "../lib/modelLabels";
import type { Settings } from "../lib/types";
import { useSettings } from "../settings/context";
import { useNavigation } from "../lib/context";
import { useEngine } from "./context";
import { EngineSlot } from "./slots";

const IDLE_CHOICES = [0, 5, 15, 30, 60, 120];
const SLOT_CHOICES = [1, 2, 3, 4, 6, 8];
const CONTEXT_CHOICES = [2048, 4096, 8192, 16384, 32768];
const grouped = (n: number) => n.toLocaleString();

function Slider(props: {
  label: string;
  min: number;
  max: number;
  step: number;
  value: number;
  digits: number;
  show?: (v: number) => string;
  onChange: (v: number) => void;
  hint?: string;
}) {
  const id = `slider-${props.label.replace(/\W+/g, "-").toLowerCase()}`;
  return (
    <div className="field-row">
      <label htmlFor={id}>{props.label}</label>
      <input
        id={id}
        type="range"
        min={props.min}
        max={props.max}
        step={props.step}
        value={props.value}
        onChange={(e) => props.onChange(Number(e.target.value))}
      />
      <output htmlFor={id}>{props.show ? props.show(props.value) : props.value.toFixed(props.digits)}</output>
      {props.hint ? <p className="hint">{props.hint}</p> : null}
    </div>
  );
}

function Choice(props: { label: string; value: number; choices: [number, string][]; onChange: (v: number) => void; children?: ReactNode }) {
  const id = `choice-${props.label.replace(/\W+/g, "-").toLowerCase()}`;
  return (
    <div className="field-row">
      <label htmlFor={id}>{props.label}</label>
      <select id={id} value={props.value} onChange={(e) => props.onChange(Number(e.target.value))}>
        {props.choices.map(([v, text]) => (
          <option key={v} value={v}>
            {text}
          </option>
        ))}
      </select>
      {props.children}
    </div>
  );
}

function RemoteForm() {
  const { settings } = useSettings();
  const engine = useEngine();
  const nav = useNavigation();
  const [address, setAddress] = useState(settings?.last_remote?.base_url ?? "");
  const [key, setKey] = useState(settings?.last_remote?.api_key ?? "");
  const [found, setFound] = useState<string[] | null>(null);
  const [model, setModel] = useState(settings?.last_remote?.model ?? "");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const connect = async () => {
    setBusy(true);
    setError("");
    try {
      if (!found || model === "") {
        const list = await call("remote_models", { baseUrl: address, apiKey: key === "" ? null : key });
        setFound(list);
        setModel((earlier) => (list.includes(earlier) ? earlier : (list[0] ?? "")));
      } else {
        const st = await call("engine_connect_remote", { baseUrl: address, apiKey: key === "" ? null : key, model });
        engine.setStatus(st);
        nav.setPage("chat");
      }
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };
  return (
    <section className="section" aria-labelledby="engine-remote" data-remote-form="">
      <h2 className="section-title" id="engine-remote">
        Another computer's AI
      </h2>
      <p>
        Use an AI that runs on another computer, such as Ollama, LM Studio, vLLM or another Tovrin. If you connect
        another computer's AI, your chats, and anything you ask the AI to do, such as filing or tidying memory, go to
        that computer. So do the routines you schedule, even when they run while you are away.
      </p>
      <form
        className="remote-form"
        onSubmit={(e) => {
          e.preventDefault();
          void connect();
        }}
      >
        <input
          className="field"
          placeholder="192.168.1.50:11434"
          aria-label="Address of the other computer"
          value={address}
          onChange={(e) => {
            setAddress(e.target.value);
            setFound(null);
          }}
        />
        <input
          className="field"
          type="password"
          placeholder="Access key (optional)"
          aria-label="Access key for the other computer (optional)"
          value={key}
          onChange={(e) => setKey(e.target.value)}
        />
        {found ? (
          <select aria-label="Model on the other computer" value={model} onChange={(e) => setModel(e.target.value)}>
            {found.map((m) => (
              <option key={m} value={m}>
                {m}
              </option>
            ))}
          </select>
        ) : null}
        <button type="submit" className="button" disabled={busy || address.trim() === ""}>
          {busy ? "Working…" : found && model !== "" ? "Connect" : "Find Models"}
        </button>
      </form>
      {error ? (
        <p className="form-error" role="alert">
          {error}
        </p>
      ) : null}
    </section>
  );
}

export function EnginePage() {
  const settingsCtx = useSettings();
  const engine = useEngine();
  const { draft, setDraft, note, save, dirty } = useSettingsDraft(settingsCtx);
  const [autoLength, setAutoLength] = useState<number | null>(null);
  const best = engine.bestDownloaded;
  useEffect(() => {
    let live = true;
    call("auto_context_length", { modelFile: best ?? null })
      .then((n) => live && setAutoLength(typeof n === "number" ? n : null))
      .catch(() => live && setAutoLength(null));
    return () => {
      live = false;
    };
  }, [best]);
  const change = (patch: Partial<Settings>) => setDraft((d) => (d ? { ...d, ...patch } : d));
  const a = autoLength;
  const noSeer = !engine.installed.some((m) => m.vision);
  const switching = [
    "When you attach a picture, Tovrin switches to a model that can see, then back for your next text message. Each switch takes a few seconds.",
    ...(noSeer ? ["You do not have a model that can see yet. Tovrin offers one to download when you need it."] : []),
    ...(engine.autoOn
      ? ["With Auto on, this always happens. To decide yourself, choose a model on the Models page. That turns Auto off."]
      : []),
  ].join(" ");
  return (
    <div className="page-body engine-page">
      <PageHeader title="Engine" sub="How the AI runs and answers on this computer." />
      <p className="page-note">Settings marked Auto fit this computer. Every setting here is optional.</p>
      <EngineSlot name="memory" />
      {draft ? (
        <>
          <section className="section" aria-labelledby="engine-switching">
            <h2 className="section-title" id="engine-switching">
              Switching
            </h2>
            <label className="toggle-row">
              <input
                type="checkbox"
                checked={draft.auto_switch || engine.autoOn}
                disabled={engine.autoOn}
                onChange={(e) => change({ auto_switch: e.target.checked })}
              />
              Switch models automatically
            </label>
            <p className="hint">{switching}</p>
          </section>
          <section className="section" aria-labelledby="engine-generation">
            <h2 className="section-title" id="engine-generation">
              Generation
            </h2>
            <Slider
              label="Temperature"
              min={0}
              max={1.5}
              step={0.1}
              digits={1}
              value={draft.temperature}
              onChange={(v) => change({ temperature: v })}
              hint="Lower is more precise, higher is more creative. 0.7 is a good default."
            />
            <Choice
              label="Free up memory when idle"
              value={draft.idle_unload_minutes}
              choices={IDLE_CHOICES.map((n) => [n, n === 0 ? "Never, keep it loaded" : `After ${n} minutes`])}
              onChange={(v) => change({ idle_unload_minutes: v })}
            >
              <p className="hint">
                After this long without a chat, Tovrin turns the AI off to free memory. Your next chat message turns it
                back on, so that answer takes longer.
              </p>
            </Choice>
            <Choice
              label="Answers at the same time"
              value={draft.parallel_slots}
              choices={SLOT_CHOICES.map((n) => [n, n === 1 ? "1 (recommended)" : String(n)])}
              onChange={(v) => change({ parallel_slots: v })}
            >
              <p className="hint">
                How many questions the AI answers at once. This uses no extra memory, because the context length below
                is shared between them, and it does not save time: on an Apple M4 chip, six documents took 4.6 seconds
                one at a time and 7.2 seconds four at a time. Leave this at 1 unless you are testing.
              </p>
              {draft.parallel_slots > 1 && a !== null ? (
                <p className="warning" data-slots-warning="">
                  {(() => {
                    const l = draft.context_length === 0 ? a : draft.context_length;
                    return `Each answer gets about ${grouped(Math.floor(l / draft.parallel_slots))} tokens of room instead of ${grouped(l)}, and arrives later.`;
                  })()}
                </p>
              ) : null}
            </Choice>
            <Choice
              label="Context length"
              value={draft.context_length}
              choices={[
                [0, a !== null ? `Auto (${grouped(a)} tokens on this computer)` : "Auto"],
                ...CONTEXT_CHOICES.map(
                  (n): [number, string] => [n, `${grouped(n)} tokens${a !== null && n > a ? " (more than fits this computer)" : ""}`],
                ),
              ]}
              onChange={(v) => change({ context_length: v })}
            >
              <p className="hint">
                How much of the chat and its attachments the AI can keep in mind at once, counted in tokens (small pieces
                of words). Auto picks the largest size that fits this computer's memory for the model you load.
              </p>
              {a !== null && draft.context_length > a ? (
                <p className="warning" data-context-warning="">
                  {`${grouped(draft.context_length)} tokens needs about ${memoryGB(draft.context_length * 160_000)} of memory on top of the model. This computer fits ${grouped(a)}. Above that, this computer may slow down. Auto picks a size that fits.`}
                </p>
              ) : null}
              {draft.context_length !== 0 && draft.context_length < 4096 ? (
                <p className="warning">
                  {`${grouped(draft.context_length)} tokens is too small for a picture, which takes 256 tokens on its own. Auto avoids this.`}
                </p>
              ) : null}
            </Choice>
            <details className="advanced">
              <summary>Advanced sampling</summary>
              <Slider label="Top-p" min={0.1} max={1} step={0.05} digits={2} value={draft.top_p} onChange={(v) => change({ top_p: v })} />
              <Slider label="Top-k" min={0} max={100} step={1} digits={0} value={draft.top_k} onChange={(v) => change({ top_k: v })} />
              <Slider label="Min-p" min={0} max={0.5} step={0.01} digits={2} value={draft.min_p} onChange={(v) => change({ min_p: v })} />
              <Slider
                label="Repeat penalty"
                min={1}
                max={1.5}
                step={0.01}
                digits={2}
                value={draft.repeat_penalty}
                onChange={(v) => change({ repeat_penalty: v })}
              />
              <Slider
                label="Max reply tokens"
                min={0}
                max={8192}
                step={256}
                digits={0}
                value={draft.max_tokens}
                show={(v) => (v === 0 ? "no limit" : String(v))}
                onChange={(v) => change({ max_tokens: v })}
              />
            </details>
            <div className="field-row">
              <label htmlFor="engine-system-prompt">Instructions for chats with no staff member</label>
              <textarea
                id="engine-system-prompt"
                rows={3}
                placeholder="Optional. For example: Keep answers short. Use Canadian English."
                value={draft.system_prompt}
                onChange={(e) => change({ system_prompt: e.target.value })}
              />
            </div>
          </section>
          <SaveRow note={note} dirty={dirty} onSave={() => void save()} />
        </>
      ) : null}
      <RemoteForm />
    </div>
  );
}
