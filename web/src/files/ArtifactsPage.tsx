// Workshop > Artifacts: every text file in the household folder, grouped by
// where it lies, with a preview, a reveal button and Delete.

import { useCallback, useEffect, useRef, useState } from "react";
import { call, errorText, showError } from "../lib/bridge";
import { FoldingList, PageHeader, TimeAgo } from "../lib/frame";
import { Markdown } from "../lib/markdown";
import { confirmDialog } from "../lib/notices";
import { clearArtifactTarget, useArtifactTarget } from "./artifactTarget";
import type { FileRow } from "./commands";
import { Disclosure } from "./Disclosure";
import {
  artifactFiles,
  deleteMessage,
  foldersBetween,
  groupArtifacts,
  NOTHING_YET,
  nothingYet,
  REVEAL_LABEL,
  sizeText,
  type ArtifactGroup,
} from "./logic";
import { filesSlot } from "./slots";
import "./files.css";
import { plural } from "../lib/helpers";

export const PREVIEW_CUT = "This preview shows only the start. Open the file to read the rest.";

function Preview(props: { file: FileRow; deleted: () => void }) {
  const { file } = props;
  const [read, setRead] = useState<{ text: string; cut: boolean } | { error: string } | null>(null);
  useEffect(() => {
    let live = true;
    setRead(null);
    call("tovrin_read_text", { rel: file.path })
      .then(([text, cut]) => live && setRead({ text, cut: cut === true }))
      .catch((err) => live && setRead({ error: errorText(err) }));
    return () => {
      live = false;
    };
  }, [file.path, file.modified_ms]);
  const remove = async () => {
    const yes = await confirmDialog({
      title: "Delete this file?",
      message: deleteMessage(file),
      action: `Delete ${file.name}`,
      destructive: true,
    });
    if (!yes) return;
    try {
      await call("tovrin_delete", { rel: file.path });
    } catch (err) {
      showError(err, "File not deleted");
    }
    props.deleted();
  };
  return (
    <section className="artifact-preview" aria-label={file.name} data-preview={file.path}>
      <div className="artifact-preview-head">
        <h2 title={file.path}>{file.name}</h2>
        <button type="button" className="button" onClick={() => void call("tovrin_reveal", { rel: file.path }).catch((e) => showError(e))}>
          {REVEAL_LABEL}
        </button>
        <button type="button" className="button danger" onClick={() => void remove()}>
          Delete
        </button>
      </div>
      <div className="artifact-preview-body" data-preview-body="">
        {read === null ? (
          <p className="section-note">Loading…</p>
        ) : "error" in read ? (
          <p className="error-line">{read.error}</p>
        ) : (
          <>
            {/\.md$/i.test(file.name) ? <Markdown text={read.text} className="reply-text" /> : <pre>{read.text}</pre>}
            {read.cut ? <p className="section-note">{PREVIEW_CUT}</p> : null}
          </>
        )}
      </div>
    </section>
  );
}

function GroupSection(props: {
  group: ArtifactGroup;
  open: boolean;
  toggle: () => void;
  selected: string | null;
  pick: (file: FileRow) => void;
}) {
  const { group } = props;
  const n = group.files.length;
  return (
    <Disclosure
      className="artifact-group"
      level={2}
      title={group.title}
      count={plural(n, "file")}
      open={props.open}
      toggle={props.toggle}
      attr={{ "data-group": group.title }}
    >
      {group.note ? <p className="section-note">{group.note}</p> : null}
      <FoldingList
        items={group.files}
        selected={(f) => f.path === props.selected}
        render={(f) => {
          const between = foldersBetween(group, f);
          return (
            <button
              type="button"
              className="row-button artifact-row"
              data-artifact={f.path}
              aria-current={f.path === props.selected ? true : undefined}
              onClick={() => props.pick(f)}
            >
              <span className="artifact-name">
                {f.name}
                {between ? <span className="artifact-where">{` · ${between}`}</span> : null}
              </span>
              <span className="artifact-meta" title={new Date(f.modified_ms).toLocaleString()}>
                {sizeText(f.size_bytes)} · <TimeAgo ms={f.modified_ms} />
              </span>
            </button>
          );
        }}
      />
    </Disclosure>
  );
}

export function ArtifactsPage() {
  const [groups, setGroups] = useState<ArtifactGroup[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [selected, setSelected] = useState<FileRow | null>(null);
  const [opened, setOpened] = useState<Map<string, boolean>>(new Map());
  const target = useArtifactTarget();
  const body = useRef<HTMLDivElement | null>(null);

  const list = useCallback(async () => {
    try {
      const rows = await call("tovrin_list", { rel: "", depth: 3 });
      setGroups(groupArtifacts(artifactFiles(Array.isArray(rows) ? rows : [])));
      setError(null);
    } catch (err) {
      setGroups([]);
      setError(errorText(err));
    }
  }, []);
  useEffect(() => {
    void list();
  }, [list]);

  const groupOf = (path: string) =>
    groups?.find((g) => g.files.some((f) => f.path === path))?.title ?? null;

  const pick = useCallback((file: FileRow) => setSelected(file), []);

  // A file another screen asked for: pick it and clear the request.
  useEffect(() => {
    if (!target || groups === null) return;
    const row = groups.flatMap((g) => g.files).find((f) => f.path === target.path) ?? target;
    setSelected(row);
    clearArtifactTarget();
  }, [target, groups]);

  // The group of the picked file opens and its row comes into view.
  const selectedGroup = selected ? groupOf(selected.path) : null;
  useEffect(() => {
    if (!selected || !selectedGroup) return;
    setOpened((m) => (m.get(selectedGroup) ? m : new Map(m).set(selectedGroup, true)));
    requestAnimationFrame(() => {
      const row = body.current?.querySelector(`[data-artifact="${CSS.escape(selected.path)}"]`);
      row?.scrollIntoView?.({ block: "nearest" });
    });
  }, [selected, selectedGroup]);

  const isOpen = (g: ArtifactGroup) => opened.get(g.title) ?? g.openAtFirst;
  const HouseExport = filesSlot("house-export");

  return (
    <div className="page-body artifacts-page" ref={body}>
      <PageHeader title="Artifacts" sub="Text files in your Tovrin folder." />
      <p className="section-note">Open them in any app.</p>
      {error ? <p className="error-line">{error}</p> : null}
      {HouseExport ? <HouseExport /> : null}
      {groups === null ? null : (
        <div className={`artifacts${selected ? "" : " no-preview"}`}>
          <div className="artifact-groups">
            {nothingYet(groups) ? <p className="section-note" data-nothing-yet="">{NOTHING_YET}</p> : null}
            {groups.map((g) => (
              <GroupSection
                key={g.title}
                group={g}
                open={isOpen(g)}
                toggle={() => setOpened((m) => new Map(m).set(g.title, !isOpen(g)))}
                selected={selected?.path ?? null}
                pick={pick}
              />
            ))}
          </div>
          {selected ? (
            <Preview
              key={selected.path}
              file={selected}
              deleted={() => {
                setSelected(null);
                void list();
              }}
            />
          ) : null}
        </div>
      )}
    </div>
  );
}
