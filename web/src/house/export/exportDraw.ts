// Drawing and encoding the picture and clip exports: the privacy copy drawn
// offscreen, the room-name pills and the wordmark laid over each frame on a
// 2D canvas, the PNG, and the clip through the web view's H.264 encoder into
// the MP4 writer.

import { WORDMARKS } from "../../lib/theme";
import type { HousePlan } from "../plan/kinds";
import { offscreen_view, type Cutaway, type OffscreenView } from "../scene/views";
import {
  CLIP_CODECS, CLIP_FPS, ENCODER_QUEUE, clip_format, frame_time, luminance_p95, pill_style, place_pills, privacy_copy, wordmark_box, wordmark_colour, wordmark_probe,
  type ExportShape, type PillStyle,
} from "./exportLogic";
import { base64_of, write_mp4, type EncodedFrame } from "./mp4";

export interface DrawOptions {
  cutaway: Cutaway;
  slice: number;
  floor: number;
  shape: ExportShape;
  roomNames: boolean;
}

let marks: Promise<{ black: HTMLImageElement; gold: HTMLImageElement }> | null = null;

function load(src: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error("the Tovrin wordmark did not load"));
    img.src = src;
  });
}

/** The black and the gold wordmark, loaded once. */
export function wordmarks() {
  marks ??= Promise.all([load(WORDMARKS.black), load(WORDMARKS.gold)]).then(([black, gold]) => ({ black, gold }));
  marks.catch(() => (marks = null));
  return marks;
}

const area = (plan: HousePlan, id: string) => {
  const r = plan.rooms.find((r) => r.id === id);
  return r ? r.w * r.h : 0;
};

const INK = "rgba(11, 19, 43, 0.70)";
const pill_font = (style: PillStyle) => `500 ${style.font}px "DM Mono", ui-monospace, monospace`;

/**
 * A pill as it is laid over the frame: its soft shadow, its ground and its
 * text, drawn once for its text and the frame's size (blurring the shadow
 * is the dearest part of a frame's drawing), `pad` pixels round the pill.
 */
function pill_picture(text: string, w: number, style: PillStyle): { canvas: HTMLCanvasElement; pad: number } {
  const blur = style.font * 0.4;
  const drop = style.font * 0.08;
  const pad = Math.ceil(blur + drop) + 2;
  const canvas = document.createElement("canvas");
  canvas.width = Math.ceil(w) + 2 * pad;
  canvas.height = style.height + 2 * pad;
  const ctx = canvas.getContext("2d")!;
  ctx.font = pill_font(style);
  ctx.letterSpacing = `${style.spacing}px`;
  ctx.shadowColor = "rgba(0, 0, 0, 0.18)";
  ctx.shadowBlur = blur;
  ctx.shadowOffsetY = drop;
  ctx.fillStyle = "rgba(255, 255, 255, 0.85)";
  ctx.beginPath();
  ctx.roundRect(pad, pad, w, style.height, style.height / 2);
  ctx.fill();
  ctx.shadowColor = "transparent";
  ctx.fillStyle = "#0b132b";
  ctx.textBaseline = "middle";
  ctx.textAlign = "center";
  ctx.fillText(text, pad + w / 2 + style.spacing / 2, pad + style.height / 2);
  return { canvas, pad };
}

/** Draws the room-name pills, each over its point with a stem down to a dot; `pictures` keeps each text's pill picture. */
function draw_names(ctx: CanvasRenderingContext2D, view: OffscreenView, plan: HousePlan, turn: number, W: number, H: number, shifts: Map<string, number>, pictures: Map<string, ReturnType<typeof pill_picture>>) {
  const style = pill_style(W, H);
  ctx.save();
  ctx.font = pill_font(style);
  ctx.letterSpacing = `${style.spacing}px`;
  const labels = view.room_labels(turn).map((l) => ({ id: l.id, text: l.text, x: ((l.x + 1) / 2) * W, y: ((1 - l.y) / 2) * H, area: area(plan, l.id) }));
  const pills = place_pills(labels, W, H, (t) => ctx.measureText(t).width, shifts);
  const dot = Math.max(2, style.font * 0.22);
  for (const p of pills) {
    ctx.strokeStyle = INK;
    ctx.lineWidth = Math.max(1, style.font * 0.08);
    ctx.beginPath();
    ctx.moveTo(p.x, p.top + p.h);
    ctx.lineTo(p.x, p.y);
    ctx.stroke();
    ctx.fillStyle = INK;
    ctx.beginPath();
    ctx.arc(p.x, p.y, dot, 0, Math.PI * 2);
    ctx.fill();
    ctx.strokeStyle = "rgba(255, 255, 255, 0.9)";
    ctx.lineWidth = Math.max(1, dot * 0.6);
    ctx.stroke();
    let picture = pictures.get(p.text);
    if (!picture) pictures.set(p.text, (picture = pill_picture(p.text, p.w, style)));
    ctx.drawImage(picture.canvas, Math.round(p.left) - picture.pad, Math.round(p.top) - picture.pad);
  }
  ctx.restore();
}

