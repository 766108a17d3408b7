// The Chat page's attachments: files from the dialog and from drops read
// by the backend, pasted files and pictures read in the page, and the
// pending chips removed.

import { call, ERROR_CONTEXTS, openFileDialog, showError } from "../lib/bridge";
import { notify } from "../lib/notices";
import { addPending, PASTE_PICTURE_LIMIT, pastedKind, pastedName, pastedText, type Attachment } from "./logic";
import type { ChatSettersAndRefs } from "./hands";

const ATTACH_EXTENSIONS = ["pdf", "txt", "md", "csv", "json", "log", "png", "jpg", "jpeg", "webp", "gif", "heic", "heif"];

export function attachActions(h: ChatSettersAndRefs) {
  const { live, setPending, setGate } = h;
  let pasteCounter = 0;

  const attachPaths = async (paths: string[]) => {
    for (const path of paths) {
      try {
        const a = (await call("read_attachment", { path })) as Attachment;
        if (a && typeof a.name === "string") setPending((p) => addPending(p, a));
      } catch (err) {
        showError(err, ERROR_CONTEXTS.attach);
      }
    }
  };

  const pickFiles = async () => {
    const chosen = await openFileDialog({ multiple: true, filters: [{ name: "Documents and images", extensions: ATTACH_EXTENSIONS }] });
    if (!chosen) return;
    await attachPaths(Array.isArray(chosen) ? chosen : [chosen]);
  };

  const removePending = (name: string) => setPending((p) => p.filter((a) => a.name !== name));
  const removePictures = () => {
    setPending((p) => p.filter((a) => a.kind !== "image"));
    setGate(null);
  };

  const pasteFiles = async (files: File[]) => {
    const taken = new Set(live.current.pending.map((a) => a.name));
    for (const file of files) {
      const kind = pastedKind(file.type, file.name);
      if (kind === null) {
        notify(`${file.name || "That file"} cannot be pasted. Drop it onto the window instead.`, { kind: "error" });
        continue;
      }
      const name = pastedName(file.name, file.type, kind, taken, () => ++pasteCounter);
      if (kind === "image" && file.size > PASTE_PICTURE_LIMIT) {
        notify(`${name} is over 12 MB, the most a picture can be.`, { kind: "error" });
        continue;
      }
      try {
        const a: Attachment =
          kind === "image"
            ? { name, kind: "image", text: "", data_url: await readAs(file, "url"), truncated: false, chars: 0 }
            : pastedText(name, await readAs(file, "text"));
        taken.add(name);
        setPending((p) => addPending(p, a));
      } catch {
        notify(kind === "image" ? "Could not read that picture." : "Could not read that file.", { kind: "error" });
      }
    }
  };

  return { attachPaths, pickFiles, removePending, removePictures, pasteFiles };
}

function readAs(file: File, how: "url" | "text"): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => (typeof reader.result === "string" ? resolve(reader.result) : reject(new Error("unreadable")));
    reader.onerror = () => reject(reader.error ?? new Error("unreadable"));
    if (how === "url") reader.readAsDataURL(file);
    else reader.readAsText(file);
  });
}
