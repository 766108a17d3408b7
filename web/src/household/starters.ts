// What setup hands the other parts of the household: the Archivist's staff
// file and the move-in prompts. The starting layouts and the house rules live
// in ../house.

export { ARCHIVIST_ID, ARCHIVIST_MD } from "../staff/templates";

/** What another assistant is asked, one prompt at a time, when moving in. */
export { MOVE_IN_PROMPTS } from "../memory/prompts";

const WORDS = ["no", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten"];
export function numberWord(n: number): string {
  return WORDS[n] ?? String(n);
}
