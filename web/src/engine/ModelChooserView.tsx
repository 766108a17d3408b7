// The model chooser beside the chat's message box, shown while the engine
// is on: the model that answers here, with a menu to switch, or a line
// naming the other computer's model.

import { useEngine } from "./context";
import { MenuHeading, ModelItem } from "./menuItems";
import { useMenuPopup } from "./menus";

export function ModelChooserView() {
  const engine = useEngine();
  const { status, models } = engine;
  const menu = useMenuPopup();
  if (status.state === "running_remote") {
    return (
      <p className="fine-print model-chooser" title="Answers come from another computer. Change it in Workshop > Engine.">
        {status.model} · on another computer
      </p>
    );
  }
  if (status.state !== "running") return null;
  const others = models.filter((f) => f !== status.model);
  return (
    <div className="model-chooser" ref={menu.root} onKeyDown={menu.onKeyDown} onBlur={menu.onBlur} data-model-chooser="">
      <button
        ref={menu.button}
        type="button"
        className="row-button chooser-button"
        title={others.length > 0 ? "The model that answers here. Click to switch." : "The model that answers here."}
        disabled={others.length === 0}
        aria-haspopup="menu"
        aria-expanded={menu.open}
        onClick={() => menu.setOpen((o) => !o)}
      >
        {engine.titleFor(status.model)}
        {others.length > 0 ? " ▾" : ""}
      </button>
      {menu.open ? (
        <div className="menu-popup chooser-menu" role="menu" aria-label="Switch model">
          <MenuHeading>Switch to</MenuHeading>
          {others.map((f) => (
            <ModelItem key={f} file={f} onChosen={() => menu.setOpen(false)} />
          ))}
        </div>
      ) : null}
    </div>
  );
}
