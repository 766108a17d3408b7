// The engine status row at the foot of the sidebar: a status dot and text,
// a menu to turn the AI on with a model, switch models or turn it off (in
// ./EngineMenu), the load bar while a model loads, and the details of a
// failure or of an engine that closed on its own.

import { memo, useEffect } from "react";
import { onDemand } from "../lib/lazy";
import { useEngine } from "./context";
import { useMenuPopup } from "./menus";

// The menu's contents arrive just after the row is first drawn.
const EngineMenu = onDemand(
  () => import("./EngineMenu").then((m) => m.EngineMenu),
  () => null,
);

export const EngineStatusRow = memo(function EngineStatusRow() {
  const engine = useEngine();
  const { status, loadProgress, live, build } = engine;
  const menu = useMenuPopup();
  const close = () => menu.setOpen(false);
  useEffect(() => {
    EngineMenu.load().catch(() => undefined);
  }, []);

  const loading = status.state === "starting" && loadProgress !== null;
  const building = build !== null && (status.state === "stopped" || status.state === "starting");
  const text = building
    ? build.of > 0
      ? `Getting the AI ready: step ${build.step} of ${build.of}`
      : "Getting the AI ready…"
    : loading
    ? `Loading… ${Math.round(loadProgress.elapsed_ms / 1000)}s`
    : status.state === "running"
      ? `On · ${engine.titleFor(status.model)}`
      : status.state === "running_remote"
        ? "On · remote"
        : status.state === "starting"
          ? "Starting…"
          : status.state === "failed"
            ? "Failed"
            : "Off";
  const dot = live ? "dot-on" : building ? "dot-starting" : `dot-${status.state}`;

  // A failure, or why the engine closed on its own.
  const reason = status.state === "failed" || status.state === "stopped" ? status.message : undefined;
  const failure = reason ? reason.split("\n") : null;
  const failureBody = failure ? failure.slice(1).join("\n").trim() : "";

  return (
    <div className="engine-status" ref={menu.root} onKeyDown={menu.onKeyDown} onBlur={menu.onBlur} data-engine-status="">
      {menu.open ? <EngineMenu close={close} /> : null}
      <button
        ref={menu.button}
        type="button"
        className="row-button engine-button"
        title={live ? "Engine is on. Click for options." : "Engine is off. Click to turn it on."}
        aria-haspopup="menu"
        aria-expanded={menu.open}
        onClick={() => menu.setOpen((o) => !o)}
        data-engine-button=""
      >
        <span className={`status-dot ${dot}`} aria-hidden="true" />
        <span className="engine-text">{text}</span>
      </button>
      {loading ? (
        <div className="load-bar" title="Estimated from the model's size; the first load of a model is the slowest">
          <span
            className="load-fill"
            style={{
              width: `${Math.min(95, (100 * loadProgress.elapsed_ms) / Math.max(1, loadProgress.expected_ms))}%`,
            }}
          />
        </div>
      ) : null}
      {failure ? (
        <details className="engine-failure" role="alert">
          <summary>{failure[0]}</summary>
          {failureBody !== "" ? (
            <p className="engine-failure-body" aria-label="Error details">
              {failureBody}
            </p>
          ) : null}
        </details>
      ) : null}
    </div>
  );
});
