// Household > Memory: the proposals waiting for a yes (rows and two-line
// questions), the kept lines of Always in mind and Looked up when needed with
// the meter, Tidy Up, and the card that sets how often the tidy runs.

import { useCallback, useEffect, useRef, useState } from "react";
import { call, errorText } from "../lib/bridge";
import { PageHeader } from "../lib/frame";
import { notify } from "../lib/notices";
import { useNavigation } from "../lib/context";
import { useSettings } from "../settings/context";
import { useMemory } from "./context";
import {
  houseLines,
  isQuestion,
  keptNotice,
  keptWhere,
  litList,
  lookedUpFiles,
  lookedUpLines,
  plainForm,
  replaceFor,
  tidyNotice,
  tidySavedNotice,
  tidyStatusLine,
  tidyTip,
  type Proposal,
  type TidyState,
} from "./logic";
import { HouseMeter, InfoTip, InlineMarkdown, ProposalBody, rememberLabel } from "./parts";
import { askMemoryFile } from "./request";
import "./commands";
import "./memory.css";

const FLASH_MS = 3000;

/** The kept lines: HOUSE.md's, and those of each file Looked up when needed reads. */
async function readKeptLines(): Promise<{ house: string[]; lookedUp: string[] }> {
  const read = (rel: string) =>
    call("tovrin_read_text", { rel, whole: true })
      .then(([t]) => t)
      .catch(() => "");
  const house = houseLines(await read("HOUSE.md"));
  const entries = await call("tovrin_list", { rel: "Memory", depth: 1 }).catch(() => []);
  const texts = await Promise.all(lookedUpFiles(Array.isArray(entries) ? entries : []).map(read));
  return { house, lookedUp: texts.flatMap(lookedUpLines) };
}

function ProposalRow(props: { p: Proposal; flash: boolean; approve: (p: Proposal, ticked: boolean) => void; skip: (p: Proposal) => void }) {
  const [ticked, setTicked] = useState(false);
  const { p } = props;
  return (
    <li className="card proposal-row" data-proposal={p.id} data-flash={props.flash || undefined}>
      <ProposalBody proposal={p} ticked={ticked} setTicked={setTicked} />
      <div className="button-row">
        <button type="button" className="button small" onClick={() => props.skip(p)}>
          Skip It
        </button>
        <button type="button" className="button small primary" onClick={() => props.approve(p, ticked)}>
          {rememberLabel(p)}
        </button>
      </div>
    </li>
  );
}

function QuestionCard(props: { p: Proposal; flash: boolean; keep: (p: Proposal, keep: 0 | 1 | null) => void }) {
  const { p } = props;
  return (
    <li className="card question-card" data-proposal={p.id} data-question="" data-flash={props.flash || undefined}>
      <h3 className="question-head">
        Which is true?{" "}
        <InfoTip label="What these buttons do">
          The Memory log keeps every line that gets replaced. Keep Both leaves both lines in place, and Tovrin does not ask about them again.
        </InfoTip>
      </h3>
      <p className="section-note">
        {p.health ? "This is about health, so both lines stay until you answer." : "The line you do not keep moves to your Memory log."}
      </p>
      <ul className="question-lines">
        {p.which.map((line, i) => (
          <li key={i}>
            <span>{plainForm(line)}</span>
            <button type="button" className="button small" aria-label={`Keep: ${plainForm(line)}`} onClick={() => props.keep(p, i as 0 | 1)}>
              Keep This One
            </button>
          </li>
        ))}
      </ul>
      <button type="button" className="button small" onClick={() => props.keep(p, null)}>
        Keep Both
      </button>
    </li>
  );
}

