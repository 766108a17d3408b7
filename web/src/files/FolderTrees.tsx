// The folder tree on the page, in two places: the inspector's Your folders
// pane (the folders the open staff member reads are highlighted) and
// Household > Folders (what goes where, the folders the household's focus
// lights, a note for each well-known folder).

import { useCallback, useEffect, useState, type KeyboardEvent } from "react";
import { call, subscribe } from "../lib/bridge";
import { PageHeader, ToolbarItems } from "../lib/frame";
import { FILE_MANAGER } from "../lib/keys";
import type { FolderNode } from "../household/commands";
import { useHousehold } from "../household/context";
import { useNavigation } from "../lib/context";
import {
  folder_count_parts,
  folder_notes,
  grantedPaths,
  isBeta,
  isGranted,
  litFolders,
  opensAtFirst,
} from "./logic";
import "./files.css";

export const PANE_EMPTY = "Nothing here yet. Drop a file in the Inbox, or ask Tovrin to remember something.";
export const PAGE_EMPTY =
  "Nothing here yet. The folders are made the first time the app opens; if they are missing, quit and open Tovrin again.";

export function Counts(props: { node: FolderNode; beta?: boolean }) {
  if (props.beta) return <span className="folder-counts">not read by staff</span>;
  const parts = folder_count_parts(props.node);
  if (parts.length === 0)
    return (
      <span className="folder-counts">
        <span className="empty">empty</span>
      </span>
    );
  return (
    <span className="folder-counts">
      {parts.map((p, i) => (
        <span key={p.text}>
          {i > 0 ? " · " : ""}
          <span className={p.warn ? "warn" : undefined}>{p.text}</span>
        </span>
      ))}
    </span>
  );
}

function readTree(): Promise<FolderNode[]> {
  return call("tovrin_tree")
    .then((t) => (Array.isArray(t) ? t : []))
    .catch(() => []);
}

const reveal = (path: string) => void call("tovrin_reveal", { rel: path }).catch(() => undefined);

function Toggle(props: { node: FolderNode; open: boolean; set: (open: boolean) => void }) {
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "ArrowRight" && !props.open) {
      e.preventDefault();
      props.set(true);
    } else if (e.key === "ArrowLeft" && props.open) {
      e.preventDefault();
      props.set(false);
    }
  };
  return (
    <button
      type="button"
      className="tree-toggle"
      aria-label={`${props.open ? "Collapse" : "Expand"} ${props.node.name}`}
      aria-expanded={props.open}
      onClick={() => props.set(!props.open)}
      onKeyDown={onKey}
    >
      <span className={`triangle${props.open ? " open" : ""}`} aria-hidden="true">
        ▸
      </span>
    </button>
  );
}

const Blank = () => <span className="tree-blank" aria-hidden="true" />;

// ------------------------------------------------------------------ Your folders pane

export function FolderPane() {
  const { agents, activeAgent } = useHousehold();
  const [tree, setTree] = useState<FolderNode[] | null>(null);
  const [opened, setOpened] = useState<Set<string>>(new Set());
  const load = useCallback(() => {
    void readTree().then(setTree);
  }, []);
  const staffId = activeAgent?.id ?? null;
  useEffect(load, [load, staffId]);
  useEffect(() => subscribe("images-described", (p) => p?.finished === true && load()), [load]);

  const member = staffId ? (agents.find((a) => a.id === staffId) ?? activeAgent) : null;
  const granted = member ? grantedPaths(member.folders) : [];
  const line = member
    ? granted.length > 0
      ? "Highlighted folders are the ones this staff member can read."
      : "This staff member reads no folders."
    : "Open a chat with a staff member to see which folders they read.";
  const marked = (path: string) => granted.length > 0 && isGranted(path, granted);
  const set = (path: string, open: boolean) =>
    setOpened((s) => {
      const next = new Set(s);
      if (open) next.add(path);
      else next.delete(path);
      return next;
    });

  const row = (node: FolderNode, top: boolean) => (
    <div className={`folder-row${marked(node.path) ? " granted" : ""}`} data-folder={node.path} data-granted={marked(node.path) || undefined}>
      {top ? node.children.length > 0 ? <Toggle node={node} open={opened.has(node.path)} set={(o) => set(node.path, o)} /> : <Blank /> : null}
      <button type="button" className="folder-name" title={`Show in ${FILE_MANAGER}`} onClick={() => reveal(node.path)}>
        {node.name}
      </button>
      <Counts node={node} />
    </div>
  );

  return (
    <section className="folders-pane" aria-label="Your folders" data-folders-pane="">
      <div className="folders-pane-head">
        <h2 className="inspector-title">Your folders</h2>
        <button type="button" className="link-button" onClick={load}>
          Refresh
        </button>
      </div>
      <p className="inspector-note">{line}</p>
      {tree !== null && tree.length === 0 ? <p className="section-note">{PANE_EMPTY}</p> : null}
      {tree && tree.length > 0 ? (
        <ul className="folder-tree">
          {tree.map((node) => (
            <li key={node.path}>
              {row(node, true)}
              {opened.has(node.path) && node.children.length > 0 ? (
                <ul className="folder-tree">
                  {node.children.map((c) => (
                    <li key={c.path}>{row(c, false)}</li>
                  ))}
                </ul>
              ) : null}
            </li>
          ))}
        </ul>
      ) : null}
    </section>
  );
}

