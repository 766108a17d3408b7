// The kind of a failed command. The few failures the page acts on (beyond
// showing their text) carry a kind from the backend, answered as
// {message, kind} where other failures are their text alone, so no screen
// reads a failure's words to decide what to do.

export const FAILURE_KINDS = ["missing", "changed_since_opened", "already_put_back", "copy_gone"] as const;
/**
 * "missing": the file is not there (yet); "changed_since_opened": a save
 * refused over a file changed since it was read; "already_put_back": what a
 * tool changed was put back before; "copy_gone": the copy kept before a
 * tool's change is no longer there.
 */
export type FailureKind = (typeof FAILURE_KINDS)[number];

/** A failure with its kind; its message is the text the household reads. */
export class CommandFailure extends Error {
  readonly kind: FailureKind;
  constructor(message: string, kind: FailureKind) {
    super(message);
    this.name = "CommandFailure";
    this.kind = kind;
  }
  /** The text alone, as a failure without a kind shows. */
  override toString(): string {
    return this.message;
  }
}

/**
 * The failure as screens get it: a backend's {message, kind} as a
 * CommandFailure (an Error with its message alone for a kind the page does
 * not know), anything else as it came.
 */
export function typedFailure(failure: unknown): unknown {
  if (failure instanceof Error || typeof failure !== "object" || failure === null) return failure;
  const { message, kind } = failure as { message?: unknown; kind?: unknown };
  if (typeof message !== "string") return failure;
  const known = FAILURE_KINDS.find((k) => k === kind);
  return known === undefined ? new Error(message) : new CommandFailure(message, known);
}

/** The failure's kind; undefined for a failure without one. */
export function failureKind(failure: unknown): FailureKind | undefined {
  return failure instanceof CommandFailure ? failure.kind : undefined;
}
