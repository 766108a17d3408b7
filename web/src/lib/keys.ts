// This computer's names for its keys and for its file manager. Every screen
// that names a shortcut, a key or the file manager takes the words from here:
// the page runs in the Linux window (and its preview), where Ctrl does what
// Command does on a Mac, Alt what Option does, and the Enter key sends.

export const KEYS = {
  undo: "Ctrl+Z",
  redo: "Ctrl+Shift+Z",
  newChat: "Ctrl+N",
  send: "Enter",
  newLine: "Shift+Enter",
  run: "Ctrl+Enter",
  copyLast: "Ctrl+Shift+C",
  search: "Ctrl+F",
  settings: "Ctrl+,",
  exportChat: "Ctrl+E",
  pages: "Ctrl+1, Ctrl+2, Ctrl+3",
  sidebar: "Ctrl+Alt+S",
  back: "Ctrl+[",
  forward: "Ctrl+]",
  staffView: "Ctrl+Alt+1",
  systemView: "Ctrl+Alt+2",
  foldersView: "Ctrl+Alt+3",
  moveUp: "Ctrl+Alt+Up Arrow",
  moveDown: "Ctrl+Alt+Down Arrow",
  hideWindow: "Ctrl+W",
  quit: "Ctrl+Q",
  /** Held with a click or a drag, as Command is on a Mac ("Ctrl-click"). */
  command: "Ctrl",
  /** Held with another key, as Option is on a Mac. */
  option: "Alt",
  /** The key that confirms, named Return on a Mac. */
  return: "Enter",
} as const;

/** How a sentence names the program that shows folders and files. */
export const FILE_MANAGER = "the file manager";
