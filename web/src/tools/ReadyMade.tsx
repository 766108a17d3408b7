// The Tools page's ready-made tool servers: one note for those not in this
// version, a card for every other one with its badge, its fields and its
// buttons, and the last connection check.

import { useEffect, useRef, useState } from "react";
import { call, errorText } from "../lib/bridge";
import { busyButton, focusNext } from "../lib/focus";
import { ModelNote } from "./ModelNote";
import {
  cardRows,
  enableArgs,
  heldNote,
  presetBadge,
  presetOn,
  presetReady,
  requirementLine,
  type PresetCheck,
  type PresetRow,
} from "./rules";

type Busy = "check" | "on" | "off" | "forget" | null;

const ADDRESS_HELP =
  "The address is the one you open in the browser. The token comes from Home Assistant: your profile picture, Security, Long-lived access tokens, Create token. It is checked against your Home Assistant before anything is saved, then kept in this computer's password store.";

export interface ReadyMadeProps {
  /** A card's command answered a row: the page reloads its waiting entries and servers. */
  onChanged: () => void;
  /** Turn On succeeded: tools are switched on. */
  onTurnedOn: () => void;
}

export function ReadyMadeSection(props: ReadyMadeProps) {
  const [rows, setRows] = useState<PresetRow[] | null>(null);
  const [error, setError] = useState("");
  useEffect(() => {
    let live = true;
    call("preset_list").then(
      (list) => live && setRows(Array.isArray(list) ? list : []),
      (e: unknown) => live && setError(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, []);
  const replace = (row: PresetRow) => {
    setRows((list) => (list ?? []).map((r) => (r.id === row.id ? row : r)));
    props.onChanged();
  };
  const note = rows ? heldNote(rows) : null;
  return (
    <section className="section" aria-labelledby="tools-ready" data-ready-made="">
      <h2 className="section-title" id="tools-ready">
        Ready-made tools
      </h2>
      {rows === null && error === "" ? <p>Looking at what is on this computer…</p> : null}
      {error !== "" ? (
        <p className="error-line" role="alert">
          {error}
        </p>
      ) : null}
      {note !== null ? <p data-held-note="">{note}</p> : null}
      {rows
        ? cardRows(rows).map((row) => (
            <PresetCard key={row.id} row={row} onRow={replace} onTurnedOn={props.onTurnedOn} />
          ))
        : null}
    </section>
  );
}

function PresetCard(props: { row: PresetRow; onRow: (row: PresetRow) => void; onTurnedOn: () => void }) {
  const { row } = props;
  const [address, setAddress] = useState(row.url ?? "");
  const [token, setToken] = useState("");
  const [busy, setBusy] = useState<Busy>(null);
  const [error, setError] = useState("");
  const [check, setCheck] = useState<PresetCheck | null>(null);
  const on = presetOn(row);

  const card = useRef<HTMLDivElement | null>(null);
  const run = async (kind: Exclude<Busy, null>, action: () => Promise<PresetRow | PresetCheck>) => {
    const pressed = document.activeElement;
    const section = card.current?.closest("[data-ready-made]");
    setBusy(kind);
    setError("");
    if (kind !== "check") setCheck(null);
    try {
      const answer = await action();
      if (kind === "check") {
        setCheck(answer as PresetCheck);
      } else {
        props.onRow(answer as PresetRow);
        if (kind === "on") {
          setToken("");
          props.onTurnedOn();
        }
        if (kind === "forget") setAddress("");
      }
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(null);
    }
    // Turning on or off and removing change the card's buttons, or take the card away.
    if (kind === "check") return;
    focusNext(pressed, () => {
      const here = card.current;
      if (!here?.isConnected) return section?.querySelector<HTMLElement>("h2");
      return here.querySelector<HTMLElement>("input, button:not([disabled])") ?? here.querySelector<HTMLElement>("h3");
    });
  };
  const turnOff = () => void run("off", () => call("preset_disable", { id: row.id }));
  const remove = () => void run("forget", () => call("preset_forget", { id: row.id }));
  const removeButton = row.configured ? (
    <button type="button" className="button" {...busyButton(busy !== null, remove)}>
      {busy === "forget" ? "Removing…" : row.needs_token ? "Remove and Forget Token" : "Remove"}
    </button>
  ) : null;
  const cardError =
    error !== "" ? (
      <p className="error-line" role="alert">
        {error}
      </p>
    ) : null;

  const head = (
    <>
      <div className="preset-head">
        <h3 className="preset-title">{row.title}</h3>
        <span className="tag preset-badge" data-preset-badge="">
          {presetBadge(row)}
        </span>
      </div>
      <p>{row.summary}</p>
      <p>
        <strong>What it connects to.</strong> {row.reaches}
      </p>
      {row.caveat ? <p className="hint">{row.caveat}</p> : null}
      <ModelNote row={row} />
    </>
  );

  if (row.held !== null) {
    return (
      <div ref={card} className="card preset-card" data-preset={row.id}>
        {head}
        <p data-preset-held="">{row.held}</p>
        {row.configured ? (
          <div className="button-row">
            {on ? (
              <button type="button" className="button" {...busyButton(busy !== null, turnOff)}>
                {busy === "off" ? "Turning Off…" : "Turn Off"}
              </button>
            ) : null}
            {removeButton}
          </div>
        ) : null}
        {cardError}
      </div>
    );
  }

  const req = requirementLine(row.requirement);
  const ready = presetReady(row, address, token);
  return (
    <div ref={card} className="card preset-card" data-preset={row.id}>
      {head}
      {req ? (
        <p className={req.error ? "error-line" : "hint"} role={req.error ? "alert" : undefined}>
          {req.text}
        </p>
      ) : null}
      {row.needs_url && !on ? (
        <div className="preset-fields">
          <input
            className="field"
            type="url"
            value={address}
            placeholder="http://homeassistant.local:8123"
            aria-label={`${row.title} address`}
            onChange={(e) => setAddress(e.target.value)}
          />
          <input
            className="field"
            type="password"
            autoComplete="off"
            value={token}
            placeholder={row.has_token ? "Token kept in the password store; paste to replace" : "Long-lived access token"}
            aria-label={`${row.title} access token`}
            onChange={(e) => setToken(e.target.value)}
          />
          <p className="hint">{ADDRESS_HELP}</p>
        </div>
      ) : null}
      <div className="button-row">
        {on ? (
          <>
            <button type="button" className="button" {...busyButton(busy !== null, () => void run("check", () => call("preset_check", { id: row.id })))}>
              {busy === "check" ? "Checking…" : "Check Connection"}
            </button>
            <button type="button" className="button" {...busyButton(busy !== null, turnOff)}>
              {busy === "off" ? "Turning Off…" : "Turn Off"}
            </button>
          </>
        ) : (
          <button
            type="button"
            className="button primary"
            disabled={!ready}
            {...busyButton(busy !== null, () => void run("on", () => call("preset_enable", enableArgs(row, address, token))))}
          >
            {busy === "on" ? (row.needs_url ? "Connecting…" : "Turning On…") : "Turn On"}
          </button>
        )}
        {removeButton}
        {row.docs ? (
          <button type="button" className="button" onClick={() => void call("open_external", { url: row.docs ?? "" }).catch(() => undefined)}>
            About this tool
          </button>
        ) : null}
      </div>
      {row.url && row.configured ? <p className="mono">{row.url}</p> : null}
      {check ? (
        <div className="preset-check" data-preset-check="">
          <p>{check.summary}</p>
          {check.tools.length > 0 ? <p className="hint">{check.tools.join(", ")}</p> : null}
          {check.hint ? <p className="hint">{check.hint}</p> : null}
          {check.exposed ? (
            <details className="disclosure">
              <summary>What Home Assistant exposes to Assist</summary>
              <pre>{check.exposed}</pre>
            </details>
          ) : null}
        </div>
      ) : null}
      {cardError}
    </div>
  );
}