/** The wordmark in the lower left, black or gold by the brightness under it, at 90% opacity. */
function draw_wordmark(ctx: CanvasRenderingContext2D, W: number, H: number, mark: { black: HTMLImageElement; gold: HTMLImageElement }) {
  const probe = wordmark_probe(W, H);
  const pixels = ctx.getImageData(probe.left, probe.top, Math.max(1, probe.w), Math.max(1, probe.h)).data;
  const b = wordmark_box(W, H);
  ctx.save();
  ctx.globalAlpha = 0.9;
  ctx.drawImage(wordmark_colour(luminance_p95(pixels)) === "black" ? mark.black : mark.gold, b.left, b.top, b.w, b.h);
  ctx.restore();
}

/** One composed frame: the 3D view, then the names and the wordmark. */
export class Composer {
  readonly canvas: HTMLCanvasElement;
  private readonly ctx: CanvasRenderingContext2D;
  private readonly shifts = new Map<string, number>();
  private readonly pills = new Map<string, ReturnType<typeof pill_picture>>();
  readonly view: OffscreenView;
  readonly plan: HousePlan;

  constructor(plan: HousePlan, options: DrawOptions, readonly W: number, readonly H: number, turn: boolean) {
    this.plan = privacy_copy(plan);
    this.view = offscreen_view(this.plan, { background: "daylight", width: W, height: H, cutaway: options.cutaway, slice: options.slice, floor: options.floor, frame: options.shape, turn });
    this.canvas = document.createElement("canvas");
    this.canvas.width = W;
    this.canvas.height = H;
    const ctx = this.canvas.getContext("2d", { willReadFrequently: true });
    if (!ctx) {
      this.view.dispose();
      throw new Error("this computer could not draw the picture");
    }
    this.ctx = ctx;
  }

  draw(turn: number, roomNames: boolean, mark: { black: HTMLImageElement; gold: HTMLImageElement }): HTMLCanvasElement {
    const frame = this.view.draw(turn);
    this.ctx.clearRect(0, 0, this.W, this.H);
    this.ctx.drawImage(frame, 0, 0, this.W, this.H);
    if (roomNames) draw_names(this.ctx, this.view, this.plan, turn, this.W, this.H, this.shifts, this.pills);
    draw_wordmark(this.ctx, this.W, this.H, mark);
    return this.canvas;
  }

  dispose() {
    this.view.dispose();
  }
}

/** The canvas as a PNG file. */
export const png_of = (canvas: HTMLCanvasElement) =>
  new Promise<Blob>((resolve, reject) => canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error("this computer could not make the PNG"))), "image/png"));

/** Draws and encodes the picture at each size of its shape in turn; the first that is saved ends it. */
export async function make_picture(plan: HousePlan, options: DrawOptions, sizes: readonly { w: number; h: number }[], save: (data: string) => Promise<string>): Promise<string> {
  const mark = await wordmarks();
  let last: unknown = new Error("this computer could not draw the picture");
  for (const size of sizes) {
    let composer: Composer | null = null;
    try {
      composer = new Composer(plan, options, size.w, size.h, false);
      const canvas = composer.draw(0, options.roomNames, mark);
      const png = await png_of(canvas);
      return await save(await base64_of(png));
    } catch (e) {
      last = e;
    } finally {
      composer?.dispose();
    }
  }
  throw last;
}

/** Whether the web view has a video encoder at all. */
export const has_video_encoder = () => typeof VideoEncoder !== "undefined";

let clipAnswer: Promise<boolean> | null = null;

/**
 * Whether this web view can make a clip: an encoder that takes H.264 at the
 * square clip's size, asked once per page. The media stack is started first
 * (a video element asked what it plays): some web views end their whole page
 * when the encoder is asked before that.
 */
