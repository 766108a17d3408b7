// Workshop > Tools: the mcp.json entries waiting for approval, the
// Calendars section, the ready-made tool servers, the tool settings with the
// server list, and the tools that run without asking.

import { useCallback, useEffect, useRef, useState } from "react";
import { call, errorText, showError } from "../lib/bridge";
import { PageHeader, SaveRow, useUnsavedChanges } from "../lib/frame";
import { busyButton, focusNext } from "../lib/focus";
import { PRIVACY } from "../lib/texts";
import type { Settings } from "../lib/types";
import { useSettings } from "../settings/context";
import { ReadyMadeSection } from "./ReadyMade";
import {
  alsoGiven,
  endpointText,
  serverSuffix,
  serverToolsText,
  waitingLabel,
  type Allowed,
  type ServerRow,
  type ToolRow,
  type WaitingEntry,
} from "./rules";
import { toolsSlot } from "./slots";
import "./commands";
import "./tools.css";

const ABOUT =
  "Tool servers give the AI tools. They follow the Model Context Protocol. Add yours to the mcp.json file in your Tovrin folder. Tovrin shows each call in full. A tool that only looks at files in your Tovrin folder runs without asking, except for mcp.json. A tool that looks at any other file, changes your own files, reaches outside this computer or may delete waits for your answer. You can let low-risk tools skip the wait, below. The Network page lists every tool call, and every connection Tovrin opens to a server by address. A server that runs as a program on this computer makes its own connections, which that page does not list.";

const EXAMPLE = `{
  "mcpServers": {
    "filesystem": {
      "command": "npx",
      "args": ["-y", "@modelcontextprotocol/server-filesystem", "/Users/you/Tovrin/Recipes"]
    }
  }
}`;

const SAVED_NOTE_MS = 1500;

/** The edited copy of the settings, its save row and its unsaved-changes mark. */
function useToolsDraft() {
  const ctx = useSettings();
  const [draft, setDraft] = useState<Settings | null>(() => (ctx.settings ? structuredClone(ctx.settings) : null));
  const [note, setNote] = useState("");
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => {
    setDraft(ctx.settings ? structuredClone(ctx.settings) : null);
  }, [ctx.settings]);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  const dirty = draft !== null && ctx.settings !== null && JSON.stringify(draft) !== JSON.stringify(ctx.settings);
  useUnsavedChanges(dirty);
  const saveRecord = async (next: Settings) => {
    const answer = await ctx.saveSettings(next);
    setNote(answer);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setNote(""), SAVED_NOTE_MS);
  };
  const draftRef = useRef(draft);
  draftRef.current = draft;
  /** Tools on: the edited copy, tools switched on, saved whole at once when they were off. */
  const turnToolsOn = () => {
    const d = draftRef.current;
    if (!d || d.mcp_enabled) return;
    const next = { ...d, mcp_enabled: true };
    setDraft(next);
    void saveRecord(next);
  };
  return { draft, setDraft, note, dirty, save: () => (draft ? saveRecord(draft) : Promise.resolve()), turnToolsOn };
}

