// Workshop > Memory files: the files behind Household > Memory, each with its
// title and status, an editor (the Memory log read only), and the meter on
// the HOUSE.md pane.

import { useCallback, useEffect, useState } from "react";
import { call, errorText } from "../lib/bridge";
import { PageHeader } from "../lib/frame";
import { notify } from "../lib/notices";
import { useNavigation } from "../lib/context";
import { useMemory } from "./context";
import { FileEditor, REVEAL_LABEL } from "../files";
import { memoryFileRows, type MemoryFileRow } from "./logic";
import { HouseMeter } from "./parts";
import { takeAskedMemoryFile } from "./request";
import "./commands";
import "./memory.css";

const HOUSE_MISSING = 'Nothing here yet. Start a chat message with "Remember that" to add a fact.';

function FilePane(props: { row: MemoryFileRow; shown: boolean; setDirty: (dirty: boolean) => void }) {
  const { row } = props;
  const [houseText, setHouseText] = useState<string | null>(null);
  const isHouse = row.rel === "HOUSE.md";
  return (
    <section className="memory-file-pane" data-memory-pane={row.rel} hidden={!props.shown} aria-label={row.title}>
      <h2 className="section-title">{row.title}</h2>
      <p className="section-note">{row.sentence}</p>
      <div className="memory-file-where">
        <span>Saved on this computer as ~/Tovrin/{row.rel}</span>
        <button
          type="button"
          className="button small"
          onClick={() => void call("tovrin_reveal", { rel: row.rel }).catch((err) => notify(errorText(err), { kind: "error" }))}
        >
          {REVEAL_LABEL}
        </button>
      </div>
      {isHouse ? <HouseMeter reload={houseText} /> : null}
      <FileEditor
        rel={row.rel}
        rows={18}
        prose
        label={row.title}
        readOnly={row.readOnly}
        whole
        reveal={false}
        shortcut={props.shown}
        missing={isHouse ? HOUSE_MISSING : undefined}
        onDirty={props.setDirty}
        onText={isHouse ? setHouseText : undefined}
      />
    </section>
  );
}

export function MemoryFilesPage() {
  const nav = useNavigation();
  const { waiting, loadWaiting } = useMemory();
  const [rows, setRows] = useState<MemoryFileRow[]>(() => memoryFileRows([]));
  const [current, setCurrent] = useState(() => takeAskedMemoryFile() ?? "HOUSE.md");
  const [opened, setOpened] = useState<ReadonlySet<string>>(() => new Set([current]));
  const [dirty, setDirty] = useState<ReadonlyMap<string, boolean>>(new Map());

  useEffect(() => {
    let live = true;
    call("tovrin_list", { rel: "Memory", depth: 1 })
      .then((entries) => live && setRows(memoryFileRows(Array.isArray(entries) ? entries : [])))
      .catch(() => undefined);
    void loadWaiting();
    return () => {
      live = false;
    };
  }, [loadWaiting]);

  const pick = (rel: string) => {
    setCurrent(rel);
    setOpened((o) => (o.has(rel) ? o : new Set([...o, rel])));
  };
  const markDirty = useCallback((rel: string, on: boolean) => {
    setDirty((d) => (Boolean(d.get(rel)) === on ? d : new Map(d).set(rel, on)));
  }, []);

  return (
    <div className="page-body memory-files-page">
      <PageHeader
        title="Memory files"
        sub="These are the files behind Household > Memory. You can read them all, and edit all but the Memory log."
      />
      <div className="memory-files">
        <ul className="memory-file-list" aria-label="Memory files">
          {rows.map((r) => (
            <li key={r.rel}>
              <button
                type="button"
                className="memory-file-row"
                data-memory-file={r.rel}
                aria-current={r.rel === current ? "true" : undefined}
                onClick={() => pick(r.rel)}
              >
                <span className="memory-file-title">
                  {r.title}
                  {dirty.get(r.rel) ? (
                    <span className="unsaved-dot" aria-hidden="false">
                      <span className="sr-only">edited, not saved</span>
                    </span>
                  ) : null}
                </span>
                <span className="memory-file-status">{r.status}</span>
              </button>
            </li>
          ))}
        </ul>
        <div className="memory-file-panes">
          {rows
            .filter((r) => opened.has(r.rel))
            .map((r) => (
              <FilePane key={r.rel} row={r} shown={r.rel === current} setDirty={(on) => markDirty(r.rel, on)} />
            ))}
        </div>
      </div>
      <p className="memory-files-foot" data-memory-foot="">
        {waiting !== null && waiting > 0 ? (
          <>
            {waiting} waiting for your yes{" "}
            <button
              type="button"
              className="button small"
              onClick={() => {
                nav.setHouseholdSection("memory");
                nav.setPage("household");
              }}
            >
              Review
            </button>
          </>
        ) : (
          "Lines waiting for your yes are in Household > Memory."
        )}
      </p>
    </div>
  );
}