export function clip_supported(): Promise<boolean> {
  clipAnswer ??= (async () => {
    if (!has_video_encoder()) return false;
    document.createElement("video").canPlayType("video/mp4");
    return clip_codec("square").then(() => true, () => false);
  })();
  return clipAnswer;
}

/** The first codec the encoder takes for this size, bit rate and frame rate, in AVC format. */
export async function clip_codec(shape: ExportShape): Promise<VideoEncoderConfig> {
  if (!has_video_encoder()) throw new Error("this computer's web view cannot make video");
  const { w, h, bitrate } = clip_format().sizes[shape];
  for (const codec of CLIP_CODECS) {
    const config: VideoEncoderConfig = { codec, width: w, height: h, bitrate, framerate: CLIP_FPS, avc: { format: "avc" } };
    try {
      const support = await VideoEncoder.isConfigSupported(config);
      if (support.supported) return config;
    } catch {
      // not this one
    }
  }
  throw new Error("this computer cannot encode H.264 video");
}

const pause = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** The clip's H.264 encoder: frames handed in order, the MP4 out. */
export class ClipEncoder {
  private readonly encoder: VideoEncoder;
  private readonly frames: EncodedFrame[] = [];
  private avcC: Uint8Array | null = null;
  private failure: Error | null = null;
  private lastStamp = -1;
  private reordered = false;

  constructor(
    private readonly config: VideoEncoderConfig,
    private readonly count: number,
  ) {
    this.encoder = new VideoEncoder({
      output: (chunk, meta) => {
        const data = new Uint8Array(chunk.byteLength);
        chunk.copyTo(data);
        if (chunk.timestamp < this.lastStamp) this.reordered = true;
        this.lastStamp = chunk.timestamp;
        this.frames.push({ data, key: chunk.type === "key" });
        const description = meta?.decoderConfig?.description;
        if (description && !this.avcC)
          this.avcC = ArrayBuffer.isView(description) ? new Uint8Array(description.buffer, description.byteOffset, description.byteLength).slice() : new Uint8Array(description as ArrayBuffer).slice();
      },
      error: (e) => (this.failure = e instanceof Error ? e : new Error(String(e))),
    });
    this.encoder.configure(config);
  }

  /** Encodes clip frame i and closes it, then waits while the encoder holds more than its queue. */
  async add(frame: VideoFrame, i: number): Promise<void> {
    try {
      if (this.failure) throw this.failure;
      this.encoder.encode(frame, { keyFrame: frame_time(i).key });
    } finally {
      frame.close();
    }
    while (this.encoder.encodeQueueSize > ENCODER_QUEUE) await pause(5);
  }

  /** Waits for every frame and writes the MP4; fails unless all `count` frames came back in order. */
  async finish(): Promise<Uint8Array> {
    await this.encoder.flush();
    if (this.failure) throw this.failure;
    if (this.reordered) throw new Error("the video encoder reordered frames");
    if (!this.avcC || this.frames.length !== this.count) throw new Error(`the video encoder returned ${this.frames.length} of ${this.count} frames`);
    return write_mp4({ width: this.config.width, height: this.config.height, fps: CLIP_FPS, avcC: this.avcC, frames: this.frames });
  }

  close() {
    if (this.encoder.state !== "closed") this.encoder.close();
  }
}

/** Records the turning clip, frame by frame, and writes it as an MP4; `progress` gets the share done every 10 frames. */
export async function make_clip(plan: HousePlan, options: DrawOptions, progress: (fraction: number) => void, save: (data: string) => Promise<string>): Promise<string> {
  const config = await clip_codec(options.shape);
  const mark = await wordmarks();
  const { frames, sizes } = clip_format();
  const { w, h } = sizes[options.shape];
  const encoder = new ClipEncoder(config, frames);
  let composer: Composer | null = null;
  try {
    composer = new Composer(plan, options, w, h, true);
    for (let i = 0; i < frames; i++) {
      const canvas = composer.draw(i / frames, options.roomNames, mark);
      const t = frame_time(i);
      await encoder.add(new VideoFrame(canvas, { timestamp: t.timestamp, duration: t.duration }), i);
      if ((i + 1) % 10 === 0) progress((i + 1) / frames);
    }
    return await save(await base64_of(await encoder.finish()));
  } finally {
    encoder.close();
    composer?.dispose();
  }
}
