// Small helpers every screen shares: badge initials and hues, relative times,
// counted words and a capital first letter.

export function initials(name: string): string {
  const parts = name.split(/[^A-Za-z0-9]+/).filter((p) => p.length > 0);
  if (parts.length >= 2) {
    return (parts[0]!.charAt(0) + parts[1]!.charAt(0)).toUpperCase();
  }
  const chars = Array.from(name).slice(0, 2);
  if (chars.length === 0) return "?";
  return chars[0]!.toUpperCase() + (chars[1] ?? "");
}

export function nameHue(name: string): number {
  let hue = 0;
  for (const ch of name) {
    hue = (hue * 31 + ch.charCodeAt(0)) % 360;
  }
  return hue;
}

/** A count and its word: "1 room", "3 rooms"; `many` when it is not 1. */
export function plural(n: number, one: string, many = `${one}s`): string {
  return `${n} ${n === 1 ? one : many}`;
}

/** How long ago `ms` was, seen from `now` (both in milliseconds). */
export function timeAgo(ms: number, now: number = Date.now()): string {
  const seconds = Math.max(0, Math.round((now - ms) / 1000));
  if (seconds < 45) return "just now";
  const minutes = Math.round(seconds / 60);
  if (minutes < 60) return `${plural(minutes, "minute")} ago`;
  const hours = Math.round(minutes / 60);
  if (hours < 24) return `${plural(hours, "hour")} ago`;
  const days = Math.round(hours / 24);
  if (days === 1) return "yesterday";
  if (days < 7) return `${days} days ago`;
  return new Date(ms).toLocaleDateString(undefined, { month: "short", day: "numeric" });
}

/** The text with its first letter upper-cased. */
export function capitalise(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

/** The Badge background for a name without a colour of its own. */
export function badgeGradient(name: string): string {
  const hue = nameHue(name);
  return `linear-gradient(135deg, hsl(${hue} 45% 36%), hsl(${(hue + 30) % 360} 50% 28%))`;
}
