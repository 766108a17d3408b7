// Page tests' stand-in for the native bridge: commands answered from a
// table (a missing one is "not found", a throw is its failure), every call
// noted, and event listeners kept by event name. Installing it also gives the
// whole-application test a fresh page: empty storage, a bare root and the
// page's modules loaded anew.

import { cleanup } from "@testing-library/react";
import { vi } from "vitest";

export type Handler = (e: { event: string; payload: unknown }) => void;
export type Answers = Record<string, (args: Record<string, unknown>) => unknown>;

export function installTestBridge(
  answers: Answers,
  calls: [string, Record<string, unknown>][],
  handlers: Map<string, Set<Handler>>,
  openFileDialog: () => Promise<unknown>,
) {
  window.matchMedia = ((q: string) => ({ matches: false, media: q, addEventListener() {}, removeEventListener() {} })) as unknown as typeof window.matchMedia;
  window.__TOVRIN_INTERNALS__ = {
    invoke: (cmd: string, args: object) => {
      calls.push([cmd, args as Record<string, unknown>]);
      const fn = answers[cmd];
      if (!fn) return Promise.reject(`Command ${cmd} not found`);
      try {
        return Promise.resolve(fn(args as Record<string, unknown>));
      } catch (err) {
        return Promise.reject(err);
      }
    },
    listen: (event: string, handler: Handler) => {
      let set = handlers.get(event);
      if (!set) handlers.set(event, (set = new Set()));
      set.add(handler);
      return Promise.resolve(() => set!.delete(handler));
    },
    setZoom: () => Promise.resolve(),
    openFileDialog,
  } as unknown as typeof window.__TOVRIN_INTERNALS__;
  localStorage.clear();
  document.body.innerHTML = '<div id="root"></div>';
  vi.resetModules();
}

/**
 * Answers for the household files a test holds (path to text): a folder's
 * listing and a file's text, a missing file failing as the backend's does.
 */
export function householdFiles(files: Record<string, string>): Answers {
  return {
    tovrin_list: (a) =>
      Object.entries(files)
        .filter(([path]) => path.startsWith(`${String(a.rel)}/`))
        .map(([path, text]) => ({ path, name: path.split("/").pop(), is_dir: false, size_bytes: text.length, modified_ms: 0 })),
    tovrin_read_text: (a) => {
      const text = files[String(a.rel)];
      if (text === undefined) throw { message: `cannot read /h/Tovrin/${String(a.rel)}: No such file or directory (os error 2)`, kind: "missing" };
      return [text, false];
    },
  };
}

/** Unmounts what the test drew and takes the bridge away again. */
export function removeTestBridge() {
  cleanup();
  delete window.__TOVRIN_INTERNALS__;
}
