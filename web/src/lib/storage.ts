// Page storage holds only layout and look. Every read and write is guarded:
// when storage is unavailable a read gives the default and a write is dropped.

export function readStore(key: string): string | null;
export function readStore(key: string, fallback: string): string;
export function readStore(key: string, fallback: string | null = null): string | null {
  try {
    const value = window.localStorage.getItem(key);
    return value === null ? fallback : value;
  } catch {
    return fallback;
  }
}

export function writeStore(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // storage unavailable: the value lives only for this launch
  }
}
