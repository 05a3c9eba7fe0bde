// The name of a redacted output: the user's template expanded with the source's name and a date, then
// cleaned into one file name that is safe on every common file system (outputs travel to other systems,
// so device names that Windows reserves are defused too).

export const MAX_STEM_LENGTH = 120;
const RESERVED_DEVICE = /^(con|prn|aux|nul|com[1-9]|lpt[1-9])$/i;

export interface OutputName {
  stem: string;
  fileName: string;
  // The stem differs from the expanded template.
  adjusted: boolean;
}

// The source name without its last extension; a name whose only dot is its first character keeps it.
export function nameWithoutExtension(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(0, dot) : name;
}

const two = (n: number) => String(n).padStart(2, "0");

// The local date as YYYY-MM-DD.
export function localDate(at: Date): string {
  return `${String(at.getFullYear()).padStart(4, "0")}-${two(at.getMonth() + 1)}-${two(at.getDate())}`;
}

export function expandTemplate(template: string, sourceName: string, at: Date): string {
  return template.replace(/\{([A-Za-z0-9_]+)\}/g, (_, word: string) => {
    const w = word.toLowerCase();
    if (w === "name") return nameWithoutExtension(sourceName);
    if (w === "date") return localDate(at);
    return "";
  });
}

const trimTrailingSpacesAndDots = (s: string) => s.replace(/[ .]+$/, "");

export function cleanStem(expanded: string): string {
  let s = expanded;
  const lastSeparator = Math.max(s.lastIndexOf("/"), s.lastIndexOf("\\"));
  s = s.slice(lastSeparator + 1);
  s = s.replace(/[\u0000-\u001f<>:"|?*]/g, "");
  if (/^\.+$/.test(s)) s = "";
  s = trimTrailingSpacesAndDots(s);
  s = s.replace(/^\s+/, "");
  if (s.length > MAX_STEM_LENGTH) {
    // A cut between the two halves of a surrogate pair would leave a name that is not text.
    let cut = s.slice(0, MAX_STEM_LENGTH);
    if (/[\ud800-\udbff]$/.test(cut)) cut = cut.slice(0, -1);
    s = trimTrailingSpacesAndDots(cut);
  }
  const dot = s.indexOf(".");
  const base = (dot < 0 ? s : s.slice(0, dot)).replace(/ +$/, "");
  if (RESERVED_DEVICE.test(base)) s = "_" + s;
  return s === "" ? "document" : s;
}

export function outputName(template: string, sourceName: string, at: Date): OutputName {
  const expanded = expandTemplate(template, sourceName, at);
  const stem = cleanStem(expanded);
  return { stem, fileName: stem + ".pdf", adjusted: stem !== expanded };
}

// The folder of a path, up to and including its last "/" or "\", or "" without a separator.
export function folderOf(path: string): string {
  const at = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return at < 0 ? "" : path.slice(0, at + 1);
}
