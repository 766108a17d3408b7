// The Household panel: one card per staff member with what it is doing, the
// system widgets other parts register, and the view that chooses among them.

import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { Badge } from "../lib/frame";
import { portraitFor } from "../lib/portraits";
import type { StaffMember } from "../lib/types";
import { useShell } from "../lib/context";
import { useHousehold } from "./context";
import {
  STAFF_VIEW_ID,
  cardState,
  staffShown,
  usePanelWidgets,
  type CardState,
  type PanelChoices,
  type PanelMode,
} from "./panel";
import { STATE_WORDS, statusLine, waitingExplanation } from "./panelRules";
import { panelShows, usePanelChoices, widgetOrder } from "./panelChoices";
import { useLiveRecords } from "./runs";
import { KEYS } from "../lib/keys";
import { listKeyTarget } from "../lib/listKeys";

const MODE_CHOICES: { mode: PanelMode; label: string; hint: string }[] = [
  { mode: "none", label: "Nothing", hint: "The panel stays empty." },
  { mode: "staff", label: "Staff only", hint: "One card for each staff member." },
  { mode: "system", label: "System only", hint: "Only the system widgets." },
  { mode: "both", label: "Staff and System", hint: "Staff and the system widgets together." },
];

function Customize(props: { choices: PanelChoices; setChoices: (c: PanelChoices) => void; done: () => void }) {
  const widgets = usePanelWidgets();
  const { announce } = useShell();
  const { choices, setChoices } = props;
  const titles = new Map<string, string>([[STAFF_VIEW_ID, "Staff"], ...widgets.map((w) => [w.id, w.title] as [string, string])]);
  const order = widgetOrder(choices.order, [STAFF_VIEW_ID, ...widgets.map((w) => w.id)]);
  const list = useRef<HTMLUListElement | null>(null);
  const doneRef = useRef<HTMLButtonElement | null>(null);
  useEffect(() => doneRef.current?.focus(), []);
  const move = (id: string, by: -1 | 1) => {
    const at = order.indexOf(id);
    const to = at + by;
    if (to < 0 || to >= order.length) {
      setChoices({ ...choices, order });
      return;
    }
    const next = [...order];
    next[at] = next[to]!;
    next[to] = id;
    setChoices({ ...choices, order: next });
    const title = titles.get(id) ?? id;
    announce(`${title} moved ${by < 0 ? "up" : "down"}, ${to + 1} of ${next.length}`);
    const atEnd = to === 0 || to === next.length - 1;
    requestAnimationFrame(() => {
      const row = list.current?.querySelector(`[data-widget-row="${CSS.escape(id)}"]`);
      const same = by < 0 ? "up" : "down";
      const other = by < 0 ? "down" : "up";
      row?.querySelector<HTMLButtonElement>(`[data-move="${atEnd ? other : same}"]`)?.focus();
    });
  };
  const noSystem = widgets.length === 0;
  return (
    <div className="panel-customize">
      <fieldset className="panel-modes">
        <legend>Show in the panel</legend>
        {MODE_CHOICES.map((m) => (
          <label key={m.mode} className="panel-mode">
            <input
              type="radio"
              name="panel-mode"
              checked={choices.mode === m.mode}
              onChange={() => setChoices({ ...choices, mode: m.mode })}
            />
            <span>
              <strong>{m.label}</strong>
              <span className="panel-hint">
                {noSystem && (m.mode === "system" || m.mode === "both")
                  ? "There are no system widgets yet, so this shows Staff."
                  : m.hint}
              </span>
            </span>
          </label>
        ))}
      </fieldset>
      <p className="panel-hint">Untick to hide. Move Up and Move Down change the order.</p>
      <ul className="panel-widgets" aria-label="Widgets" ref={list}>
        {order.map((id, i) => {
          const title = titles.get(id) ?? id;
          return (
            <li
              key={id}
              data-widget-row={id}
              onKeyDown={(e) => {
                if (e.altKey && (e.metaKey || e.ctrlKey) && (e.key === "ArrowUp" || e.key === "ArrowDown")) {
                  e.preventDefault();
                  move(id, e.key === "ArrowUp" ? -1 : 1);
                }
              }}
            >
              <label>
                <input
                  type="checkbox"
                  checked={!choices.hidden.includes(id)}
                  onChange={(e) =>
                    setChoices({
                      ...choices,
                      hidden: e.target.checked ? choices.hidden.filter((h) => h !== id) : [...choices.hidden, id],
                    })
                  }
                />
                {title}
              </label>
              <button type="button" className="icon-button" data-move="up" aria-label={`Move ${title} up`} title={`Move Up (${KEYS.moveUp})`} disabled={i === 0} onClick={() => move(id, -1)}>
                ↑
              </button>
              <button type="button" className="icon-button" data-move="down" aria-label={`Move ${title} down`} title={`Move Down (${KEYS.moveDown})`} disabled={i === order.length - 1} onClick={() => move(id, 1)}>
                ↓
              </button>
            </li>
          );
        })}
      </ul>
      <button type="button" className="button primary" ref={doneRef} onClick={props.done}>
        Done
      </button>
    </div>
  );
}

