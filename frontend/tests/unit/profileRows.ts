import type { ProfileRow } from "../../src/profiles/termLists";

// A plain row as a profile term the user typed, with the given changes.
export const row = (text: string, o: Partial<ProfileRow> = {}): ProfileRow => ({
  text,
  aliases: [],
  caseSensitive: false,
  wholeWord: true,
  regex: false,
  label: "",
  code: "",
  ...o,
});
