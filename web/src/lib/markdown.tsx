// Markdown as the household reads it: chat replies, help pages and release
// notes. The reader (markdownReader.tsx) and its parser come with their own
// script the first time any Markdown is shown; until it has arrived the text
// shows as it stands, so nothing waits on it.

import { onDemand } from "./lazy";
import type { MarkdownProps } from "./markdownReader";

export type { MarkdownOptions } from "./markdownReader";

export const Markdown = onDemand<MarkdownProps>(
  () => import("./markdownReader").then((m) => m.Markdown),
  (props) => (
    <div className={`markdown markdown-plain${props.className ? ` ${props.className}` : ""}`} data-markdown-loading="">
      <p>{props.text}</p>
    </div>
  ),
);
