import { afterEach, describe, expect, it, vi } from "vitest";
import { focusPageTitle } from "./focus";

describe("focusPageTitle", () => {
  const frames: FrameRequestCallback[] = [];
  const tick = (n = 1) => {
    for (let i = 0; i < n; i++) for (const f of frames.splice(0)) f(0);
  };
  afterEach(() => {
    vi.unstubAllGlobals();
    frames.length = 0;
    document.body.innerHTML = "";
  });

  it("focuses the title a screen draws many frames after the move, and never another page's", () => {
    vi.stubGlobal("requestAnimationFrame", (f: FrameRequestCallback) => frames.push(f));
    document.body.innerHTML = '<main data-main data-page="workshop"></main>';
    const main = document.querySelector("[data-main]")!;
    focusPageTitle("workshop");
    focusPageTitle("household");
    // The screen's script arrives late under load.
    tick(40);
    main.innerHTML = '<h1 data-page-title tabindex="-1">Help</h1>';
    tick();
    expect(document.activeElement?.textContent).toBe("Help");
    // The other page's wait ends without ever taking the focus.
    (document.activeElement as HTMLElement).blur();
    tick(200);
    expect(document.activeElement).toBe(document.body);
  });
});
