// Download progress: byte samples per download (page-wide), the speed they
// give, the time left in words, and the percent.

export interface Sample {
  t: number;
  bytes: number;
}

const samples = new Map<string, Sample[]>();

/** Adds one update of `downloaded` bytes at time `t` (ms) and answers the samples kept. */
export function addSample(key: string, downloaded: number, t: number, store: Map<string, Sample[]> = samples): Sample[] {
  let list = store.get(key) ?? [];
  const last = list[list.length - 1];
  if (last && downloaded < last.bytes) list = [];
  const newest = list[list.length - 1];
  if (!newest || newest.bytes !== downloaded || t - newest.t > 1000) list = [...list, { t, bytes: downloaded }];
  while (list.length > 2 && t - list[0]!.t > 30_000) list = list.slice(1);
  store.set(key, list);
  return list;
}

/** Bytes per second, or null without two samples spanning 2 seconds and a gain. */
export function speedOf(list: Sample[]): number | null {
  if (list.length < 2) return null;
  const first = list[0]!;
  const last = list[list.length - 1]!;
  const span = last.t - first.t;
  const gain = last.bytes - first.bytes;
  if (span < 2000 || gain <= 0) return null;
  return (gain * 1000) / span;
}

export function timeLeftText(remaining: number, speed: number | null): string {
  if (speed === null || speed <= 0 || remaining <= 0) return "Estimating…";
  const seconds = remaining / speed;
  if (seconds < 60) return "less than 1 min left";
  const m = Math.ceil(seconds / 60);
  if (m < 60) return `about ${m} min left`;
  const h = Math.floor(m / 60);
  const r = m % 60;
  return r === 0 ? `about ${h} h left` : `about ${h} h ${r} min left`;
}

export function percentOf(downloaded: number, total: number): number {
  if (total <= 0) return 0;
  return Math.min(100, Math.floor((100 * downloaded) / total));
}
