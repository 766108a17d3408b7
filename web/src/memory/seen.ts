// The memory suggestions waiting and seen, as the sidebar counts them.

export const SEEN_KEY = "tovrin-memory-seen";

/** The seen count once the waiting count is loaded. */
export function seenAfterLoad(seen: number | null, waiting: number): number {
  return seen === null || seen > waiting ? waiting : seen;
}

export function isUnseen(seen: number | null, waiting: number | null): boolean {
  return seen !== null && waiting !== null && waiting > seen;
}

export function parseSeen(stored: string | null): number | null {
  if (stored === null || !/^\d+$/.test(stored)) return null;
  return Number(stored);
}

export function announcement(n: number): string {
  if (n === 1) return "1 new suggestion for your memory is waiting in Household.";
  return `${n.toLocaleString()} new suggestions for your memory are waiting in Household.`;
}