function StaffCard(props: {
  agent: StaffMember;
  card: CardState;
  now: number;
  selected: boolean;
  open: boolean;
  inTabOrder: boolean;
  slots: number;
  toggle: (open: boolean) => void;
  choose: () => void;
  onFocus: () => void;
}) {
  const { agent, card, now } = props;
  const name = agent.name;
  const hasDetails = card.steps !== null || card.state === "waiting";
  const line = statusLine(card, now);
  const lights = card.state === "working" ? "moving" : card.state === "waiting" ? "still" : card.state === "done" ? "done" : "off";
  return (
    <li className="staff-card" data-state={card.state} data-selected={props.selected || undefined} data-staff={agent.id}>
      <button
        type="button"
        className="staff-select"
        aria-label={`${name}, ${STATE_WORDS[card.state]}`}
        aria-pressed={props.selected}
        title={props.selected ? `Stop talking to ${name}` : `Talk to ${name} in this chat`}
        tabIndex={props.inTabOrder ? 0 : -1}
        data-card-button=""
        onFocus={props.onFocus}
        onClick={props.choose}
      >
        <Badge
          name={name}
          size={36}
          art={portraitFor(agent.id)}
          color={typeof agent.color === "string" ? agent.color : undefined}
          initials={typeof agent.initials === "string" ? agent.initials : undefined}
        />
        <span className="staff-text">
          <span className="staff-name">{name}</span>
          <span className="staff-caption">
            {card.state === "needs" ? <span className="needs-pill"><span className="needs-dot" />{line}</span> : null}
            <span className={`lights ${lights}`} aria-hidden="true">
              <i /><i /><i /><i />
            </span>
            {card.state === "needs" ? null : <span className="staff-status">{line}</span>}
          </span>
        </span>
      </button>
      {hasDetails ? (
        <button
          type="button"
          className="icon-button details-button"
          aria-label={`${props.open ? "Hide" : "Show"} details for ${name}`}
          aria-expanded={props.open}
          title={props.open ? "Hide details" : "Show details"}
          tabIndex={-1}
          onClick={() => props.toggle(!props.open)}
        >
          {props.open ? "▾" : "▸"}
        </button>
      ) : null}
      {hasDetails && props.open ? (
        <div className="staff-details" data-details="">
          {card.routine ? <p>For your {card.routine.trim()} routine</p> : null}
          {card.state === "waiting" ? (
            <p>
              {waitingExplanation(props.slots, name, card.after)} {line}
            </p>
          ) : null}
          {card.steps && card.steps.length > 0 ? (
            <ol aria-label={`${name}'s steps so far`}>
              {card.steps.map((s) => (
                <li key={s.key} data-step-state={s.state}>
                  {s.text}
                  {s.state === "running" ? <span className="step-dot" aria-hidden="true" /> : null}
                </li>
              ))}
            </ol>
          ) : card.state === "working" ? (
            <p>Working on it</p>
          ) : null}
          {card.resultLine ? <p>{card.resultLine}</p> : null}
        </div>
      ) : null}
    </li>
  );
}

