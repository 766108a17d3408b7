// The rules of the house exports, kept apart from the renderer so they can be
// checked on fixed inputs: the privacy copy, sizes and names, the sheet's
// texts, the wordmark's place and colour, the room-name pills, the clip's
// frame times, and the house page's name and payload colours.

import type { HousePlan } from "../plan/kinds";

export type ExportKind = "picture" | "clip";
export type ExportShape = "square" | "wide";

export interface ExportChoice {
  kind: ExportKind;
  shape: ExportShape;
  roomNames: boolean;
}

export const FIRST_CHOICE: ExportChoice = { kind: "picture", shape: "square", roomNames: false };

/** Picture sizes, largest first; the smaller is tried when the larger fails. */
export const PICTURE_SIZES: Record<ExportShape, readonly { w: number; h: number }[]> = {
  square: [{ w: 2048, h: 2048 }, { w: 1600, h: 1600 }],
  wide: [{ w: 2048, h: 1280 }, { w: 1600, h: 1000 }],
};

export const CLIP_SIZES: Record<ExportShape, { w: number; h: number; bitrate: number }> = {
  square: { w: 1080, h: 1080, bitrate: 4_500_000 },
  wide: { w: 1920, h: 1080, bitrate: 8_000_000 },
};

export const CLIP_FPS = 30;
export const CLIP_FRAMES = 240;

/** How many frames a clip has and the size of each shape. */
export interface ClipFormat {
  frames: number;
  sizes: Record<ExportShape, { w: number; h: number; bitrate: number }>;
}

/**
 * The clip the sheet makes: 8 seconds at the sizes above, or the smaller one
 * an end-to-end case sets before the page starts (`__tovrinTestClip`), so
 * making a clip there takes seconds on the processor, not minutes.
 */
export function clip_format(): ClipFormat {
  return (globalThis as { __tovrinTestClip?: ClipFormat }).__tovrinTestClip ?? { frames: CLIP_FRAMES, sizes: CLIP_SIZES };
}
export const CLIP_CODECS = ["avc1.42e028", "avc1.4d0028"] as const;
export const KEY_EVERY = 30;
export const ENCODER_QUEUE = 4;

/** The microsecond timestamp and duration of clip frame i, and whether it is a key frame. */
export function frame_time(i: number): { timestamp: number; duration: number; key: boolean } {
  return { timestamp: Math.round((i * 1_000_000) / CLIP_FPS), duration: Math.round(1_000_000 / CLIP_FPS), key: i % KEY_EVERY === 0 };
}

/** The house as an export shows it: its shape and rooms, nobody's name, no devices, no staff. */
export function privacy_copy(plan: HousePlan): HousePlan {
  const copy: HousePlan = structuredClone(plan);
  copy.name = "";
  copy.devices = [];
  copy.staff = [];
  if (copy.vehicles) copy.vehicles = copy.vehicles.map((v) => ({ ...v, name: "" }));
  delete copy.unlockedWith;
  return copy;
}

const two = (n: number) => String(n).padStart(2, "0");

/** "house-2026-01-02-picture-square-names": the local date, the kind, the shape, and the names when shown. */
export function export_stem(choice: ExportChoice, now: Date): string {
  const date = `${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())}`;
  return `house-${date}-${choice.kind}-${choice.shape}${choice.roomNames ? "-names" : ""}`;
}

export const CLIP_UNAVAILABLE = "This computer cannot make a clip.";
export const PREVIEW_FAILED = "Tovrin could not show the preview on this computer.";

export function privacy_note(roomNames: boolean): string {
  return roomNames
    ? "Picture and clip exports show your home's shape and room names, not who lives there or what is in it."
    : "Picture and clip exports show your home's shape, not who lives there or what is in it.";
}

export function export_size(choice: ExportChoice): { w: number; h: number } {
  return choice.kind === "clip" ? clip_format().sizes[choice.shape] : PICTURE_SIZES[choice.shape][0];
}

export function preview_caption(choice: ExportChoice, reduceMotion: boolean): string {
  const { w, h } = export_size(choice);
  const text = choice.kind === "clip" ? `An 8-second clip turning once round the house, ${w} by ${h} pixels, no sound.` : `A picture, ${w} by ${h} pixels.`;
  return reduceMotion && choice.kind === "clip" ? `${text} The preview holds still because Reduce Motion is on.` : text;
}

/** The choice as the sheet shows it: a stored clip is a picture where no clip can be made. */
export function shown_choice(choice: ExportChoice, canClip: boolean): ExportChoice {
  return !canClip && choice.kind === "clip" ? { ...choice, kind: "picture" } : choice;
}

/** A full path's folder with the home folder as "~" ("/home/sam/Tovrin/Exports/a.png" gives "~/Tovrin/Exports"), and its file name. */
export function saved_place(path: string): { folder: string; name: string } {
  const cut = path.lastIndexOf("/");
  const folder = cut >= 0 ? path.slice(0, cut) : "";
  const name = path.slice(cut + 1);
  const at = folder.indexOf("/Tovrin/");
  const shown = folder.endsWith("/Tovrin") ? "~/Tovrin" : at >= 0 ? `~${folder.slice(at)}` : folder;
  return { folder: shown, name };
}

// ---- the wordmark ----