function KeptList(props: {
  id: "house" | "memory";
  title: string;
  help: string;
  empty: string;
  lines: string[];
  lit: string | null;
  edit: () => void;
  children?: React.ReactNode;
}) {
  const litAt = props.lit === null ? -1 : props.lines.lastIndexOf(props.lit);
  return (
    <section className="kept-list" data-kept={props.id} aria-labelledby={`kept-${props.id}`}>
      <div className="kept-head">
        <h3 id={`kept-${props.id}`}>{props.title}</h3>
        <button type="button" className="link-button" aria-label={`Edit memory files for ${props.title}`} onClick={props.edit}>
          Edit memory files
        </button>
      </div>
      <p className="section-note">{props.help}</p>
      {props.lines.length === 0 ? (
        <p className="kept-empty">{props.empty}</p>
      ) : (
        <ul className="kept-lines">
          {props.lines.map((line, i) => (
            <li key={i} data-lit={i === litAt || undefined}>
              <InlineMarkdown text={line} />
            </li>
          ))}
        </ul>
      )}
      {props.children}
    </section>
  );
}

type Lit = { list: "house" | "memory"; text: string };
type Later = (fn: () => void, ms: number) => void;
type Outcomes = ReturnType<typeof useMemory>["setOutcome"];

/** The proposals, the kept lines, the meter and the tidy's state, read again on refresh; new proposals flash. */
function useMemoryLists(markSeen: (count: number) => void) {
  const [proposals, setProposals] = useState<Proposal[]>([]);
  const [usage, setUsage] = useState<[number, number] | null>(null);
  const [tidy, setTidy] = useState<TidyState | null>(null);
  const [house, setHouse] = useState<string[]>([]);
  const [lookedUp, setLookedUp] = useState<string[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [flash, setFlash] = useState<ReadonlySet<string>>(new Set());
  const known = useRef<Set<string> | null>(null);
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);
  useEffect(() => () => timers.current.forEach(clearTimeout), []);
  const later: Later = (fn, ms) => timers.current.push(setTimeout(fn, ms));

  const refresh = useCallback(async (): Promise<string[]> => {
    try {
      const [pending, use, schedule] = await Promise.all([call("memory_pending"), call("memory_house_usage"), call("dream_schedule")]);
      const fresh = known.current === null ? [] : pending.filter((p) => !known.current!.has(p.id)).map((p) => p.id);
      known.current = new Set(pending.map((p) => p.id));
      setError(null);
      setProposals(pending);
      setUsage(use);
      setTidy(schedule);
      markSeen(pending.length);
      if (fresh.length > 0) {
        const shown = new Set(fresh);
        setFlash(shown);
        timers.current.push(setTimeout(() => setFlash((f) => (f === shown ? new Set() : f)), FLASH_MS));
      }
      const kept = await readKeptLines();
      setHouse(kept.house);
      setLookedUp(kept.lookedUp);
      return fresh;
    } catch (err) {
      setError(errorText(err));
      setProposals([]);
      setHouse([]);
      setLookedUp([]);
      return [];
    }
  }, [markSeen]);

  useEffect(() => {
    void refresh();
  }, [refresh]);
  return { proposals, usage, tidy, house, lookedUp, error, flash, refresh, later };
}

interface AnswerUpdaters {
  refresh: () => Promise<string[]>;
  setOutcome: Outcomes;
  setLit: (change: (lit: Lit | null) => Lit | null) => void;
  later: Later;
}

/** Remember It: the line is kept, lit in its list for a moment, with a notice that can show it. */
async function approveLine(h: AnswerUpdaters, p: Proposal, ticked: boolean) {
  let approval;
  try {
    approval = await call("memory_approve", { id: p.id, replace: replaceFor(p, ticked) });
  } catch (err) {
    notify(errorText(err, "Remembering did not finish"), { kind: "error" });
    return;
  }
  await h.refresh();
  const where = keptWhere(approval.wrote_to);
  h.setOutcome(p.id, { kind: "kept", where, logged: approval.logged.length });
  const list = litList(approval.wrote_to);
  const text = keptNotice(where, approval.logged.length);
  if (list === null) {
    notify(text);
    return;
  }
  const shown = { list, text: plainForm(approval.line) };
  h.setLit(() => shown);
  h.later(() => h.setLit((l) => (l === shown ? null : l)), FLASH_MS);
  notify(text, {
    action: {
      label: "Show",
      run: () => document.querySelector(`[data-kept="${list}"] [data-lit]`)?.scrollIntoView({ block: "center" }),
    },
  });
}

