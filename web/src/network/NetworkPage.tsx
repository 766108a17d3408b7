// Workshop > Network: the connections open right now, this session's
// requests, the beta reports panel, and sharing the AI with its own
// settings draft and save row.

import { useCallback, useEffect, useRef, useState } from "react";
import { call } from "../lib/bridge";
import { useShell } from "../lib/context";
import { PageHeader, SaveRow, useSettingsDraft } from "../lib/frame";
import type { Settings } from "../lib/types";
import { useSettings } from "../settings/context";
import { SharingSection } from "../engine/SharingSection";
import { BetaReportsPanel } from "../beta/ReportsPanel";
import "./network.css";
import { COPIED_MS, newestFirst, shownItems, sizeText, type NetActivity } from "./logic";

const SHARING_ON = "Sharing is on. Other devices need the key to use the AI, and their requests are not listed here.";
const ONLY_HERE =
  "Only this computer can reach the AI that runs here. Requests to another computer's AI are listed below.";

export function NetworkPage() {
  const settingsCtx = useSettings();
  const { copyText } = useShell();
  const { draft, setDraft, note, save, dirty } = useSettingsDraft(settingsCtx);
  const change = (patch: Partial<Settings>) => setDraft((d) => (d ? { ...d, ...patch } : d));
  const [activity, setActivity] = useState<NetActivity | null>(null);
  const refresh = useCallback(() => {
    call("net_activity")
      .then((a) => a && setActivity(a))
      .catch(() => undefined);
  }, []);
  useEffect(refresh, [refresh]);

  if (!draft) return <div className="page-body network-page" />;
  const events = activity ? newestFirst(activity.events) : [];
  return (
    <div className="page-body network-page">
      <PageHeader title="Network" sub="See what Tovrin is connected to." />
      <p data-network-intro="">
        The first list is read from this computer. The second is Tovrin's own record of requests this session.{" "}
        {activity?.lan_enabled ? SHARING_ON : ONLY_HERE}
      </p>
      <section className="section" aria-labelledby="net-open" data-net-sockets="">
        <div className="section-head">
          <h2 className="section-title" id="net-open">
            Open connections right now
          </h2>
          <button type="button" className="button small" onClick={refresh}>
            Refresh
          </button>
        </div>
        {activity === null ? (
          <p>Reading…</p>
        ) : (
          <Folding
            items={activity.sockets}
            noun="connections"
            empty="No open connections."
            row={(s, i) => (
              <div className="card net-card" key={i} data-net-socket="">
                <strong>{s.process}</strong> · {s.connection}
              </div>
            )}
          />
        )}
      </section>
      <section className="section" aria-labelledby="net-requests" data-net-requests="">
        <h2 className="section-title" id="net-requests">
          Requests this session
        </h2>
        <Folding
          items={events}
          noun="requests"
          empty="No requests yet."
          row={(e, i) => (
            <div className="card net-card" key={i} data-net-request="">
              <p>
                <strong>{e.purpose}</strong>{" "}
                <span className="hint">{new Date(e.timestamp_ms).toLocaleTimeString()}</span>
              </p>
              <p className="mono">
                {e.url}
                {e.bytes > 0 ? ` · ${sizeText(e.bytes)}` : ""}
              </p>
            </div>
          )}
        />
      </section>
      <BetaReportsPanel copyText={copyText} />
      <SharingSection
        draft={draft}
        change={change}
        address={activity?.local_ip ?? null}
        copyKey={<CopyKey copy={() => copyText(draft.api_key)} />}
      />
      <SaveRow note={note} dirty={dirty} onSave={() => void save()} />
    </div>
  );
}

function Folding<T>(props: { items: T[]; noun: string; empty: string; row: (item: T, i: number) => React.ReactNode }) {
  const [expanded, setExpanded] = useState(false);
  if (props.items.length === 0) return <p>{props.empty}</p>;
  const { shown, foldable } = shownItems(props.items, expanded);
  return (
    <>
      <div className="net-list">{shown.map(props.row)}</div>
      {foldable ? (
        <button
          type="button"
          className="link-button"
          aria-label={expanded ? undefined : `Show all ${props.items.length} ${props.noun}`}
          aria-expanded={expanded}
          onClick={() => setExpanded((x) => !x)}
        >
          {expanded ? "Show fewer" : `Show all (${props.items.length})`}
        </button>
      ) : null}
    </>
  );
}

/** Copy Key: reads "Copied" for a moment after a copy that was done. */
export function CopyKey(props: { copy: () => Promise<boolean> }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  return (
    <button
      type="button"
      className="button"
      onClick={() =>
        void props.copy().then((ok) => {
          if (!ok) return;
          setCopied(true);
          if (timer.current) clearTimeout(timer.current);
          timer.current = setTimeout(() => setCopied(false), COPIED_MS);
        })
      }
    >
      <span aria-live="polite">{copied ? "Copied" : "Copy Key"}</span>
    </button>
  );
}
