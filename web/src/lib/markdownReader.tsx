// The Markdown reader behind `Markdown` (markdown.tsx), in a script of its
// own: GitHub-style tables and lists; raw HTML in the text is dropped, and
// outside links open through the backend (the root's link handler).

import { createElement, type ReactNode } from "react";
import ReactMarkdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";

const plugins = [remarkGfm];

export interface MarkdownOptions {
  /** The level each heading level (1 to 6) is drawn at. */
  headingLevel?: (level: number) => number;
  /** Draws a link itself; answers undefined to leave it a plain link. */
  link?: (href: string, children: ReactNode) => ReactNode | undefined;
}

function componentsFor(options: MarkdownOptions): Components | undefined {
  const { headingLevel, link } = options;
  if (!headingLevel && !link) return undefined;
  const out: Components = {};
  if (headingLevel) {
    for (let level = 1; level <= 6; level++) {
      const tag = `h${Math.min(6, Math.max(1, headingLevel(level)))}`;
      out[`h${level}` as "h1"] = ({ children }) => createElement(tag, null, children);
    }
  }
  if (link) {
    out.a = ({ href, children }) => link(href ?? "", children) ?? <a href={href}>{children}</a>;
  }
  return out;
}

export type MarkdownProps = { text: string; className?: string } & MarkdownOptions;

export function Markdown(props: MarkdownProps) {
  return (
    <div className={`markdown${props.className ? ` ${props.className}` : ""}`} data-live-links="">
      <ReactMarkdown remarkPlugins={plugins} skipHtml components={componentsFor(props)}>
        {props.text}
      </ReactMarkdown>
    </div>
  );
}