export function ToolsPage() {
  const { draft, setDraft, note, dirty, save, turnToolsOn } = useToolsDraft();
  const [servers, setServers] = useState<ServerRow[]>([]);
  const [tools, setTools] = useState<ToolRow[] | null>(null);
  const [waiting, setWaiting] = useState<WaitingEntry[]>([]);
  const [serverError, setServerError] = useState("");
  const [allowError, setAllowError] = useState("");
  const [testing, setTesting] = useState(false);
  const pageRef = useRef<HTMLDivElement | null>(null);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const loadWaiting = useCallback(async () => {
    const list = await call("mcp_waiting").catch(() => []);
    if (live.current) setWaiting(Array.isArray(list) ? list : []);
  }, []);
  const loadServers = useCallback(async () => {
    try {
      const list = await call("mcp_servers");
      if (!live.current) return;
      setServers(Array.isArray(list) ? list : []);
      setServerError("");
    } catch (e) {
      if (live.current) setServerError(errorText(e));
    }
  }, []);
  const reload = useCallback(async () => {
    await loadWaiting();
    await loadServers();
  }, [loadWaiting, loadServers]);
  useEffect(() => {
    void reload();
  }, [reload]);

  const allow = async (entry: WaitingEntry) => {
    const pressed = document.activeElement;
    setAllowError("");
    try {
      await call("mcp_allow", { name: entry.name, fingerprint: entry.fingerprint });
    } catch (e) {
      if (live.current) setAllowError(errorText(e));
    }
    await reload();
    // The card goes: on to the next one waiting, else to testing the tools.
    focusNext(pressed, () => {
      const page = pageRef.current;
      return page?.querySelector<HTMLElement>("[data-waiting] button") ?? page?.querySelector<HTMLElement>("[data-test-tools]");
    });
  };

  const test = async () => {
    setServerError("");
    setTesting(true);
    try {
      await call("mcp_restart");
      const found = await call("mcp_tools");
      if (live.current) setTools(Array.isArray(found) ? found : []);
      const list = await call("mcp_servers");
      if (live.current) setServers(Array.isArray(list) ? list : []);
    } catch (e) {
      if (live.current) {
        setServerError(errorText(e));
        setTools([]);
      }
    }
    await loadWaiting();
    if (live.current) setTesting(false);
  };

  const Calendars = toolsSlot("calendars");
  const change = (patch: Partial<Settings>) => setDraft((d) => (d ? { ...d, ...patch } : d));

  return (
    <div className="page-body tools-page" ref={pageRef}>
      <PageHeader title="Tools" sub="Tools the AI can use." />
      <p data-tools-intro="">
        {PRIVACY.chats} {PRIVACY.remote} {PRIVACY.tools}
      </p>
      <details className="disclosure" data-tools-about="">
        <summary>About tool servers</summary>
        <p>{ABOUT}</p>
      </details>

      {waiting.length > 0 ? (
        <div className="waiting-cards">
          {waiting.map((w) => (
            <WaitingCard key={w.name} entry={w} onAllow={() => void allow(w)} />
          ))}
        </div>
      ) : null}
      {allowError !== "" ? (
        <p className="error-line" role="alert" data-allow-error="">
          {allowError}
        </p>
      ) : null}

      {Calendars ? <Calendars /> : null}

      <ReadyMadeSection onChanged={() => void reload()} onTurnedOn={turnToolsOn} />

      <section className="section" aria-labelledby="tools-settings" data-tool-settings="">
        <h2 className="section-title" id="tools-settings">
          Tool settings
        </h2>
        <div className="card">
          {draft ? (
            <>
              <label className="toggle-row">
                <input type="checkbox" checked={draft.mcp_enabled} onChange={(e) => change({ mcp_enabled: e.target.checked })} />
                Let the AI use tools (some reach the internet)
              </label>
              <p className="hint">
                Tovrin reads your tools from the mcp.json file in your Tovrin folder. Other desktop AI applications that
                use the Model Context Protocol read the same kind of file. While tools are on, replies appear all at once.
              </p>
              {draft.mcp_enabled ? (
                <>
                  <label className="toggle-row">
                    <input
                      type="checkbox"
                      checked={draft.mcp_auto_approve}
                      onChange={(e) => change({ mcp_auto_approve: e.target.checked })}
                    />
                    Let low-risk tools run without asking
                  </label>
                  <p className="hint">
                    Tools that change only your own files run without asking, and Tovrin keeps a copy for 30 days so you
                    can put them back. A tool that reaches outside this computer, may delete files, or does not say what it
                    does still asks every time. When an answer uses your calendars, tools that change files still ask.
                    Words inside a file the AI reads could lead it to use a tool you did not mean. The next setting adds a
                    check for that.
                  </p>
                  <label className="toggle-row">
                    <input
                      type="checkbox"
                      checked={draft.ask_after_reading}
                      onChange={(e) => change({ ask_after_reading: e.target.checked })}
                    />
                    Ask again after reading documents
                  </label>
                  <p className="hint">
                    After the AI reads a file, an attachment or a tool's answer, low-risk tools ask first, even ones you
                    allowed to run without asking. A turn that reads your calendars also shows the card again, whatever
                    this setting says.
                  </p>
                </>
              ) : null}
            </>
          ) : null}
          <div className="button-row">
            <button type="button" className="button" onClick={() => void call("reveal_mcp_config").catch(() => undefined)}>
              Open mcp.json
            </button>
            <button type="button" className="button" data-test-tools="" {...busyButton(testing, () => void test())}>
              {testing ? "Testing…" : "Test Tools"}
            </button>
          </div>
          <ServerList servers={servers} tools={tools} waiting={waiting} />
          {serverError !== "" ? (
            <p className="error-line" role="alert" data-server-error="">
              {serverError}
            </p>
          ) : null}
        </div>
        {draft ? <SaveRow note={note} dirty={dirty} onSave={() => void save()} /> : null}
      </section>

      <AlwaysAllowed />
    </div>
  );
}