/** Skip It, with an Undo that proposes the line again. */
async function skipLine(h: AnswerUpdaters, p: Proposal) {
  try {
    await call("memory_reject", { id: p.id });
  } catch (err) {
    notify(errorText(err, "Not skipped"), { kind: "error" });
    return;
  }
  h.setOutcome(p.id, { kind: "skipped", proposal: p });
  await h.refresh();
  notify("Skipped that line.", {
    action: {
      label: "Undo",
      run: async () => {
        try {
          await call("memory_propose", { proposal: p });
          h.setOutcome(p.id, null);
          await h.refresh();
        } catch (err) {
          notify(errorText(err, "Not put back"), { kind: "error" });
        }
      },
    },
  });
}

/** A question's answer: keep one line (the other goes to the log) or both. */
async function keepLines(h: AnswerUpdaters, p: Proposal, which: 0 | 1 | null) {
  try {
    await call("memory_keep", { id: p.id, keep: which });
  } catch (err) {
    notify(errorText(err, "Choosing did not finish"), { kind: "error" });
    return;
  }
  notify(which === null ? "Kept both lines." : "Kept that line and moved the other to your Memory log.");
  await h.refresh();
}

function ShortTerm(props: { proposals: Proposal[]; flash: ReadonlySet<string>; approve: (p: Proposal, ticked: boolean) => void; skip: (p: Proposal) => void; keep: (p: Proposal, which: 0 | 1 | null) => void }) {
  return (
    <section className="section memory-short" aria-labelledby="memory-short">
      <h2 id="memory-short" className="section-title">
        Short-term{" "}
        <InfoTip label="Where these lines come from">
          Lines land here when you start a message with “Remember that” or when Tidy Up finds something to tidy. Remember It keeps a line, and Skip It does not.
        </InfoTip>
      </h2>
      <p className="section-note">New lines wait here, and nothing is kept until you say yes.</p>
      {props.proposals.length === 0 ? (
        <p className="kept-empty" data-nothing-waiting="">
          Nothing is waiting. Start a chat message with “Remember that” to add a fact. Tidy Up can also suggest changes here.
        </p>
      ) : (
        <ul className="proposal-list">
          {props.proposals.map((p) =>
            isQuestion(p) ? (
              <QuestionCard key={p.id} p={p} flash={props.flash.has(p.id)} keep={props.keep} />
            ) : (
              <ProposalRow key={p.id} p={p} flash={props.flash.has(p.id)} approve={props.approve} skip={props.skip} />
            ),
          )}
        </ul>
      )}
    </section>
  );
}

function LongTerm(props: { house: string[]; lookedUp: string[]; usage: [number, number] | null; lit: Lit | null; editFile: (rel: string) => void }) {
  const { lit } = props;
  return (
    <section className="section memory-long" aria-labelledby="memory-long">
      <h2 id="memory-long" className="section-title">
        Long-term{" "}
        <InfoTip label="Why there are two lists">
          Always in mind is read in every chat, so it stays short. Looked up when needed holds the rest, like a favourite restaurant.
        </InfoTip>
      </h2>
      <p className="section-note">Tovrin keeps everything here until you change it.</p>
      <div className="kept-lists">
        <KeptList
          id="house"
          title="Always in mind"
          help="Tovrin knows these in every chat, like a food allergy."
          empty="Nothing here yet. Lines kept for every chat will show up here."
          lines={props.house}
          lit={lit?.list === "house" ? lit.text : null}
          edit={() => props.editFile("HOUSE.md")}
        >
          <div className="meter-row">
            <HouseMeter usage={props.usage} />
            <InfoTip label="What the meter means">
              The meter shows how full this list is for a chat on this computer. A chat skips a line that does not fit, and reads health lines first.
            </InfoTip>
          </div>
        </KeptList>
        <KeptList
          id="memory"
          title="Looked up when needed"
          help="Tovrin reads only the lines that match your question."
          empty="Nothing here yet. Lines kept for later questions will show up here."
          lines={props.lookedUp}
          lit={lit?.list === "memory" ? lit.text : null}
          edit={() => props.editFile("Memory/memory.md")}
        />
      </div>
    </section>
  );
}

