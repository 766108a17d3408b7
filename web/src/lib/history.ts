// The back-and-forward list of places visited.

export type PageId = "chat" | "household" | "workshop";

/** The back and forward arrows: what they can do, and the move. */
export interface HistoryControls {
  canBack: boolean;
  canForward: boolean;
  go: (offset: -1 | 1) => void;
}

export interface Place {
  page: PageId;
  household: string;
  workshop: string;
  chat: string | null;
}

/** Two entries are the same place when they show the same screen. */
export function samePlace(a: Place, b: Place): boolean {
  if (a.page !== b.page) return false;
  if (a.page === "household") return a.household === b.household;
  if (a.page === "workshop") return a.workshop === b.workshop;
  return a.chat === b.chat;
}

export class PlaceHistory<T = Place> {
  entries: T[] = [];
  index = -1;

  constructor(
    private readonly same: (a: T, b: T) => boolean,
    private readonly limit = 100,
  ) {}

  visit(entry: T): void {
    const current = this.entries[this.index];
    if (current !== undefined && this.same(current, entry)) return;
    this.entries = this.entries.slice(0, this.index + 1);
    this.entries.push(entry);
    if (this.entries.length > this.limit) this.entries.shift();
    this.index = this.entries.length - 1;
  }

  canBack(): boolean {
    return this.index > 0;
  }

  canForward(): boolean {
    return this.index < this.entries.length - 1;
  }

  peek(offset: number): T | undefined {
    const at = this.index + offset;
    if (this.index < 0 || at < 0 || at >= this.entries.length) return undefined;
    return this.entries[at];
  }

  move(offset: number): T | undefined {
    const entry = this.peek(offset);
    if (entry !== undefined) this.index += offset;
    return entry;
  }

  forget(test: (entry: T) => boolean): void {
    const current = this.index >= 0 ? this.entries[this.index] : undefined;
    const currentSurvives = current !== undefined && !test(current);
    let survivorsUpToCurrent = 0;
    const kept: T[] = [];
    this.entries.forEach((entry, i) => {
      if (test(entry)) return;
      kept.push(entry);
      if (i <= this.index) survivorsUpToCurrent++;
    });
    this.entries = kept;
    if (currentSurvives) {
      this.index = kept.indexOf(current as T);
    } else {
      this.index = Math.min(Math.max(survivorsUpToCurrent - 1, -1), kept.length - 1);
    }
  }
}
