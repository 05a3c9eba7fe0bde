import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { GlobalWorkerOptions } from "pdfjs-dist";
import { App } from "./shell/App";
import { DialogHost } from "./shell/dialogs/DialogHost";
import { assetUrls } from "./context/assets";
import "./styles.css";

// The PDF renderer runs its parser in a worker loaded from the program's own assets.
GlobalWorkerOptions.workerSrc = assetUrls.pdfWorker;

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App />
      <DialogHost />
    </StrictMode>,
  );
}
