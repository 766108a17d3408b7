// The kind of a failed command. The few failures the page acts on (beyond
// showing their text) carry a kind from the backend, answered as
// {message, kind} where other failures are their text alone, so no screen
// reads a failure's words to decide what to do.

/**
 * "missing": the file is not there (yet); "changed_since_opened": a save
 * refused over a file changed since it was read; "already_put_back": what a
 * tool changed was put back before; "copy_gone": the copy kept before a
 * tool's change is no longer there.
 */
export type FailureKind = "missing" | "changed_since_opened" | "already_put_back" | "copy_gone";

/** A failure with its kind: an Error whose message is the text the household reads. */
export function kindedFailure(message: string, kind: FailureKind): Error {
  return Object.assign(new Error(message), { kind });
}

/** The failure as screens get it: a backend's {message, kind} as an Error with its kind, anything else as it came. */
export function typedFailure(failure: unknown): unknown {
  const { message, kind } = (failure ?? {}) as { message?: unknown; kind?: unknown };
  return failure instanceof Error || typeof message !== "string" ? failure : Object.assign(new Error(message), { kind });
}

/** The failure's kind; undefined for a failure without one (a kind the page does not know matches none). */
export function failureKind(failure: unknown): FailureKind | undefined {
  return failure instanceof Error ? (failure as { kind?: FailureKind }).kind : undefined;
}
