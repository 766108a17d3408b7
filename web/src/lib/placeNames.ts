// Place names written in texts ("Household > Memory"), found so they can be
// linked to their places.

import { HOUSEHOLD_SECTIONS, WORKSHOP_SECTIONS, type NavTarget } from "./navigation";

/** "Household > Memory" and the like, as written in notices. */
export function placeFromName(text: string): NavTarget | null {
  const m = /^(Household|Workshop)\s*>\s*(.+)$/.exec(text.trim());
  if (!m) return null;
  const label = m[2]!.trim();
  if (m[1] === "Household") {
    const s = HOUSEHOLD_SECTIONS.find((x) => x.label === label);
    return s ? { page: "household", household: s.id } : null;
  }
  const s = WORKSHOP_SECTIONS.find((x) => x.label === label);
  return s ? { page: "workshop", workshop: s.id } : null;
}

/** Splits a text at its place names so the notice host can link them. */
export function splitPlaceNames(text: string): (string | { label: string; target: NavTarget })[] {
  const labels = [
    ...HOUSEHOLD_SECTIONS.map((s) => `Household > ${s.label}`),
    ...WORKSHOP_SECTIONS.map((s) => `Workshop > ${s.label}`),
  ].sort((a, b) => b.length - a.length);
  const escaped = labels.map((l) => l.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"));
  const re = new RegExp(`(${escaped.join("|")})`, "g");
  const out: (string | { label: string; target: NavTarget })[] = [];
  let last = 0;
  for (const m of text.matchAll(re)) {
    const at = m.index ?? 0;
    if (at > last) out.push(text.slice(last, at));
    out.push({ label: m[0], target: placeFromName(m[0])! });
    last = at + m[0].length;
  }
  if (last < text.length) out.push(text.slice(last));
  return out;
}
