// Preview branch for reading an attached file: pictures answer a tiny PNG,
// text kinds a demo text, anything else the refusal.

import { addPreviewBranches, fail } from "./backend";

const PIXEL = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
const PICTURES = new Set(["png", "jpg", "jpeg", "webp", "gif", "heic", "heif"]);
const TEXTS = new Set(["md", "txt", "csv", "json", "log", "yaml", "yml", "toml", "html", "xml", "pdf"]);
const LIMIT = 24_000;

function baseName(path: string): string {
  const parts = path.split("/").filter((p) => p !== "");
  return parts[parts.length - 1] ?? path;
}

addPreviewBranches({
  read_attachment: (args) => {
    const path = String(args.path ?? "");
    const name = baseName(path);
    const dot = name.lastIndexOf(".");
    const ext = dot > 0 ? name.slice(dot + 1).toLowerCase() : "";
    if (PICTURES.has(ext)) return { name, kind: "image", text: "", data_url: PIXEL, truncated: false, chars: 0 };
    if (!TEXTS.has(ext)) fail(`Tovrin cannot read .${ext} files.`);
    const full = (/long/i.test(name) ? "Line of a long demo file. ".repeat(1200) : `This is the demo text of ${name}.`).replace(/\s+/g, " ");
    return { name, kind: "text", text: full.slice(0, LIMIT), data_url: null, truncated: full.length > LIMIT, chars: full.length };
  },
});
