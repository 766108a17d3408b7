// Small pieces the memory screens share: the information tip, a kept line's
// limited Markdown (bold, italics, code), the body of a proposal with its
// replace box or merged lines, and the Always in mind meter.

import { Fragment, useEffect, useId, useState, type ReactNode } from "react";
import { call } from "../lib/bridge";
import { FillMeter } from "../lib/frame";
import { descriptionLine, plainForm, type Proposal } from "./logic";
import "./commands";

export function InfoTip(props: { label: string; children: ReactNode }) {
  const [open, setOpen] = useState(false);
  const id = useId();
  return (
    <span className="info-tip">
      <button
        type="button"
        className="info-tip-button"
        aria-label={props.label}
        title={props.label}
        aria-expanded={open}
        aria-controls={id}
        onClick={() => setOpen((o) => !o)}
        onKeyDown={(e) => {
          if (e.key === "Escape") setOpen(false);
        }}
      >
        i
      </button>
      {open ? (
        <span id={id} className="info-tip-text" role="note">
          {props.children}
        </span>
      ) : null}
    </span>
  );
}

const INLINE = /(`[^`]+`|\*\*[^*]+\*\*|__[^_]+__|\*[^*\s][^*]*\*|(?<![\p{L}\p{N}])_[^_\s][^_]*_(?![\p{L}\p{N}]))/u;

/** A line as Markdown limited to bold, italics and code. */
export function InlineMarkdown(props: { text: string }) {
  const parts = props.text.split(INLINE).filter((p) => p !== "");
  return (
    <>
      {parts.map((p, i) => {
        if (p.length > 2 && p.startsWith("`") && p.endsWith("`")) return <code key={i}>{p.slice(1, -1)}</code>;
        if (p.length > 4 && (p.startsWith("**") || p.startsWith("__")) && p.endsWith(p.slice(0, 2))) return <strong key={i}>{p.slice(2, -2)}</strong>;
        if (p.length > 2 && (p.startsWith("*") || p.startsWith("_")) && p.endsWith(p[0]!)) return <em key={i}>{p.slice(1, -1)}</em>;
        return <Fragment key={i}>{p}</Fragment>;
      })}
    </>
  );
}

/** A proposal's text, where it will go, its reason, and what it replaces. */
export function ProposalBody(props: { proposal: Proposal; ticked: boolean; setTicked: (on: boolean) => void }) {
  const p = props.proposal;
  return (
    <div className="proposal-body">
      <p className="proposal-text">
        <strong>{p.text}</strong>
      </p>
      <p className="proposal-where">{descriptionLine(p)}</p>
      {p.reason ? <p className="proposal-reason">{p.reason}</p> : null}
      {p.supersedes.length === 1 ? (
        <label className="proposal-replace">
          <input type="checkbox" checked={props.ticked} onChange={(e) => props.setTicked(e.target.checked)} />
          Tick to replace “{plainForm(p.supersedes[0]!)}” with this one. Leave unticked to keep both.
        </label>
      ) : null}
      {p.supersedes.length > 1 ? (
        <div className="proposal-merge">
          <p>These {p.supersedes.length} lines become the one above and move to your Memory log:</p>
          <ul>
            {p.supersedes.map((line, i) => (
              <li key={i}>“{plainForm(line)}”</li>
            ))}
          </ul>
        </div>
      ) : null}
    </div>
  );
}

export const rememberLabel = (p: Proposal) => (p.supersedes.length > 1 ? "Tidy It Up" : "Remember It");

/** The Always in mind meter from memory_house_usage; `reload` changes reload it. */
export function HouseMeter(props: { reload?: unknown; usage?: [number, number] | null }) {
  const [own, setOwn] = useState<[number, number] | null>(null);
  const given = props.usage !== undefined;
  useEffect(() => {
    if (given) return;
    let live = true;
    call("memory_house_usage")
      .then((u) => live && setOwn(u))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [props.reload, given]);
  const usage = given ? props.usage : own;
  if (!usage) return null;
  return (
    <div className="house-meter" data-house-meter="">
      <FillMeter used={usage[0]} budget={usage[1]} label={(u, b) => `${u} of ${b} characters used.`} />
    </div>
  );
}