function WaitingCard(props: { entry: WaitingEntry; onAllow: () => void }) {
  const { entry } = props;
  const title = `${entry.name} is waiting`;
  const given = alsoGiven(entry.settings);
  return (
    <section className="card waiting-card" aria-label={title} data-waiting={entry.name}>
      <h2>{title}</h2>
      <p>This tool is new or changed in mcp.json. It does not start until you allow it.</p>
      <p className="waiting-label">{waitingLabel(entry)}</p>
      <pre className="mono waiting-runs">{entry.runs}</pre>
      {given !== null ? <p data-also-given="">{given}</p> : null}
      <p className="hint">If you did not add it, do not allow it. Open mcp.json and remove it.</p>
      <button type="button" className="button primary" onClick={props.onAllow}>
        Allow It
      </button>
    </section>
  );
}

function ServerList(props: { servers: ServerRow[]; tools: ToolRow[] | null; waiting: WaitingEntry[] }) {
  if (props.servers.length === 0) {
    return (
      <div className="server-empty" data-server-empty="">
        <p>
          No tools added yet. To add one, put an entry in mcp.json. An entry is a program on this computer or the address
          of a server. For example:
        </p>
        <pre className="mono">{EXAMPLE}</pre>
        <p className="hint">
          Give a file tool one folder of your files, not your whole Tovrin folder. Tovrin refuses a tool call that names
          mcp.json, the Agents, Memory, Routines or Beta folders, or HOUSE.md, unless the tool only reads. A tool that runs
          commands can build a file name in steps, so read its card before you allow it.
        </p>
      </div>
    );
  }
  return (
    <ul className="server-list">
      {props.servers.map((s) => {
        const names = serverToolsText(s.name, props.tools);
        return (
          <li key={s.name} data-server={s.name}>
            <p className="server-line">
              <strong>{s.name}</strong>
              {` · ${endpointText(s.endpoint)}${serverSuffix(s, props.waiting)}`}
            </p>
            {names !== null ? (
              <p className="hint server-tools" data-server-tools="">
                {names}
              </p>
            ) : null}
          </li>
        );
      })}
    </ul>
  );
}

function AlwaysAllowed() {
  const [rows, setRows] = useState<Allowed[]>([]);
  const [status, setStatus] = useState("");
  const load = useCallback(async () => {
    const list = await call("tools_always").catch(() => []);
    setRows(Array.isArray(list) ? list : []);
  }, []);
  useEffect(() => {
    void load();
  }, [load]);
  const stop = async (row: Allowed) => {
    try {
      await call("tools_always_stop", { server: row.server, tool: row.tool });
      // The row goes with the sentence that says so; the list is read again after.
      setRows((list) => list.filter((r) => r.server !== row.server || r.tool !== row.tool || r.routine !== row.routine));
      setStatus(`${row.tool} will ask again.`);
      await load();
    } catch (e) {
      showError(e);
    }
  };
  return (
    <section className="section" aria-labelledby="tools-always" data-always-allowed="">
      <h2 className="section-title" id="tools-always">
        Always allowed
      </h2>
      {rows.length === 0 ? (
        <p>No tools yet. Choose Always Allow on a tool's card to add one.</p>
      ) : (
        <ul className="always-list">
          {rows.map((r) => (
            <li key={`${r.server}/${r.tool}`} className="always-row" data-always={`${r.server}/${r.tool}`}>
              <span>
                {r.tool} from {r.server}
              </span>
              <button type="button" className="button small" aria-label={`Stop Allowing ${r.tool}`} onClick={() => void stop(r)}>
                Stop Allowing
              </button>
            </li>
          ))}
        </ul>
      )}
      <p className="save-note" role="status" data-always-status="">
        {status}
      </p>
    </section>
  );
}
