// The engine status row's menu: the running model, the models to switch to
// or turn the AI on with, Turn Off, or Get a Model when none is downloaded.

import { makerLine } from "../lib/modelLabels";
import { useNavigation } from "../lib/context";
import { useEngine } from "./context";
import { MenuHeading, ModelItem, useFirstItemFocus } from "./menuItems";

/** A plain item: closes the menu, then does its work. */
function ActionItem(props: { label: string; close: () => void; run: () => void }) {
  return (
    <button
      type="button"
      role="menuitem"
      tabIndex={-1}
      className="row-button menu-item"
      onClick={() => {
        props.close();
        props.run();
      }}
    >
      {props.label}
    </button>
  );
}

export function EngineMenu(props: { close: () => void }) {
  const engine = useEngine();
  const nav = useNavigation();
  const { status, models, live } = engine;
  const { close } = props;
  const menu = useFirstItemFocus();
  return (
    <div className="menu-popup engine-menu" role="menu" aria-label="Engine" ref={menu}>
      {status.state === "running" ? (
        <>
          <div className="engine-menu-title" title={`${engine.techNameFor(status.model)} (${status.model})`}>
            <span className="model-item-title">{engine.titleFor(status.model)}</span>
            <span className="model-item-sub">{makerLine(engine.labelFor(status.model))}</span>
          </div>
          {models.length > 1 ? (
            <>
              <MenuHeading>Switch to</MenuHeading>
              {models
                .filter((f) => f !== status.model)
                .map((f) => (
                  <ModelItem key={f} file={f} onChosen={close} />
                ))}
            </>
          ) : null}
        </>
      ) : null}
      {status.state === "running_remote" ? <div className="engine-menu-title">Remote · {status.model}</div> : null}
      {live ? (
        <>
          <hr role="separator" />
          <ActionItem label="Turn Off" close={close} run={() => void engine.stopEngine()} />
        </>
      ) : models.length === 0 ? (
        <>
          <MenuHeading>No models downloaded yet</MenuHeading>
          <ActionItem
            label="Get a Model"
            close={close}
            run={() => {
              nav.setWorkshopSection("models");
              nav.setPage("workshop");
            }}
          />
        </>
      ) : (
        <>
          <MenuHeading>Turn on with</MenuHeading>
          {models.map((f) => (
            <ModelItem key={f} file={f} disabled={status.state === "starting"} onChosen={close} />
          ))}
        </>
      )}
    </div>
  );
}
