// The keys that move the focus along a list of items (a menu, the panel's
// cards): Arrow Down and Up one item on, wrapping round; Home and End to
// the ends.

/** The item the key moves the focus to from item `at` (-1 for none) of `count`; -1 for any other key. */
export function listKeyTarget(key: string, at: number, count: number): number {
  if (count === 0) return -1;
  if (key === "ArrowDown") return (at + 1) % count;
  if (key === "ArrowUp") return (at - 1 + count) % count;
  if (key === "Home") return 0;
  if (key === "End") return count - 1;
  return -1;
}
