// Which memory file Workshop > Memory files opens first, asked for by an
// "Edit memory files" link; read once by the screen.

let asked: string | null = null;

export function askMemoryFile(rel: string): void {
  asked = rel;
}

export function takeAskedMemoryFile(): string | null {
  const rel = asked;
  asked = null;
  return rel;
}
