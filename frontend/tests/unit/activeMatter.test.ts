import { describe, expect, it } from "vitest";
import { ActiveMatter } from "../../src/profiles/activeMatter";
import { BUILT_IN_CODES } from "../../src/profiles/exemptionCodes";
import { newProfileTemplate, type MatterProfile, type ProfileList, type ProfileSummary } from "../../src/profiles/profileRecords";

const summary = (id: string, name: string): ProfileSummary => ({
  id,
  name,
  term_count: 1,
  code_count: 0,
  updated_at: "",
  fingerprint: "f",
  missing_codes: [],
  used_codes: [],
});

function profile(id: string, code: string): MatterProfile {
  return { ...newProfileTemplate(), id, name: id, defaults: { code, unlabelled: "blackbox" } };
}

// Answers resolved by the test, in any order.
function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
}

describe("the active matter and the default code", () => {
  const list: ProfileList = { profiles: [summary("a", "A"), summary("b", "B")], errors: [] };

  it("choosing a profile takes its default code when the device has it; a slower earlier answer is ignored", async () => {
    const reads = new Map<string, ReturnType<typeof deferred<MatterProfile>>>();
    const m = new ActiveMatter(
      {
        list: async () => list,
        get: (id) => {
          const d = deferred<MatterProfile>();
          reads.set(id, d);
          return d.promise;
        },
      },
      () => BUILT_IN_CODES,
    );
    await m.refresh();
    expect(m.state.usage).toBe("loaded");
    const first = m.choose("a");
    const second = m.choose("b");
    reads.get("b")!.resolve(profile("b", "PII"));
    await second;
    reads.get("a")!.resolve(profile("a", "FOI_S42"));
    await first;
    expect([m.state.activeId, m.state.defaultCode]).toEqual(["b", "PII"]);

    const unknown = m.choose("a");
    reads.get("a")!.resolve(profile("a", "NOT_HERE"));
    await unknown;
    expect([m.state.activeId, m.state.defaultCode]).toEqual(["a", null]);

    const failing = m.choose("b");
    reads.get("b")!.reject("gone");
    await failing;
    expect(m.state.loadError).toBe("That profile could not be loaded.");
  });

  it("deleting the active profile clears it and keeps the default code; unreadable files fail the usage", async () => {
    let answer: ProfileList = list;
    const m = new ActiveMatter({ list: async () => answer, get: async (id) => profile(id, "PII") }, () => BUILT_IN_CODES);
    await m.refresh();
    await m.choose("a");
    m.deleted("a");
    expect([m.state.activeId, m.state.defaultCode]).toEqual([null, "PII"]);
    await m.choose("b");
    answer = { profiles: [summary("a", "A")], errors: [{ file: "x.json", reason: "bad" }] };
    await m.refresh();
    expect([m.state.activeId, m.state.usage, m.state.unreadableFiles]).toEqual([null, "failed", 1]);
  });

  it("a save or an import of the active profile carries its default code over", async () => {
    const m = new ActiveMatter({ list: async () => list, get: async (id) => profile(id, "PII") }, () => BUILT_IN_CODES);
    await m.refresh();
    await m.choose("a");
    m.saved(profile("a", "FOI_S42"), "PII");
    expect(m.state.defaultCode).toBe("FOI_S42");
    m.saved(profile("a", ""), "FOI_S42");
    expect(m.state.defaultCode).toBeNull();
    // Replace moved the active profile to the imported one's id; its new code comes with the import.
    m.imported({ saved: { profile: profile("z", "NEW_CODE"), fingerprint: "f" }, codes_to_add: [{ id: "NEW_CODE", label: "n" }], cleanup_error: null }, "a");
    expect([m.state.activeId, m.state.defaultCode]).toEqual(["z", "NEW_CODE"]);
    m.imported({ saved: { profile: profile("q", "PII"), fingerprint: "f" }, codes_to_add: [], cleanup_error: null }, null);
    expect(m.state.activeId).toBe("z");
  });
});