function TidyCard(props: { every: string; disabled: boolean; setEvery: (next: string) => void; tidy: TidyState | null }) {
  return (
    <section className="card tidy-card" aria-label="Tidy up on its own">
      <label className="tidy-choice">
        <span>Tidy up on its own</span>
        <select className="field" value={props.every} disabled={props.disabled} onChange={(e) => props.setEvery(e.target.value)}>
          <option value="nightly">Nightly</option>
          <option value="weekly">Weekly</option>
          <option value="off">Off</option>
        </select>
        <InfoTip label="When this runs">{tidyTip(props.every)}</InfoTip>
      </label>
      <p className="tidy-status" data-tidy-status="">
        {props.tidy ? tidyStatusLine(props.tidy, props.every) : ""}
      </p>
    </section>
  );
}

export function MemoryPage() {
  const memory = useMemory();
  const { markSeen, setOutcome } = memory;
  const nav = useNavigation();
  const { settings, saveSettings } = useSettings();
  const { proposals, usage, tidy, house, lookedUp, error, flash, refresh, later } = useMemoryLists(markSeen);
  const [lit, setLit] = useState<Lit | null>(null);
  const [tidying, setTidying] = useState(false);
  const updaters: AnswerUpdaters = { refresh, setOutcome, setLit, later };

  const tidyUp = async () => {
    setTidying(true);
    let counts;
    try {
      counts = await call("memory_dream");
    } catch (err) {
      notify(errorText(err, "Tidy Up did not finish"), { kind: "error" });
      return;
    } finally {
      setTidying(false);
    }
    const fresh = await refresh();
    const text = tidyNotice(counts.queued, counts.failed);
    const first = fresh[0];
    const el = first ? document.querySelector(`[data-proposal="${CSS.escape(first)}"]`) : null;
    const below = el ? el.getBoundingClientRect().top > window.innerHeight : false;
    notify(text, below ? { action: { label: "Review", run: () => el?.scrollIntoView({ block: "center" }) } } : {});
  };

  const every = settings?.dream_every === "off" || settings?.dream_every === "nightly" ? settings.dream_every : "weekly";
  const setEvery = async (next: string) => {
    if (!settings) return;
    const said = await saveSettings({ ...settings, dream_every: next });
    if (said !== "Saved") {
      notify(errorText(said, "Tidy setting not saved"), { kind: "error" });
      return;
    }
    await refresh();
    notify(tidySavedNotice(next));
  };

  const editFile = (rel: string) => {
    askMemoryFile(rel);
    nav.setWorkshopSection("memory");
    nav.setPage("workshop");
  };

  return (
    <div className="page-body memory-page">
      <PageHeader title="Memory" sub="What Tovrin knows about your home, and what it wants to check with you." />
      <div className="button-row memory-toolbar">
        <button
          type="button"
          className="button"
          title="Tovrin looks for lines that say the same thing or disagree, and asks before it changes anything."
          disabled={tidying}
          onClick={() => void tidyUp()}
        >
          {tidying ? "Looking…" : "Tidy Up"}
        </button>
        <button type="button" className="button" onClick={() => void refresh()}>
          Refresh
        </button>
        <button
          type="button"
          className="button"
          onClick={() => void call("tovrin_reveal", { rel: "Memory" }).catch((err) => notify(errorText(err), { kind: "error" }))}
        >
          Open Memory Folder
        </button>
      </div>
      {error ? (
        <p className="error-line" role="alert">
          {error}
        </p>
      ) : null}
      <ShortTerm
        proposals={proposals}
        flash={flash}
        approve={(q, t) => void approveLine(updaters, q, t)}
        skip={(q) => void skipLine(updaters, q)}
        keep={(q, k) => void keepLines(updaters, q, k)}
      />
      <LongTerm house={house} lookedUp={lookedUp} usage={usage} lit={lit} editFile={editFile} />
      <TidyCard every={every} disabled={!settings} setEvery={(next) => void setEvery(next)} tidy={tidy} />
    </div>
  );
}
