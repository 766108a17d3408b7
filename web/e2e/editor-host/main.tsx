// A page that places only the text-file editor (and the notices its Undo
// rides on), for the end-to-end cases against the real backend while no
// screen of the application places it yet. The query names its settings.
import "../../src/styles/theme.css";
import "../../src/styles/shell.css";
import { createRoot } from "react-dom/client";
import { FileEditor } from "../../src/files";
import { NoticeHost } from "../../src/shell/notices";

const q = new URLSearchParams(window.location.search);
createRoot(document.getElementById("root")!).render(
  <main className="page-body" data-editor-host="">
    <FileEditor rel={q.get("rel") ?? ""} missing={q.get("missing") ?? undefined} shortcut={q.has("shortcut")} />
    <NoticeHost />
  </main>,
);