export interface Box {
  left: number;
  top: number;
  w: number;
  h: number;
}

/** Where the wordmark sits in a W by H frame (the mark's own picture is 794 by 133). */
export function wordmark_box(W: number, H: number): Box {
  const w = Math.round(W * (W / H > 1.2 ? 0.12 : 0.13));
  const h = Math.round((w * 133) / 794);
  return { left: Math.round(0.05 * Math.min(W, H)), top: H - Math.round(0.075 * H) - h, w, h };
}

/** The box whose brightness picks the mark's colour: the mark's, widened by 2% of the shorter side. */
export function wordmark_probe(W: number, H: number): Box {
  const b = wordmark_box(W, H);
  const m = Math.round(0.02 * Math.min(W, H));
  const left = Math.max(0, b.left - m);
  const top = Math.max(0, b.top - m);
  return { left, top, w: Math.min(W, b.left + b.w + m) - left, h: Math.min(H, b.top + b.h + m) - top };
}

/** The 95th percentile of the relative luminance of RGBA pixels (0..1). */
export function luminance_p95(rgba: Uint8ClampedArray): number {
  const n = Math.floor(rgba.length / 4);
  if (n === 0) return 0;
  const values = new Float32Array(n);
  for (let i = 0; i < n; i++) values[i] = (0.2126 * rgba[4 * i] + 0.7152 * rgba[4 * i + 1] + 0.0722 * rgba[4 * i + 2]) / 255;
  values.sort();
  return values[Math.min(n - 1, Math.floor(0.95 * (n - 1)))];
}

export const wordmark_colour = (p95: number): "black" | "gold" => (p95 > 0.35 ? "black" : "gold");

// ---- room-name pills ----

export interface PillInput {
  id: string;
  text: string;
  /** The point the pill stands over, in pixels. */
  x: number;
  y: number;
  /** The room's floor area, for the order. */
  area: number;
}

export interface Pill extends Box {
  id: string;
  text: string;
  x: number;
  y: number;
  shift: number;
}

export interface PillStyle {
  font: number;
  spacing: number;
  height: number;
  gap: number;
}

export function pill_style(W: number, H: number): PillStyle {
  const font = Math.round(0.019 * Math.min(W, H));
  return { font, spacing: Math.round(0.08 * font), height: Math.round(1.6 * font), gap: Math.round(0.4 * font) };
}

const SHIFTS = [0, -1, 1, -2, 2];
const clash = (a: Box, b: Box) => a.left < b.left + b.w && b.left < a.left + a.w && a.top < b.top + b.h && b.top < a.top + a.h;

/**
 * Places the pills one by one, larger rooms first: each tries the shift it
 * had last frame, then 0, -1, +1, -2, +2 pill heights (plus the gap), and is
 * hidden when none is free of the wordmark and the pills before it; a pill
 * within 4% of the shorter side of an edge is dropped. `measure` gives the
 * upper-cased text's width; `previous` keeps each label's last shift.
 */
export function place_pills(labels: readonly PillInput[], W: number, H: number, measure: (text: string) => number, previous: Map<string, number>): Pill[] {
  const style = pill_style(W, H);
  const margin = 0.04 * Math.min(W, H);
  const taken: Box[] = [wordmark_box(W, H)];
  const out: Pill[] = [];
  for (const l of [...labels].sort((a, b) => b.area - a.area)) {
    const text = l.text.toUpperCase();
    const w = measure(text) + 1.4 * style.font;
    const last = previous.get(l.id);
    const order = last !== undefined ? [last, ...SHIFTS.filter((s) => s !== last)] : SHIFTS;
    for (const s of order) {
      const top = l.y - style.height - style.gap * 2 + s * (style.height + style.gap);
      const b: Box = { left: l.x - w / 2, top, w, h: style.height };
      if (b.left < margin || b.top < margin || b.left + b.w > W - margin || b.top + b.h > H - margin) continue;
      const widened: Box = { left: b.left - style.gap, top: b.top - style.gap, w: b.w + 2 * style.gap, h: b.h + 2 * style.gap };
      if (taken.some((t) => clash(t, widened))) continue;
      taken.push(b);
      previous.set(l.id, s);
      out.push({ ...b, id: l.id, text, x: l.x, y: l.y, shift: s });
      break;
    }
  }
  return out;
}

// ---- the house page ----

export const THEME_BACKGROUNDS: Record<string, string> = {
  tovrin: "#0e1631", light: "#e9edf3", dark: "#0f0f11", dusk: "#1b1230", hearth: "#24131b", orchard: "#12241b", blossom: "#f2ded8", morning: "#f2e9cf",
};

export const theme_background = (theme: string) => THEME_BACKGROUNDS[theme] ?? THEME_BACKGROUNDS.tovrin;

/** "Exports/<slug>-<UTC date>.html": the name trimmed and lower-cased, other runs as "-", "house" when nothing is left. */
export function house_page_rel(name: string, now: Date): string {
  let slug = name.trim().toLowerCase().replace(/[^a-z0-9]+/g, "-");
  if (slug.startsWith("-")) slug = slug.slice(1);
  if (slug.endsWith("-")) slug = slug.slice(0, -1);
  if (!slug) slug = "house";
  return `Exports/${slug}-${now.toISOString().slice(0, 10)}.html`;
}
