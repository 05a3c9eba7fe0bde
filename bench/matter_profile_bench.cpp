// Validating and fingerprinting a matter profile at its limits (200 terms and aliases, 200 exclusions of
// near the longest allowed length, regular-expression terms among them), as every file of a folder run
// does; and the whole run check of one file (the stored profile read, both profiles checked and
// fingerprinted).
#include "kivora_lib/matter_profiles/fingerprint.hpp"
#include "kivora_lib/matter_profiles/profile_check.hpp"
#include "kivora_lib/matter_profiles/profile_store.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using namespace kivora_lib::matter_profiles;

// A text of about 160 characters, a fifth of them two-byte letters, unique through n.
std::string long_text(const char* kind, int n) {
    std::string s = std::string(kind) + " " + std::to_string(n) + " ";
    while (s.size() < 140)
        s += "Caf\xC3\xA9 ";
    return s + std::string(40, 'x');
}

// regex_terms of the terms are patterns; the others carry one alias each, up to 200 searched texts.
MatterProfile profile_at_limits(int regex_terms) {
    MatterProfile p;
    p.id = "3f2a9c1e-7b4d-4e8f-9a01-23456789abcd";
    p.name = "Benchmark matter";
    p.salt = std::string(64, 'a');
    p.created_at = p.updated_at = "2024-02-29T12:00:00Z";
    int searched = 0;
    for (int n = 0; searched < 200; ++n) {
        Term t;
        if (n < regex_terms) {
            t.regex = true;
            t.text = "\\b(?:Case|File) No\\.? ?" + std::to_string(n) + "-\\d{2,6}(?:-[A-Z]{2})?\\b";
            ++searched;
        } else {
            t.text = long_text("term", n);
            t.label = "Label " + std::to_string(n);
            t.code = "b6";
            ++searched;
            if (searched < 200) {
                t.aliases.push_back(long_text("alias", n));
                ++searched;
            }
        }
        p.terms.push_back(std::move(t));
    }
    for (int n = 0; n < 200; ++n)
        p.exclusions.push_back(long_text("exclusion", n));
    return p;
}

void BM_CheckAndFingerprint(benchmark::State& state) {
    const MatterProfile p = profile_at_limits(static_cast<int>(state.range(0)));
    if (!check_matter_profile(p)) state.SkipWithError("the profile does not pass its checks");
    for (auto _ : state) {
        auto checked = check_matter_profile(p);
        auto fingerprint = profile_fingerprint_hex(p);
        benchmark::DoNotOptimize(checked);
        benchmark::DoNotOptimize(fingerprint);
    }
}
BENCHMARK(BM_CheckAndFingerprint)->Arg(0)->Arg(40)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_RunCheck(benchmark::State& state) {
    const MatterProfile p = profile_at_limits(static_cast<int>(state.range(0)));
    char folder_template[] = "/tmp/kivora-profile-bench-XXXXXX";
    const std::filesystem::path folder = std::filesystem::path(::mkdtemp(folder_template)) / "profiles";
    if (!write_profile_file(folder, p, false)) state.SkipWithError("the profile could not be stored");
    const MatterProfileRunRequest request{p.id, p.terms, p.exclusions, 0, std::nullopt};
    for (auto _ : state) {
        auto facts = verify_matter_profile_run_in(folder, request);
        if (!facts) state.SkipWithError(facts.error().c_str());
        benchmark::DoNotOptimize(facts);
    }
    std::filesystem::remove_all(folder.parent_path());
}
BENCHMARK(BM_RunCheck)->Arg(0)->Arg(40)->Arg(200)->Unit(benchmark::kMillisecond);

} // namespace
