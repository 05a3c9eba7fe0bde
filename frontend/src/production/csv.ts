// The one CSV writer of the production logs: UTF-8 with a byte-order mark, CR LF after every line, and
// cells that a spreadsheet would read as a formula turned back into text.

const LEADING_IGNORED = /^[\s\u0000-\u001f\u007f-\u009f\u200b]+/u;

export function looksLikeFormula(cell: string): boolean {
  if (cell === "") return false;
  if (cell[0] === "\t" || cell[0] === "\r") return true;
  const first = cell.replace(LEADING_IGNORED, "").normalize("NFKC")[0];
  return first === "=" || first === "+" || first === "-" || first === "@";
}

export function csvCell(value: string | number | boolean | null | undefined): string {
  let cell = value === null || value === undefined ? "" : String(value);
  if (looksLikeFormula(cell)) cell = "'" + cell;
  if (/[",\r\n]/.test(cell)) cell = '"' + cell.replace(/"/g, '""') + '"';
  return cell;
}

export type CsvValue = string | number | boolean | null | undefined;

export function csvText(header: readonly string[], records: readonly (readonly CsvValue[])[]): string {
  const lines = [header, ...records].map((r) => r.map(csvCell).join(","));
  return "\ufeff" + lines.map((l) => l + "\r\n").join("");
}

export function csvBytes(header: readonly string[], records: readonly (readonly CsvValue[])[]): Uint8Array {
  return new TextEncoder().encode(csvText(header, records));
}
