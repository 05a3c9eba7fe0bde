// Numbers as they are written into content and appearance streams: rounded to a fixed count of decimals,
// trailing zeros dropped, never in exponent notation and never "-0". A value that is not finite is a
// programming error: writing it would make the stream unreadable.
export function formatNumber(n: number, decimals = 3): string {
  if (!Number.isFinite(n)) throw new Error(`cannot write ${n} into a content stream`);
  const scale = 10 ** decimals;
  const rounded = Math.round(n * scale) / scale;
  let text: string;
  if (Math.abs(rounded) < 1e21) {
    text = rounded.toFixed(decimals);
    if (text.includes(".")) text = text.replace(/0+$/, "").replace(/\.$/, "");
  } else {
    text = BigInt(Math.round(rounded)).toString();
  }
  return text === "-0" ? "0" : text;
}

// Several numbers separated by single spaces.
export function formatNumbers(values: readonly number[], decimals = 3): string {
  return values.map((v) => formatNumber(v, decimals)).join(" ");
}