export function HouseholdPanel(props: { floating: boolean; close: () => void; chatOnScreen?: string | null }) {
  const household = useHousehold();
  const { composerRef } = useShell();
  const widgets = usePanelWidgets();
  const [choices, setChoices] = usePanelChoices();
  const [customizing, setCustomizing] = useState(false);
  const [open, setOpen] = useState<Set<string>>(new Set());
  const [collapsed, setCollapsed] = useState<Set<string>>(new Set());
  const [focused, setFocused] = useState<string | null>(null);
  const { records, now } = useLiveRecords();
  const customizeButton = useRef<HTMLButtonElement | null>(null);
  const cardsRef = useRef<HTMLUListElement | null>(null);
  const shown = staffShown(household.agents, household.member);
  const nameOf = (id: string) => household.agents.find((a) => a.id === id)?.name;
  const what = panelShows(choices, widgets.map((w) => w.id));
  const active = household.activeAgent;
  const tabId = (focused && shown.some((a) => a.id === focused) ? focused : null) ?? (active && shown.some((a) => a.id === active.id) ? active.id : null) ?? shown[0]?.id;

  const focusMessageBox = () => composerRef.current?.focus();
  const choose = (agent: StaffMember) => {
    if (active?.id === agent.id) {
      household.leaveAgent("card");
      return;
    }
    household.selectAgent(agent);
    if (props.floating) props.close();
    focusMessageBox();
  };

  const cardButtons = () => Array.from(cardsRef.current?.querySelectorAll<HTMLButtonElement>("[data-card-button]") ?? []);
  const onCardsKey = (e: KeyboardEvent) => {
    if (e.altKey || e.metaKey || e.ctrlKey) return;
    const buttons = cardButtons();
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    if (at < 0) return;
    const id = shown[at]?.id;
    if ((e.key === "ArrowRight" || e.key === "ArrowLeft") && id) {
      e.preventDefault();
      setOpen((s) => {
        const n = new Set(s);
        if (e.key === "ArrowRight") n.add(id);
        else n.delete(id);
        return n;
      });
      return;
    }
    const next = listKeyTarget(e.key, at, buttons.length);
    if (next >= 0) {
      e.preventDefault();
      buttons[next]!.focus();
    }
  };

  const onKey = (e: KeyboardEvent) => {
    if (e.key !== "Escape" || e.defaultPrevented) return;
    e.preventDefault();
    if (customizing) {
      setCustomizing(false);
      requestAnimationFrame(() => customizeButton.current?.focus());
      return;
    }
    if (open.size > 0) {
      const inside = (document.activeElement as HTMLElement | null)?.closest("[data-details]");
      const first = shown.find((a) => open.has(a.id));
      setOpen(new Set());
      if (inside && first) {
        requestAnimationFrame(() =>
          cardsRef.current?.querySelector<HTMLButtonElement>(`[data-staff="${CSS.escape(first.id)}"] [data-card-button]`)?.focus(),
        );
      }
      return;
    }
    if (props.floating) {
      props.close();
      return;
    }
    if (active) {
      household.leaveAgent("escape");
      return;
    }
    focusMessageBox();
  };

  const heading = customizing
    ? "Customize the panel"
    : what.kind === "staff"
      ? "Staff"
      : what.kind === "system"
        ? "System"
        : "Household";

  const staffSection = (
    <section key="staff" className="panel-section" aria-label="Staff">
      {what.kind === "both" ? <h3 className="panel-section-title">Staff</h3> : null}
      <ul className="staff-cards" aria-label="Household staff" ref={cardsRef} onKeyDown={onCardsKey}>
        {shown.map((agent) => {
          const card = cardState(agent.id, records, now, props.chatOnScreen ?? null, nameOf);
          return (
            <StaffCard
              key={agent.id}
              agent={agent}
              card={card}
              now={now}
              selected={active?.id === agent.id}
              open={open.has(agent.id)}
              inTabOrder={agent.id === tabId}
              slots={records.queue.slots}
              onFocus={() => setFocused(agent.id)}
              toggle={(o) =>
                setOpen((s) => {
                  const n = new Set(s);
                  if (o) n.add(agent.id);
                  else n.delete(agent.id);
                  return n;
                })
              }
              choose={() => choose(agent)}
            />
          );
        })}
      </ul>
    </section>
  );

  return (
    <div className="household-panel" onKeyDown={onKey} data-panel-kind={what.kind}>
      <div className="panel-top">
        <h2 className="inspector-title">{heading}</h2>
        {customizing ? null : (
          <button
            type="button"
            className="button small"
            ref={customizeButton}
            title="Choose what this panel shows"
            onClick={() => setCustomizing(true)}
          >
            Customize…
          </button>
        )}
      </div>
      {customizing ? (
        <Customize
          choices={choices}
          setChoices={setChoices}
          done={() => {
            setCustomizing(false);
            requestAnimationFrame(() => customizeButton.current?.focus());
          }}
        />
      ) : what.kind === "none" ? (
        <p className="inspector-note">Nothing is showing here. Choose what to show in Customize.</p>
      ) : (
        what.items.map((id) => {
          if (id === STAFF_VIEW_ID) return staffSection;
          const widget = widgets.find((w) => w.id === id);
          if (!widget) return null;
          const isCollapsed = collapsed.has(id);
          const Widget = widget.component;
          return (
            <section key={id} className="panel-section" aria-label={widget.title}>
              <div className="panel-section-head">
                <h3 className="panel-section-title">{widget.title}</h3>
                <button
                  type="button"
                  className="icon-button"
                  aria-label={`${isCollapsed ? "Show" : "Hide"} ${widget.title} details`}
                  title={isCollapsed ? "Show details" : "Hide details"}
                  onClick={() =>
                    setCollapsed((s) => {
                      const n = new Set(s);
                      if (isCollapsed) n.delete(id);
                      else n.add(id);
                      return n;
                    })
                  }
                >
                  {isCollapsed ? "▸" : "▾"}
                </button>
              </div>
              <Widget collapsed={isCollapsed} />
            </section>
          );
        })
      )}
      <p className="panel-closing">Everything in this panel reads only this computer.</p>
    </div>
  );
}
