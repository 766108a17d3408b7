// Workshop > Tools > Calendars: calendar access, the calendars Tovrin may
// read and the household's names for them. Ticks save at once; a name saves
// when its box is left after a change.

import { useEffect, useRef, useState } from "react";
import { call, errorText } from "../lib/bridge";
import { busyButton, focusNext } from "../lib/focus";
import { FoldingList } from "../lib/frame";
import {
  accountGroups,
  NAME_LIMIT,
  refusedText,
  statusLine,
  namesDiffer,
  workingChoices,
  type CalendarInfo,
  type CalendarState,
  type Choice,
  type SaveStatus,
} from "./logic";
import "./commands";
import "./calendar.css";

const FOLDER = "~/.local/share/tovrin-calendar";
const NOTE = `Tick the calendars Tovrin may read. It uses them only to answer questions about your days, and never adds, changes or deletes an event. You can give each calendar a name. The calendars here are the .ics files in Tovrin's calendar folder, ${FOLDER}: each file is one calendar, and a folder inside it holds the calendars of one account. Export a calendar as an .ics file and put it there to see it here. Ticks and names save on their own. The part a question needs goes into the chat.`;
const NOT_ASKED = `Tovrin has not asked to read calendars yet. This computer has no window that asks: the button lets Tovrin read them, and the answer is kept in the file named access in Tovrin's calendar folder (${FOLDER}).`;
const FULL = `This computer allows Tovrin to read calendars. To change that, write denied into the file named access in Tovrin's calendar folder (${FOLDER}).`;
const PEEK = 5;

function CalendarRow(props: {
  calendar: CalendarInfo;
  choice: Choice;
  onTick: (enabled: boolean) => void;
  onName: (name: string) => void;
  onLeave: () => void;
}) {
  const { calendar, choice } = props;
  return (
    <div className="calendar-row" data-calendar={calendar.id}>
      <input
        type="checkbox"
        checked={choice.enabled}
        aria-label={`Read ${calendar.title}`}
        onChange={(e) => props.onTick(e.target.checked)}
      />
      <span className="calendar-dot" aria-hidden="true" style={{ background: calendar.color ?? "currentColor" }} />
      <span className="calendar-title">{calendar.title}</span>
      <input
        className="field calendar-name"
        value={choice.name}
        maxLength={NAME_LIMIT}
        placeholder="Name it here (optional)"
        aria-label={`Name for ${calendar.title}`}
        onChange={(e) => props.onName(e.target.value)}
        onBlur={props.onLeave}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            e.currentTarget.blur();
          }
        }}
      />
    </div>
  );
}

export function CalendarsSection() {
  const [state, setState] = useState<CalendarState | null>(null);
  const [working, setWorking] = useState<Choice[]>([]);
  const [requesting, setRequesting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [status, setStatus] = useState<SaveStatus>("none");
  const section = useRef<HTMLElement | null>(null);

  const take = (next: CalendarState) => {
    setState(next);
    setWorking(workingChoices(next));
  };

  useEffect(() => {
    let live = true;
    call("calendar_state").then(
      (s) => live && take(s),
      (e) => live && setError(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, []);

  const save = (choices: Choice[]) => {
    setError(null);
    setStatus("saving");
    call("calendar_save", { choices }).then(
      (s) => {
        take(s);
        setStatus("saved");
      },
      (e) => {
        setStatus("none");
        setError(`Not saved: ${errorText(e)}`);
      },
    );
  };

  const request = () => {
    const pressed = document.activeElement;
    setError(null);
    setRequesting(true);
    call("calendar_request").then(
      (s) => {
        setRequesting(false);
        take(s);
        // The button goes with the answer: on to the first calendar to tick, else the section.
        focusNext(pressed, () => {
          const here = section.current;
          return here?.querySelector<HTMLElement>('input[type="checkbox"]') ?? here?.querySelector<HTMLElement>("h2");
        });
      },
      (e) => {
        setRequesting(false);
        setError(errorText(e));
      },
    );
  };

  const edit = (id: string, change: Partial<Choice>): Choice[] => {
    const next = working.map((w) => (w.id === id ? { ...w, ...change } : w));
    setWorking(next);
    setStatus("none");
    return next;
  };

  let body = null;
  if (!state) {
    body = error ? null : <p className="fine-print">Looking at this computer's calendars…</p>;
  } else if (state.access === "unavailable") {
    body = <p>Calendars are not available in this version of Tovrin.</p>;
  } else if (state.access === "notDetermined") {
    body = (
      <div className="card calendar-access" data-calendar-access="notDetermined">
        <p>{NOT_ASKED}</p>
        <button type="button" className="button primary" {...busyButton(requesting, request)}>
          {requesting ? "Waiting for this computer…" : "Let Tovrin Read Calendars"}
        </button>
      </div>
    );
  } else if (state.access !== "fullAccess") {
    body = (
      <div className="card calendar-access" data-calendar-access={state.access}>
        <p>{refusedText(state.access)}</p>
      </div>
    );
  } else {
    const choiceOf = (id: string) => working.find((w) => w.id === id) ?? { id, name: "", enabled: false };
    const groups = accountGroups(state.calendars);
    body = (
      <>
        <p data-calendar-access="fullAccess">{FULL}</p>
        {state.calendars.length === 0 ? (
          <p>This computer has no calendars.</p>
        ) : (
          <>
            {groups.map((g, gi) => {
              const late = new Set(g.calendars.filter((c, i) => i >= PEEK && choiceOf(c.id).enabled).map((c) => c.id));
              return (
                <div className="card calendar-group" key={g.account} data-calendar-account={g.account}>
                  <h3 id={`calendar-account-${gi}`}>{g.heading}</h3>
                  <FoldingList
                      items={g.calendars}
                      peek={PEEK}
                      noun="calendars"
                      headingId={`calendar-account-${gi}`}
                      selected={(c) => late.has(c.id)}
                      render={(c) => (
                        <CalendarRow
                          key={c.id}
                          calendar={c}
                          choice={choiceOf(c.id)}
                          onTick={(enabled) => save(edit(c.id, { enabled }))}
                          onName={(name) => edit(c.id, { name })}
                          onLeave={() => {
                            if (namesDiffer(state, working)) save(working);
                          }}
                        />
                      )}
                    />
                </div>
              );
            })}
            <p className="fine-print calendar-status" role="status" aria-live="polite">
              {statusLine(status, state, working)}
            </p>
          </>
        )}
      </>
    );
  }

  return (
    <section ref={section} className="section calendars-section" aria-labelledby="tools-calendars" data-calendars="">
      <h2 className="section-title" id="tools-calendars">
        Calendars
      </h2>
      <p className="page-sub">{NOTE}</p>
      {body}
      {error ? (
        <p className="error-line" role="alert">
          {error}
        </p>
      ) : null}
    </section>
  );
}
