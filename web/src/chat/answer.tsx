// How an answer's text is drawn: Markdown with the extensions of
// remark-gfm, page places as in-page links, outside links by the answer's
// link mode, and code blocks with their label, copy button and colours.

import { Children, isValidElement, memo, useState, type ReactElement, type ReactNode } from "react";
import ReactMarkdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import { highlight } from "./highlight";
import { chatSlot } from "../lib/chatSlots";
import { codeLabel, LINK_TITLE_ELSEWHERE, LINK_TITLES, shownAddress, type LinkMode } from "./logic";
import { WithPageLinks } from "./pageLinks";

const plugins = [remarkGfm];

function linkChildren(children: ReactNode): ReactNode {
  return Children.map(children, (c) => (typeof c === "string" ? <WithPageLinks text={c} /> : c));
}

function textOf(node: ReactNode): string {
  if (typeof node === "string" || typeof node === "number") return String(node);
  if (Array.isArray(node)) return node.map(textOf).join("");
  if (isValidElement(node)) return textOf((node as ReactElement<{ children?: ReactNode }>).props.children);
  return "";
}

export function CodeBlock(props: { code: string; tag: string | null }) {
  const { label, lang } = codeLabel(props.tag);
  const [copied, setCopied] = useState(false);
  const tokens = highlight(props.code, lang);
  const copy = (text: string) =>
    navigator.clipboard?.writeText(text).then(
      () => {
        setCopied(true);
        setTimeout(() => setCopied(false), 1600);
      },
      () => undefined,
    );
  // The staff members' part of the page gives recipe and pantry blocks a header with a save button.
  const Header = chatSlot("recipe-save");
  return (
    <div className="code-block" data-code-block="" data-lang={lang ?? ""}>
      {Header ? (
        <Header language={props.tag} text={props.code} copy={copy} copied={copied} />
      ) : (
        <div className="code-head">
          <span className="code-label">{label}</span>
          <button type="button" className="button small" onClick={() => void copy(props.code)}>
            {copied ? "Copied" : "Copy code"}
          </button>
        </div>
      )}
      <pre>
        <code>
          {tokens.map((t, i) => (t.kind ? <span key={i} className={`tok-${t.kind}`}>{t.text}</span> : t.text))}
        </code>
      </pre>
    </div>
  );
}

function componentsFor(mode: LinkMode): Components {
  const wrap = (Tag: "p" | "li" | "td" | "th" | "strong" | "em" | "h1" | "h2" | "h3" | "h4" | "h5" | "h6") =>
    function Wrapped({ children }: { children?: ReactNode }) {
      return <Tag>{linkChildren(children)}</Tag>;
    };
  return {
    p: wrap("p"),
    li: wrap("li"),
    td: wrap("td"),
    th: wrap("th"),
    strong: wrap("strong"),
    em: wrap("em"),
    h1: wrap("h4"),
    h2: wrap("h4"),
    h3: wrap("h5"),
    h4: wrap("h5"),
    h5: wrap("h6"),
    h6: wrap("h6"),
    a: ({ href, children }) => {
      const target = href ?? "";
      if (mode === "live") return <a href={target} data-live-link="">{children}</a>;
      const text = textOf(children);
      const address = shownAddress(target, text);
      const title = mode === "arriving" ? undefined : mode === "calendar" || mode === "outside" ? LINK_TITLES[mode] : LINK_TITLE_ELSEWHERE;
      return (
        <span className="not-link" title={title} data-not-link="">
          {children}
          {address ? ` (${address})` : null}
        </span>
      );
    },
    pre: ({ children }) => {
      const code = Children.toArray(children).find(isValidElement) as ReactElement<{ className?: string; children?: ReactNode }> | undefined;
      const cls = code?.props.className ?? "";
      const tag = /language-(\S+)/.exec(cls)?.[1] ?? null;
      return <CodeBlock code={textOf(code?.props.children ?? children).replace(/\n$/, "")} tag={tag} />;
    },
  };
}

const COMPONENTS: Record<LinkMode, Components> = {
  live: componentsFor("live"),
  calendar: componentsFor("calendar"),
  outside: componentsFor("outside"),
  arriving: componentsFor("arriving"),
};

/** Splits a text at blank lines outside fenced code, so finished blocks are not parsed again. */
export function markdownBlocks(text: string): string[] {
  const blocks: string[] = [];
  let current: string[] = [];
  let fence: string | null = null;
  for (const line of text.split("\n")) {
    const mark = /^\s*(```|~~~)/.exec(line)?.[1] ?? null;
    if (mark && (fence === null || mark === fence)) fence = fence === null ? mark : null;
    if (fence === null && line.trim() === "" && current.length > 0) {
      blocks.push(current.join("\n"));
      current = [];
      continue;
    }
    current.push(line);
  }
  if (current.length > 0) blocks.push(current.join("\n"));
  return blocks;
}

const Block = memo(function Block(props: { text: string; mode: LinkMode }) {
  return (
    <ReactMarkdown remarkPlugins={plugins} skipHtml components={COMPONENTS[props.mode]}>
      {props.text}
    </ReactMarkdown>
  );
});

export const AnswerText = memo(function AnswerText(props: { text: string; mode: LinkMode }) {
  // While the answer arrives only its last block changes; the finished answer is drawn whole.
  const blocks = props.mode === "arriving" ? markdownBlocks(props.text) : [props.text];
  return (
    <div className="markdown answer-text" data-live-links={props.mode === "live" ? "" : undefined}>
      {blocks.map((b, i) => (
        <Block key={i} text={b} mode={props.mode} />
      ))}
    </div>
  );
});
