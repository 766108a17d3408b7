// Workshop > Analytics: what the household's saved chats add up to, counted
// from the chat files every time the screen opens. Nothing is stored.

import { useEffect, useState } from "react";
import "../chat/commands";
import { useEngine } from "../engine/context";
import { useHousehold } from "../household/context";
import { betaSending } from "../beta/logic";
import { call, errorText } from "../lib/bridge";
import { PageHeader } from "../lib/frame";
import { PRIVACY } from "../lib/texts";
import { conversationRows, countChats, defaultNames, installedLine, modelStaffRows, type Counts } from "./logic";
import "./analytics.css";

const COUNTED_LINE = "Counted from your own chat files on this computer when you open this page.";

type Counting = { state: "counting" } | { state: "failed"; text: string } | { state: "done"; counts: Counts };

function Table(props: { label: string; rows: [string, string | null][] }) {
  return (
    <table className="key-table analytics-table" aria-label={props.label}>
      <tbody>
        {props.rows.map(([label, value], i) => (
          <tr key={i}>
            {value === null ? (
              <td colSpan={2}>{label}</td>
            ) : (
              <>
                <th scope="row">{label}</th>
                <td>{value}</td>
              </>
            )}
          </tr>
        ))}
      </tbody>
    </table>
  );
}

export function AnalyticsPage() {
  const engine = useEngine();
  const household = useHousehold();
  const [counting, setCounting] = useState<Counting>({ state: "counting" });
  const [beta, setBeta] = useState(false);

  useEffect(() => {
    let live = true;
    (async () => {
      try {
        const rows = await call("list_conversations");
        const counts = await countChats(Array.isArray(rows) ? rows : [], (id) => call("load_conversation", { id }));
        if (live) setCounting({ state: "done", counts });
      } catch (err) {
        if (live) setCounting({ state: "failed", text: errorText(err) });
      }
    })();
    call("beta_state").then(
      (state) => live && setBeta(betaSending(state)),
      () => live && setBeta(false),
    );
    return () => {
      live = false;
    };
  }, []);

  const names = defaultNames({
    modelTitle: engine.titleFor,
    staffName: (id) => household.agents.find((a) => a.id === id)?.name,
  });

  return (
    <div className="page-body analytics-page" data-analytics="">
      <PageHeader title="Analytics" sub="Counted on this computer, from your own chats." />
      <p className="analytics-intro">
        {COUNTED_LINE}
        {beta ? <span data-beta-sending="">{` ${PRIVACY.beta}`}</span> : null}
      </p>
      {counting.state === "counting" ? (
        <p className="analytics-status" role="status">
          Counting…
        </p>
      ) : counting.state === "failed" ? (
        <p className="analytics-status failed" role="alert">
          {counting.text}
        </p>
      ) : (
        <>
          <section className="section" aria-labelledby="analytics-conversations" data-analytics-section="conversations">
            <h2 className="section-title" id="analytics-conversations">
              Conversations
            </h2>
            <Table label="Conversations" rows={conversationRows(counting.counts, names)} />
          </section>
          <section className="section" aria-labelledby="analytics-models" data-analytics-section="models">
            <h2 className="section-title" id="analytics-models">
              Models and staff
            </h2>
            <Table label="Models and staff" rows={modelStaffRows(counting.counts, names)} />
          </section>
          <section className="section" aria-labelledby="analytics-computer" data-analytics-section="computer">
            <h2 className="section-title" id="analytics-computer">
              On this computer
            </h2>
            <Table label="On this computer" rows={[["Models installed", installedLine(engine.installed)]]} />
          </section>
        </>
      )}
    </div>
  );
}
