// The page-wide set of screens with unsaved changes, and the one slot for
// the screen that takes dropped files.

const checks = new Set<() => boolean>();

export function addUnsavedCheck(check: () => boolean): () => void {
  checks.add(check);
  return () => checks.delete(check);
}

export function hasUnsavedChanges(): boolean {
  for (const check of checks) if (check()) return true;
  return false;
}

export interface DropTarget {
  hover: (on: boolean) => void;
  drop: (paths: string[]) => void;
}

let dropTarget: DropTarget | null = null;

/** Registers the screen that takes dropped files; answers its removal. */
export function registerDropTarget(target: DropTarget): () => void {
  dropTarget = target;
  return () => {
    if (dropTarget === target) dropTarget = null;
  };
}

export function currentDropTarget(): DropTarget | null {
  return dropTarget;
}

let fallbackDrop: ((paths: string[]) => void) | null = null;

/** Registers what a drop does when no screen takes it (the chat attaches the files). */
export function registerFallbackDrop(fn: (paths: string[]) => void): () => void {
  fallbackDrop = fn;
  return () => {
    if (fallbackDrop === fn) fallbackDrop = null;
  };
}

export function currentFallbackDrop(): ((paths: string[]) => void) | null {
  return fallbackDrop;
}
