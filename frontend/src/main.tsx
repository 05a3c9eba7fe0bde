import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { GlobalWorkerOptions } from "pdfjs-dist";
import { App } from "./shell/App";
import { DialogHost } from "./shell/dialogs/DialogHost";
import { assetUrls } from "./context/assets";
import { prepareWorker } from "./editor/viewer/pdf";
import "./styles.css";

// The PDF renderer runs its parser in a worker loaded from the program's own assets.
GlobalWorkerOptions.workerSrc = assetUrls.pdfWorker;
// Its first worker starts while the window waits for a document.
setTimeout(prepareWorker, 0);

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App />
      <DialogHost />
    </StrictMode>,
  );
}
