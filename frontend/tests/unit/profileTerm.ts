import type { ProfileTerm } from "../../src/profiles/profileRecords";

// A matter profile's term row with the profile screen's defaults, overridden where given.
export const term = (text: string, o: Partial<ProfileTerm> = {}): ProfileTerm => ({
  text,
  aliases: [],
  case_sensitive: false,
  whole_word: true,
  regex: false,
  label: "",
  code: "",
  ...o,
});
