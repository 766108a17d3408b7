// The model chooser beside the chat's message box, shown while the engine
// is on: the model that answers here, with a menu to switch, or a line
// naming the other computer's model. It draws nothing while the engine is
// off, so it arrives just after the first screen (./ModelChooserView).

import { memo } from "react";
import { onDemand } from "../lib/lazy";

export const ModelChooser = memo(
  onDemand(
    () => import("./ModelChooserView").then((m) => m.ModelChooserView),
    () => null,
  ),
);
