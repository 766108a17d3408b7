// Runs before each test file. The files share their worker (loading jsdom
// afresh for every file cost most of the page tests' time), so each file
// starts from what a worker of its own would give it: the page's modules
// loaded anew, an empty document and storage, real timers, and no listener
// a former file's modules left on the window or the document.

import { cleanup } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, vi } from "vitest";

vi.resetModules();
vi.useRealTimers();
// As main.tsx does in a plain browser: the preview answers the page's calls.
const { setPreviewBackend } = await import("./lib/bridge");
setPreviewBackend(() => import("./preview"));

const root = document.documentElement;
for (const name of root.getAttributeNames()) root.removeAttribute(name);
document.head.replaceChildren();
document.body.replaceChildren();
for (const name of document.body.getAttributeNames()) document.body.removeAttribute(name);
localStorage.clear();
sessionStorage.clear();
window.history.replaceState(null, "", "/");

type Added = [EventTarget, string, EventListenerOrEventListenerObject | null, boolean | AddEventListenerOptions | undefined];
const added: Added[] = [];
const targets = [window, document] as EventTarget[];
const originals = targets.map((target) => target.addEventListener);
targets.forEach((target, i) => {
  target.addEventListener = function (type, listener, options) {
    added.push([target, type, listener, options]);
    return originals[i].call(this, type, listener, options);
  };
});

// The parts the page fetches on demand are fetched ahead, so each file draws
// its screens as the household sees them once they have arrived (the
// fetching itself has tests of its own, on parts made inside them).
beforeAll(async () => {
  const { loadEveryPart } = await import("./lib/lazy");
  await loadEveryPart();
});

// The testing library is loaded once per worker, so its own clean-up after
// each test is registered in the first file alone: every file unmounts what
// its tests drew here, whichever file it follows.
afterEach(() => cleanup());

afterAll(() => {
  targets.forEach((target, i) => (target.addEventListener = originals[i]));
  for (const [target, type, listener, options] of added.splice(0)) target.removeEventListener(type, listener, options);
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});
