import { describe, expect, it } from "vitest";
import { formatDate, formatSize, LanguagePane, languageName, refusalText, shortDigest, type LanguageCommands } from "../../src/ocr/languages";

describe("language texts", () => {
  it.each([
    ["not_a_language_file", undefined, "This isn’t an OCR language file. Nothing was added."],
    ["too_large", undefined, "It is larger than 60 MB. Nothing was added."],
    ["name_not_a_code", undefined, "Its name doesn’t start with a language code (deu.traineddata is German). Nothing was added."],
    ["different_file_added", "fra", "A different French file is already added — remove that one first. Nothing was added."],
    ["already_added", "deu", "This exact German file is already added. Nothing was changed."],
    ["already_added", "lat", "This exact lat file is already added. Nothing was changed."],
    ["built_in", undefined, "English is built in, so it can’t be added. Nothing was added."],
    ["not_a_language", undefined, "This is Tesseract’s orientation data, not a language. Nothing was added."],
    ["unreadable", undefined, "The file couldn’t be read. Nothing was added."],
    ["something_new", undefined, ""],
  ])("refusal %s (%s)", (kind, code, text) => expect(refusalText(kind, code)).toBe(text));

  it.each([
    [512, "1 KB"],
    [1_572_864, "1.5 MB"],
    [1_048_575, "1024 KB"],
    [0, "1 KB"],
  ])("size %d is %s", (n, text) => expect(formatSize(n)).toBe(text));

  it.each([
    ["2026-03-03", "3 Mar 2026"],
    ["2026-12-31", "31 Dec 2026"],
    ["yesterday", "yesterday"],
  ])("date %s is %s", (d, text) => expect(formatDate(d)).toBe(text));

  it("names codes, and shows a code without a name as itself", () => {
    expect([languageName("chi_sim"), languageName("lat"), languageName("constructor")]).toEqual(["Chinese (Simplified)", "lat", "constructor"]);
    expect(shortDigest("0123456789abcdef".repeat(4), 4)).toBe("0123…cdef");
  });
});

describe("the pane's add and remove", () => {
  function fake(answers: Partial<Record<keyof LanguageCommands, () => Promise<unknown>>>) {
    const calls: string[] = [];
    const c = {} as LanguageCommands;
    for (const name of ["list", "pickAndReview", "confirmAdd", "cancelAdd", "remove"] as const)
      c[name] = async (...args: unknown[]) => {
        calls.push([name, ...args].join(" "));
        return (answers[name] ?? (async () => (name === "list" ? [] : null)))();
      };
    return { pane: new LanguagePane(c), calls };
  }
  const ready = { status: "ready", file_name: "deu.traineddata", code: "deu", size: 1_572_864, sha256: "d".repeat(64) };

  it("Cancel in the review sends the cancel and adds nothing", async () => {
    const { pane, calls } = fake({ pickAndReview: async () => ready });
    await pane.add();
    expect(pane.state.review?.code).toBe("deu");
    pane.cancel();
    await Promise.resolve();
    await Promise.resolve();
    expect(calls).toEqual(["pickAndReview", "cancelAdd"]);
    expect(pane.state.review).toBeNull();
  });

  it("Add confirms the reviewed digest and reads the list again; a refused confirm says nothing was added", async () => {
    const { pane, calls } = fake({ pickAndReview: async () => ready, list: async () => [{ code: "deu", size: 10, sha256: "d".repeat(64), added_at: "2026-03-03" }] });
    await pane.add();
    const seen: { review: boolean; busy: boolean }[] = [];
    pane.subscribe(() => seen.push({ review: pane.state.review !== null, busy: pane.state.busy }));
    await pane.confirm();
    expect(calls).toEqual(["pickAndReview", `confirmAdd ${"d".repeat(64)}`, "list"]);
    // The review never closes over a disabled pane (the focus would have nowhere to go back to).
    expect(seen.some((s) => !s.review && s.busy)).toBe(false);
    expect(pane.state.entries.map((e) => e.code)).toEqual(["deu"]);
    const failing = fake({ pickAndReview: async () => ready, confirmAdd: async () => Promise.reject("the file changed since it was reviewed") });
    await failing.pane.add();
    await failing.pane.confirm();
    expect(failing.pane.state).toMatchObject({ review: null, error: "Nothing was added: the file changed since it was reviewed", busy: false });
  });

  it.each([
    ["a cancelled pick changes nothing", { pickAndReview: async () => ({ status: "cancelled" }) }, { error: null, refusal: null, review: null }],
    [
      "a refusal opens its dialog",
      { pickAndReview: async () => ({ status: "refused", file_name: "big.traineddata", reason: { kind: "too_large" } }) },
      { refusal: { file_name: "big.traineddata", text: "It is larger than 60 MB. Nothing was added." } },
    ],
    ["a failing pick is shown", { pickAndReview: async () => Promise.reject("dialog failed") }, { error: "Could not read that file: dialog failed" }],
  ])("%s", async (_name, answers, expected) => {
    const { pane } = fake(answers);
    await pane.add();
    expect(pane.state).toMatchObject({ ...expected, busy: false });
  });

  it("a failed removal names the language and the list is read again", async () => {
    const { pane, calls } = fake({ remove: async () => Promise.reject("in use") });
    await pane.remove("deu");
    expect(pane.state.error).toBe("Could not remove German: in use");
    expect(calls).toEqual(["remove deu", "list"]);
  });
});
