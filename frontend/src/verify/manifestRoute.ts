// Where a production manifest picked in the Verify dialog goes: the manifest verification and its
// dialog. Without a dialog (a window that has none), the verification runs and its failure is shown as a notice.
import { errorText } from "../shell/bridge/errors";

export interface ManifestRoute {
  verify(path: string): Promise<unknown>;
  // The manifest verification dialog, when the window has one.
  show: ((path: string, answer: unknown) => void) | null;
  notify(message: string): Promise<void>;
}

export async function openManifestVerification(route: ManifestRoute, path: string): Promise<void> {
  let answer: unknown;
  try {
    answer = await route.verify(path);
  } catch (e) {
    await route.notify(errorText(e));
    return;
  }
  route.show?.(path, answer);
}
