// Markdown as the household reads it: chat replies, help pages and release
// notes. GitHub-style tables and lists; raw HTML in the text is dropped, and
// outside links open through the backend (the root's link handler).

import ReactMarkdown from "react-markdown";
import remarkGfm from "remark-gfm";

const plugins = [remarkGfm];

export function Markdown(props: { text: string; className?: string }) {
  return (
    <div className={`markdown${props.className ? ` ${props.className}` : ""}`} data-live-links="">
      <ReactMarkdown remarkPlugins={plugins} skipHtml>
        {props.text}
      </ReactMarkdown>
    </div>
  );
}
