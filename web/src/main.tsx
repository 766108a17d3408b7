import "@fontsource/dm-sans/400.css";
import "@fontsource/dm-sans/500.css";
import "@fontsource/dm-sans/700.css";
import "@fontsource/dm-mono/400.css";
import "@fontsource/dm-mono/500.css";
import "./styles/theme.css";
import "./styles/shell.css";
import "./styles/engine.css";
import "./styles/chat.css";

import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./shell/App";
import { ErrorBoundary } from "./shell/boundary";
import { inApp, setPreviewBackend } from "./lib/bridge";
import { confirmDialog, notify } from "./lib/notices";

// In a plain browser the preview answers in place of the application, and
// lets its tests and page authors raise backend events and notices by hand
// once its backend has arrived; inside the application there is no such
// handle.
if (!inApp) {
  const preview = () => import("./preview");
  setPreviewBackend(preview);
  void preview().then(({ emit, previewCall }) => {
    (window as unknown as Record<string, unknown>).__tovrinPreview = { emit, notify, confirmDialog, call: previewCall };
  });
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <ErrorBoundary>
      <App />
    </ErrorBoundary>
  </StrictMode>,
);
