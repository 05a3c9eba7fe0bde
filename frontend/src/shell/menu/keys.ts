// Mod is Command on Apple platforms and Ctrl elsewhere; fixed texts written with the Apple symbols are
// shown in the platform's own words.

export function isApplePlatform(platform: string): boolean {
  return /Mac|iPhone|iPad|iPod/.test(platform);
}

export function currentPlatformIsApple(): boolean {
  return typeof navigator !== "undefined" && isApplePlatform(navigator.platform ?? "");
}

// "⌘Z" -> "Ctrl+Z", "⇧⌘Z" -> "Ctrl+Shift+Z", "⌥⌘0" -> "Ctrl+Alt+0" off Apple platforms; unchanged on them.
export function shortcutText(text: string, apple: boolean): string {
  if (apple) return text;
  return text.replace(/([⇧⌥⌃]*)⌘([^\s)]+)/g, (_m, mods: string, key: string) => {
    const names = ["Ctrl"];
    if (mods.includes("⇧")) names.push("Shift");
    if (mods.includes("⌥")) names.push("Alt");
    return [...names, key].join("+");
  });
}

// The same for the current platform.
export function platformText(text: string): string {
  return shortcutText(text, currentPlatformIsApple());
}
