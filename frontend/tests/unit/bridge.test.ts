import { afterEach, describe, expect, it } from "vitest";
import { setTransport } from "../../src/shell/bridge/transport";
import { invoke, toWire } from "../../src/shell/bridge/invoke";
import * as cmd from "../../src/shell/bridge/commands";
import { FileExistsError, WrongPasswordError, errorText, failureMessage } from "../../src/shell/bridge/errors";
import { FakeTransport } from "./fakeTransport";

afterEach(() => setTransport(undefined));

describe("invoke", () => {
  it("hands byte buffers to the message layer as Uint8Array and maps as plain objects", () => {
    const wire = toWire({
      input: new Uint8Array([0, 1, 255]),
      nested: { list: [new Uint8Array([7]).buffer, new DataView(new Uint8Array([1, 2, 3]).buffer, 1, 2)] },
      map: new Map([["a", 1]]),
      text: "x",
      none: null,
    }) as { input: Uint8Array; nested: { list: Uint8Array[] }; map: unknown; text: string; none: null };
    expect(wire.input).toBeInstanceOf(Uint8Array);
    expect(Array.from(wire.input)).toEqual([0, 1, 255]);
    expect(wire.nested.list.map((b) => Array.from(b))).toEqual([[7], [2, 3]]);
    expect(wire.map).toEqual({ a: 1 });
    expect(wire.text).toBe("x");
    expect(wire.none).toBeNull();
  });

  it("output_attachments_clean sends its buffer as a plain array", async () => {
    const t = new FakeTransport({ output_attachments_clean: () => ({ clean: true }) });
    setTransport(t);
    await cmd.outputAttachmentsClean(new Uint8Array([4, 5]));
    expect(t.calls[0].args).toEqual({ pdf: [4, 5] });
  });

  it("turns byte answers into byte buffers whichever form they arrive in", async () => {
    const t = new FakeTransport({
      read_file_bytes: () => [1, 2, 3],
      decrypt_pdf: () => new Uint8Array([9, 8]).buffer,
      path_exists: () => [1, 2],
    });
    setTransport(t);
    const bytes = await cmd.readFileBytes("/a.pdf");
    expect(bytes).toBeInstanceOf(Uint8Array);
    expect(Array.from(bytes)).toEqual([1, 2, 3]);
    expect(Array.from(await cmd.decryptPdf(new Uint8Array([1]), "pw"))).toEqual([9, 8]);
    // Only the five byte commands are converted.
    expect(await cmd.pathExists("/a.pdf")).toEqual([1, 2]);
  });

  it("rejects with the native text unchanged", async () => {
    setTransport(new FakeTransport());
    await expect(invoke("no_such")).rejects.toBe("Command no_such not found");
  });
});

describe("command wrappers", () => {
  it("pick_open_path always sends defaultPath, null when not given", async () => {
    const t = new FakeTransport({ pick_open_path: () => null });
    setTransport(t);
    await cmd.pickOpenPath([{ name: "PDF", extensions: ["pdf"] }], "document");
    expect(t.calls[0].args).toEqual({ filters: [{ name: "PDF", extensions: ["pdf"] }], purpose: "document", defaultPath: null });
    expect(Object.keys(t.calls[0].args)).toContain("defaultPath");
  });

  it("the document Open dialog offers Documents (pdf, eml), PDF and Email", async () => {
    const t = new FakeTransport({ pick_open_path: () => "/m/Mail.EML" });
    setTransport(t);
    expect(await cmd.pickDocumentPath()).toBe("/m/Mail.EML");
    expect(t.calls[0].args).toEqual({
      filters: [
        { name: "Documents", extensions: ["pdf", "eml"] },
        { name: "PDF", extensions: ["pdf"] },
        { name: "Email", extensions: ["eml"] },
      ],
      purpose: "document",
      defaultPath: null,
    });
  });

  it("encrypt_pdf needs at least two bytes", async () => {
    setTransport(new FakeTransport({ encrypt_pdf: () => [1] }));
    await expect(cmd.encryptPdf(new Uint8Array([1]), "pw")).rejects.toThrow("encryption returned no data");
    setTransport(new FakeTransport({ encrypt_pdf: () => [1, 37, 80] }));
    const r = await cmd.encryptPdf(new Uint8Array([1]), "pw");
    expect(r.stripped).toBe(true);
    expect(Array.from(r.pdf)).toEqual([37, 80]);
  });

  it("recognises a wrong password and an existing file by their texts", async () => {
    setTransport(
      new FakeTransport({
        decrypt_pdf: () => {
          throw "decryption failed: WRONG_PASSWORD";
        },
        write_new_file: () => {
          throw "EEXIST: a file already exists at this path; nothing was written";
        },
      }),
    );
    await expect(cmd.decryptPdf(new Uint8Array([1]), "x")).rejects.toBeInstanceOf(WrongPasswordError);
    await expect(cmd.decryptPdf(new Uint8Array([1]), "x")).rejects.toThrow("incorrect password");
    const e = await cmd.writeNewFile("/a.csv", new Uint8Array([1])).catch((x: unknown) => x);
    expect(e).toBeInstanceOf(FileExistsError);
    expect((e as FileExistsError).code).toBe("EEXIST");
    expect((e as FileExistsError).message).toBe("EEXIST: a file already exists at this path; nothing was written");
  });

  it("swallows failures of background bookkeeping", async () => {
    setTransport(new FakeTransport());
    await expect(cmd.setUnsavedState(true)).resolves.toBeUndefined();
    await expect(cmd.menuSync(false, "cursor", { thumbnails: false, outline: false, form: false, comments: false, sign_pades: false })).resolves.toBeUndefined();
  });

  it("proposals_resolve sends the optional members as null", async () => {
    const t = new FakeTransport({ proposals_resolve: () => null });
    setTransport(t);
    await cmd.proposalsResolve("id1", "accepted");
    expect(t.calls[0].args).toEqual({ id: "id1", status: "accepted", output: null, verdict: null, note: null });
  });
});

describe("error text", () => {
  it("uses an error's message, else its string form", () => {
    expect(errorText(new Error("boom"))).toBe("boom");
    expect(errorText("plain")).toBe("plain");
    expect(errorText(42)).toBe("42");
    expect(failureMessage("Save failed: ", "disk full")).toBe("Save failed: disk full");
  });
});
