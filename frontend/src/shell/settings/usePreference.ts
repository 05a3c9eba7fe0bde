import { useEffect, useState } from "react";
import { PREF_KEYS, readFlag, subscribePreferences, writeFlag, type FlagName } from "../prefs";

// A yes/no preference that every view showing it keeps in step with.
export function useFlag(name: FlagName): [boolean, (value: boolean) => void] {
  const [value, setValue] = useState(() => readFlag(name));
  useEffect(
    () =>
      subscribePreferences((key) => {
        if (key === PREF_KEYS[name]) setValue(readFlag(name));
      }),
    [name],
  );
  return [
    value,
    (v: boolean) => {
      setValue(v);
      writeFlag(name, v);
    },
  ];
}
