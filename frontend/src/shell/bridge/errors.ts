// Turning failures into text and recognising the two failures that callers handle by their text.

// The error value as text: an Error's message where there is one, else its string form.
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  return String(error);
}

export class WrongPasswordError extends Error {
  constructor() {
    super("incorrect password");
    this.name = "WrongPasswordError";
  }
}

export class FileExistsError extends Error {
  readonly code = "EEXIST";
  constructor(text: string) {
    super(text);
    this.name = "FileExistsError";
  }
}

// A decrypt_pdf rejection whose text contains "WRONG_PASSWORD" is a wrong password.
export function mapDecryptError(error: unknown): unknown {
  return errorText(error).includes("WRONG_PASSWORD") ? new WrongPasswordError() : error;
}

// A write_new_file rejection beginning "EEXIST: " is a file that already exists.
export function mapWriteNewFileError(error: unknown): unknown {
  const text = errorText(error);
  return text.startsWith("EEXIST: ") ? new FileExistsError(text) : error;
}

// "Save failed: <text>" and the like.
export function failureMessage(prefix: string, error: unknown): string {
  return prefix + errorText(error);
}
