// Parts of the page fetched the first time they are shown: the screens
// behind the sidebar, the overlays, the Markdown reader, anything the first
// screen does not draw. The page's first script stays small; each part's
// module arrives (from the page's own files) when the household first opens
// it, with a loading state meanwhile, and is drawn at once every time after.

import { createElement, useEffect, useState, type ComponentType, type ReactNode } from "react";

const everyPart = new Set<() => Promise<unknown>>();

/**
 * Fetches every part made so far, and those the fetched scripts make in
 * turn: for the page tests, which draw the screens as they stand.
 */
export async function loadEveryPart(): Promise<void> {
  const done = new Set<() => Promise<unknown>>();
  for (;;) {
    const left = [...everyPart].filter((load) => !done.has(load));
    if (left.length === 0) return;
    left.forEach((load) => done.add(load));
    await Promise.all(left.map((load) => load()));
  }
}

/**
 * A module that is not drawn (rules a screen runs on the household's first
 * action) fetched the first time it is needed: the loader answers the same
 * promise every time, and a failed fetch is not kept.
 */
export function onDemandModule<M>(load: () => Promise<M>): () => Promise<M> {
  let pending: Promise<M> | null = null;
  const fetchModule = (): Promise<M> => {
    pending ??= load().catch((failure: unknown) => {
      pending = null;
      throw failure;
    });
    return pending;
  };
  everyPart.add(fetchModule);
  return fetchModule;
}

/** A part fetched on demand; `load()` fetches it ahead (it answers the same promise every time). */
export type OnDemand<P extends object> = ComponentType<P> & {
  load: () => Promise<ComponentType<P>>;
};

/**
 * Wraps a part that comes from another script: `fallback` draws it until it
 * has arrived. A failed fetch says so, with Try again (the failure is not
 * kept, so the next try fetches again).
 */
export function onDemand<P extends object>(
  load: () => Promise<ComponentType<P>>,
  fallback: (props: P) => ReactNode,
): OnDemand<P> {
  let loaded: ComponentType<P> | undefined;
  let pending: Promise<ComponentType<P>> | null = null;
  const fetchPart = (): Promise<ComponentType<P>> => {
    pending ??= load().then(
      (part) => (loaded = part),
      (failure: unknown) => {
        pending = null;
        throw failure;
      },
    );
    return pending;
  };
  everyPart.add(fetchPart);

  function OnDemandPart(props: P) {
    const [, arrived] = useState(0);
    const [failed, setFailed] = useState(false);
    // What this drawing showed: the part can arrive between the drawing and
    // the effect (another place fetched it), and the effect must then still
    // draw it here.
    const shown = loaded;
    useEffect(() => {
      if (shown || failed) return;
      let live = true;
      fetchPart().then(
        () => live && arrived((n) => n + 1),
        (e: unknown) => {
          console.error(e);
          if (live) setFailed(true);
        },
      );
      return () => {
        live = false;
      };
    }, [failed]);
    if (loaded) return createElement(loaded, props);
    if (failed) return <LoadFailed retry={() => setFailed(false)} />;
    return fallback(props);
  }

  return Object.assign(OnDemandPart, { load: fetchPart });
}

function LoadFailed(props: { retry: () => void }) {
  return (
    <div className="on-demand-failed" role="alert">
      <p>This part of Tovrin did not load.</p>
      <button type="button" className="button" onClick={props.retry}>
        Try again
      </button>
    </div>
  );
}

/** The loading state of a part smaller than a screen. */
export function PartLoading() {
  return (
    <p className="part-loading" role="status" aria-busy="true" data-loading="">
      Loading…
    </p>
  );
}

/** The loading state of a screen: a quiet line, shown only when the wait is long enough to notice. */
export function ScreenLoading() {
  return (
    <div className="page-body screen-loading" aria-busy="true" data-loading="">
      <p role="status">Loading…</p>
    </div>
  );
}

/** A screen (a page section or an overlay) that arrives with its own script. */
export function lazyScreen(load: () => Promise<ComponentType>): OnDemand<object> {
  return onDemand(load, () => <ScreenLoading />);
}
