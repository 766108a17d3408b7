// The approval card's rules: the buttons of its choices, its one
// explanation, and the folding of a long argument block.

export const FOLD_LINES = 12;

const LABELS: Record<string, string> = {
  once: "Allow Once",
  chat: "Allow for This Chat",
  always: "Always Allow",
  deny: "Deny",
};

/** The buttons, in the order of the choices, known words only; "once" and "deny" when none is left. */
export function cardButtons(choices: string[]): { choice: string; label: string }[] {
  const known = choices.filter((c) => c in LABELS);
  return (known.length > 0 ? known : ["once", "deny"]).map((choice) => ({ choice, label: LABELS[choice] }));
}

export function cardExplanation(choices: string[], reads: boolean): string {
  if (choices.includes("always")) return "This tool changes your own files, and Tovrin keeps a copy for 30 days so you can put them back.";
  if (reads) return "This tool only reads, but the file may be private or Tovrin cannot tell where it is, so it asks every time.";
  return "This tool may reach outside this computer or make a change Tovrin cannot put back, so it asks every time.";
}

/** The arguments as JSON indented by two spaces. */
export function argumentText(args: unknown): string {
  return JSON.stringify(args ?? null, null, 2) ?? "null";
}

/** The line count when the block folds: only with "always" offered and more than 12 lines. */
export function foldedLines(choices: string[], block: string): number | null {
  const lines = block.split("\n").length;
  return choices.includes("always") && lines > FOLD_LINES ? lines : null;
}