// ------------------------------------------------------------------ Household > Folders

function PageNode(props: { node: FolderNode; lit: Set<string>; opened: Map<string, boolean>; set: (path: string, open: boolean) => void }) {
  const { node, lit } = props;
  const open = props.opened.get(node.path) ?? opensAtFirst(node, lit);
  const isLit = lit.has(node.path);
  const note = folder_notes(node.path);
  return (
    <li>
      <div className={`folder-row${isLit ? " lit" : ""}`} data-folder={node.path} data-lit={isLit || undefined}>
        {node.children.length > 0 ? <Toggle node={node} open={open} set={(o) => props.set(node.path, o)} /> : <Blank />}
        <button type="button" className="folder-name" title={`Reveal ${node.path} in ${FILE_MANAGER}`} onClick={() => reveal(node.path)}>
          {node.name}
        </button>
        {isLit ? <span className="start-here">start here</span> : null}
        <Counts node={node} beta={isBeta(node.path)} />
        {note ? <p className="folder-note">{note}</p> : null}
      </div>
      {open && node.children.length > 0 ? (
        <ul className="folder-tree">
          {node.children.map((c) => (
            <PageNode key={c.path} node={c} lit={lit} opened={props.opened} set={props.set} />
          ))}
        </ul>
      ) : null}
    </li>
  );
}

export const READ_KINDS_LINE =
  "Tovrin can read text, Markdown, spreadsheet-style CSV, JSON and PDF files. Each folder shows how many files your staff can read now and how many they cannot read yet. To see why, open that folder's staff member under Household > Staff.";

export function FoldersPage() {
  const { profile } = useHousehold();
  const nav = useNavigation();
  const [tree, setTree] = useState<FolderNode[] | null>(null);
  const [opened, setOpened] = useState<Map<string, boolean>>(new Map());
  const load = useCallback(() => {
    void readTree().then(setTree);
  }, []);
  useEffect(() => {
    load();
    window.addEventListener("focus", load);
    return () => window.removeEventListener("focus", load);
  }, [load]);
  const lit = litFolders(profile?.focus);
  const openHome = () => void call("reveal_path", { path: "~/Tovrin" }).catch(() => undefined);
  const set = (path: string, open: boolean) => setOpened((m) => new Map(m).set(path, open));

  return (
    <div className="page-body folders-page">
      <PageHeader title="Folders" sub="Put each file in the folder that fits, and the staff who use it can answer from it." />
      <ToolbarItems>
        <button type="button" className="button" onClick={openHome}>
          Open in {FILE_MANAGER}
        </button>
      </ToolbarItems>
      <section className="section">
        <h2 className="section-title">What goes where</h2>
        {tree === null ? (
          <div className="folder-tree-placeholder" aria-hidden="true" />
        ) : tree.length === 0 ? (
          <p className="section-note">{PAGE_EMPTY}</p>
        ) : (
          <ul className="folder-tree" data-folders-page-tree="">
            {tree.map((node) => (
              <PageNode key={node.path} node={node} lit={lit} opened={opened} set={set} />
            ))}
          </ul>
        )}
        <p className="section-note">{READ_KINDS_LINE}</p>
      </section>
      <section className="section">
        <h2 className="section-title">Three ways to fill them</h2>
        <ul className="fill-ways">
          <li className="fill-way">
            <div>
              <h3>Drag files in from {FILE_MANAGER}</h3>
              <p>
                Recipes, statements, the insurance policy, class notes: drop each into the folder that fits. Come back here and the counts above
                show what the staff can now read.
              </p>
            </div>
            <button type="button" className="button" onClick={openHome}>
              Open ~/Tovrin
            </button>
          </li>
          <li className="fill-way">
            <div>
              <h3>Not sure where something goes</h3>
              <p>
                Put it in the Inbox. Household &gt; Filing reads it and proposes a folder, and nothing moves until you say so. This is the only step on
                this page that needs the AI on.
              </p>
            </div>
            <button type="button" className="button" onClick={() => nav.setHouseholdSection("filing")}>
              Open Filing
            </button>
          </li>
          <li className="fill-way">
            <div>
              <h3>Coming from another assistant</h3>
              <p>
                Copy a prompt from Move In, paste it into the assistant you used before, then paste its reply back into Tovrin. It lands in Memory,
                which Tovrin looks up when a question is about it. You carry the text across yourself; nothing is fetched.
              </p>
            </div>
            <button
              type="button"
              className="button"
              onClick={() => {
                nav.setWorkshopSection("movein");
                nav.setPage("workshop");
              }}
            >
              Move In
            </button>
          </li>
        </ul>
      </section>
    </div>
  );
}
