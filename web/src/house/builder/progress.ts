// The builder's progress bar: four stages, each with its own curve, shown
// as a fraction that never goes back.

export type Stage = "reading" | "sketching" | "checking" | "raising";
export type Job = "describe" | "picture" | "change";

export const TICK_MS = 150;
export const RAISE_MS = 1500;

const RANGES: Record<Stage, [number, number]> = {
  reading: [0, 0.08],
  sketching: [0.08, 0.9],
  checking: [0.9, 0.94],
  raising: [0.94, 1],
};

const READ_T: Record<Job, number> = { describe: 2000, picture: 6000, change: 4000 };

const CAPTIONS: Record<"draw" | "change", Record<Stage, string>> = {
  draw: { reading: "Reading your description", sketching: "Sketching the floor plan", checking: "Checking that every room fits", raising: "Raising the walls" },
  change: { reading: "Reading your change", sketching: "Working out the changes", checking: "Checking the changes", raising: "Raising the walls" },
};

export interface LengthHints {
  devices: number;
  staff: number;
  /** The expected room count. */
  rooms: number;
}

/** How long the reply is expected to be, from what has come so far. */
export function expected_length(job: Job, reply: string, hints: LengthHints): number {
  if (job === "change") return 260;
  const tail = 45 + 70 * hints.devices + 30 * hints.staff;
  const at = reply.indexOf('"devices"');
  if (at >= 0) return at + tail;
  const kinds = (reply.match(/"kind"\s*:/g) ?? []).length;
  return tail + 111 * Math.max(hints.rooms, kinds + 1);
}

/** The share of the sketching stage a reply of length `length` stands for. */
export function sketch_share(length: number, expected: number): number {
  const knee = 0.85 * expected;
  if (length <= knee) return length / expected;
  return 0.85 + 0.15 * (1 - Math.exp(-(length - knee) / (0.3 * expected)));
}

export interface ProgressState {
  stage: Stage;
  /** Milliseconds since the stage began. */
  elapsed: number;
  reply: string;
}

/** The fraction of one pass, 0..1. */
export function pass_fraction(job: Job, s: ProgressState, hints: LengthHints): number {
  const [lo, hi] = RANGES[s.stage];
  let share: number;
  if (s.stage === "reading") share = 0.9 * (1 - Math.exp(-s.elapsed / READ_T[job]));
  else if (s.stage === "sketching") share = sketch_share(s.reply.length, expected_length(job, s.reply, hints));
  else if (s.stage === "checking") share = 0.5;
  else share = Math.min(1, s.elapsed / RAISE_MS);
  return lo + (hi - lo) * Math.min(1, Math.max(0, share));
}

/** The fraction over several pictures: (index + fraction) / count. */
export function overall_fraction(pass: number, index: number, count: number): number {
  return count > 1 ? (index + pass) / count : pass;
}

/** Keeps the shown fraction from ever going back. */
export class ProgressMeter {
  private shown = 0;
  show(fraction: number): number {
    if (fraction > this.shown) this.shown = Math.min(1, fraction);
    return this.shown;
  }
  get value(): number {
    return this.shown;
  }
}

export function progress_caption(mode: "draw" | "change", stage: Stage | null, picture: { index: number; count: number } | null, stopping: boolean): string {
  if (stopping) return "Stopping after this picture. Everything already read is kept.";
  if (stage === null) return "Getting the AI ready…";
  const caption = CAPTIONS[mode][stage];
  return picture && picture.count > 1 ? `Picture ${picture.index + 1} of ${picture.count}: ${caption}…` : `${caption}…`;
}
