// Calls a command at once and then every `everyMs` while `on`, stopping the
// moment it turns off or the component goes away.
import { useEffect, useRef } from "react";

export function useSampling(on: boolean, everyMs: number, sample: () => Promise<void>): void {
  const latest = useRef(sample);
  latest.current = sample;
  useEffect(() => {
    if (!on) return;
    let live = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const tick = async () => {
      try {
        await latest.current();
      } finally {
        if (live) timer = setTimeout(() => void tick(), everyMs);
      }
    };
    void tick();
    return () => {
      live = false;
      if (timer !== undefined) clearTimeout(timer);
    };
  }, [on, everyMs]);
}
