import { useEffect, useState } from "react";
import { WORDMARKS, wordmarkFor, type ResolvedTheme } from "../lib/theme";

const pageStart = performance.now();
export const SPLASH_HOLD_MS = 1000;
export const SPLASH_FADE_MS = 400;

/** Covers the window while the page starts; fades once start-up is done. */
export function Splash(props: { waiting: boolean; theme: ResolvedTheme }) {
  const [phase, setPhase] = useState<"hold" | "fade" | "gone">("hold");
  const [waitEnded, setWaitEnded] = useState<number | null>(null);

  useEffect(() => {
    if (!props.waiting && waitEnded === null) setWaitEnded(performance.now());
  }, [props.waiting, waitEnded]);

  useEffect(() => {
    if (waitEnded === null || phase !== "hold") return;
    const until = Math.max(pageStart + SPLASH_HOLD_MS, waitEnded);
    const t = setTimeout(() => setPhase("fade"), Math.max(0, until - performance.now()));
    return () => clearTimeout(t);
  }, [waitEnded, phase]);

  useEffect(() => {
    if (phase !== "fade") return;
    // Timed from the first drawn frame of the fade, so a late wake still plays it whole.
    let t: ReturnType<typeof setTimeout> | undefined;
    const raf = requestAnimationFrame(() => {
      t = setTimeout(() => setPhase("gone"), SPLASH_FADE_MS);
    });
    return () => {
      cancelAnimationFrame(raf);
      if (t) clearTimeout(t);
    };
  }, [phase]);

  if (phase === "gone") return null;
  return (
    <div className={`splash${phase === "fade" ? " fading" : ""}`} data-splash={phase} aria-hidden="true">
      <img src={WORDMARKS[wordmarkFor(props.theme)]} alt="" className="splash-mark" />
    </div>
  );
}
