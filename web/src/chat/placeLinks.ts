// The page's place names in a text ("Household > Memory" and the like),
// found so they can be drawn as in-page links.

import { HOUSEHOLD_SECTIONS, WORKSHOP_SECTIONS, type NavTarget } from "../lib/navigation";

interface PlaceName {
  parts: string[];
  target: NavTarget;
}

const PLACE_NAMES: PlaceName[] = [
  ...HOUSEHOLD_SECTIONS.map((s) => ({ parts: ["Household", s.label], target: { page: "household" as const, household: s.id } })),
  ...WORKSHOP_SECTIONS.map((s) => ({ parts: ["Workshop", s.label], target: { page: "workshop" as const, workshop: s.id } })),
  { parts: ["Workshop", "Tools", "Calendars"], target: { page: "workshop", workshop: "tools" } },
  { parts: ["Workshop", "Settings", "Updates"], target: { page: "workshop", workshop: "general" } },
];

const escapeRe = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
const PLACE_RE = new RegExp(
  [...PLACE_NAMES]
    .sort((a, b) => b.parts.join(" > ").length - a.parts.join(" > ").length)
    .map((p) => p.parts.map(escapeRe).join("\\s*[>›]\\s*"))
    .map((p) => `(?<![\\p{L}\\p{N}])${p}(?![\\p{L}\\p{N}])`)
    .join("|"),
  "gu",
);

function placeFor(found: string): NavTarget | null {
  const parts = found.split(/\s*[>›]\s*/);
  return PLACE_NAMES.find((p) => p.parts.length === parts.length && p.parts.every((x, i) => x === parts[i]))?.target ?? null;
}

/** Splits text at the page's place names ("Household > Memory" and the like). */
export function splitPageLinks(text: string): (string | { label: string; target: NavTarget })[] {
  const out: (string | { label: string; target: NavTarget })[] = [];
  let last = 0;
  for (const m of text.matchAll(PLACE_RE)) {
    const at = m.index ?? 0;
    const target = placeFor(m[0]);
    if (!target) continue;
    if (at > last) out.push(text.slice(last, at));
    out.push({ label: m[0], target });
    last = at + m[0].length;
  }
  if (last < text.length) out.push(text.slice(last));
  return out;
}
