import { invoke } from "./invoke";

// The application shell's own operations that the front end calls directly.

export function appVersion(): Promise<string> {
  return invoke<string>("shell:app.version");
}

// Ends the process with this exit code (never prevented).
export function exitProcess(code = 0): Promise<void> {
  return invoke<void>("shell:process.exit", { code });
}

// Opens a web or mail link with the system's default handler (only mailto:, tel:, http:, https:).
export function openUrl(url: string): Promise<void> {
  return invoke<void>("shell:opener.open_url", { url });
}

// The update service: an available update, or null. There is none on Linux.
export function checkForUpdate(): Promise<unknown | null> {
  return invoke<unknown | null>("shell:updater.check");
}

// The native message box: a title, a warning icon and two or three buttons; answers the label of the
// button pressed, or null when the box was closed another way.
export function messageBox(title: string, message: string, buttons: string[]): Promise<string | null> {
  return invoke<string | null>("shell:dialog.message", { title, message, buttons });
}

// The shell's HTTP client (used only by the support form): a JSON POST over https to the product's own
// site; answers the status and the body text.
export function httpPostJson(url: string, body: unknown): Promise<{ status: number; body: string }> {
  return invoke<{ status: number; body: string }>("shell:http.fetch", { url, body: JSON.stringify(body) });
}

// Shows a file in the system's file manager (selected in its folder where the file manager can).
export function revealItemInDir(path: string): Promise<void> {
  return invoke<void>("shell:opener.reveal_item_in_dir", { path });
}
