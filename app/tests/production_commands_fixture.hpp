/*
 * Sets up what the tests on folder runs share. production() builds the k-th run of a folder,
 * seal_with() turns it into sealed bytes, and the fixture writes these under the current or the
 * kept name, so a test lays out a chain of runs by choosing ids and keys. SetUp approves the
 * folder and stores the seed before it loads the keys, because the commands consult the same
 * approvals and the same keystore. Answers come back as strings that a test can compare whole.
 */
#pragma once
// The fixture of the folder-run command tests: an output folder chosen in the save dialog, this
// installation's seal keys in a memory keystore, the production commands registered on a dispatcher, and
// manifests sealed once per process.
#include "../../kivora-seal/tests/production_fixture.hpp"
#include "test_support.hpp"

#include "base/json_writer.hpp"
#include "kivora_lib/dispatcher.hpp"
#include "kivora_lib/path_gates.hpp"
#include "kivora_lib/production/commands.hpp"
#include "kivora_lib/production/continuation.hpp"
#include "kivora_lib/user_actions.hpp"
#include "kivora_seal/production/sealed.hpp"
#include "kivora_seal/seal_v2/key_store.hpp"
#include "kivora_verify/production/manifest_file.hpp"
#include "platform/memory_keystore.hpp"
#include "testing/child_folder_fixture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>

namespace production_commands_fixture {

using namespace production_fixture;
using namespace kivora_lib;
using namespace kivora_lib::production;
using kivora_base::JsonValue;
namespace seal_v2 = kivora_seal::seal_v2;
using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

// Both ends carry k in hexadecimal, so run_id(10) starts with 0000000a.
inline std::string run_id(int k) {
    return fmt::format("{:08x}-0000-4000-8000-{:012x}", k, k);
}

// The k-th production of a folder: numbered pages 100k+1 to 100k+9 on two outputs sealed by key_id.
inline BatchManifest production(int k, std::optional<std::string> resumes, const std::string& key_id) {
    BatchManifest m = full_manifest();
    m.run.id = run_id(k);
    m.run.resumes = std::move(resumes);
    // k = 1 gives 101 to 105 and 106 to 109, k = 0 gives 1 to 9, which leaves 10 to 100 as a gap
    // between these two runs.
    const std::uint64_t base = 100 * static_cast<std::uint64_t>(k);
    m.files[0].bates = BatesRange{base + 1, base + 5};
    m.files[1].bates = BatesRange{base + 6, base + 9};
    for (FileRow& row : m.files)
        if (row.output) row.output->seal_public_key = key_id;
    return m;
}

// Sealing runs every ML-DSA operation several times over; the tests seal the same manifests again and
// again under the same keys, so each is sealed once per process.
inline Bytes seal_with(const seal_v2::SealKeys& keys, const BatchManifest& m, bool one_time = false) {
    static std::mutex mutex;
    static std::map<std::string, Bytes> sealed_before;
    const std::string text = batch_manifest_to_json(m);
    // The flag is part of the key because the same keys and text sealed as one-time give a
    // different manifest.
    const std::string key = seal_v2::seal_key_fingerprint_hex(keys) + (one_time ? "1" : "0") + text;
    std::lock_guard lock(mutex);
    if (auto found = sealed_before.find(key); found != sealed_before.end()) return found->second;
    auto sealed = kivora_verify::production::seal_batch_manifest(text, SealerHandle{keys, one_time});
    if (!sealed) throw std::runtime_error(sealed.error());
    // The caller gets a copy, so a test may alter the bytes without spoiling the stored ones. A
    // failed sealing throws before this line and stores nothing.
    return sealed_before.emplace(key, std::move(*sealed)).first->second;
}

inline const seal_v2::SealKeys& other_keys() {
    // Fixed keys from a seed other than the fixture's, so manifests sealed with them count as
    // another installation's.
    static const seal_v2::SealKeys keys = [] {
        std::array<std::uint8_t, 32> seed{};
        seed.fill(0x5a);
        return std::move(*seal_v2::derive_seal_v2_keys(seed));
    }();
    return keys;
}

class Productions : public kivora_testing::ChildFolderTest {
protected:
    Productions() : ChildFolderTest("kivora-productions"), commands(t.app, t.pool) {
        register_path_states(t.app);
        register_user_actions(t.app);
        register_production_commands(commands, keystore);
    }
    void SetUp() override {
        ChildFolderTest::SetUp();
        // Stays empty if the variable was unset, which tells TearDown to unset it again.
        if (const char* old = std::getenv("XDG_DATA_HOME")) saved_data_home = old;
        ::setenv("XDG_DATA_HOME", at("data").c_str(), 1);
        std::filesystem::create_directory(dir_ / "out");
        record_save_dir_choice(writes(), folder());
        // This installation's seed, the same in every test.
        ASSERT_TRUE(keystore.write("app.kivora.signing-key", "seal-v2", bytes_of(std::string(64, '7'))));
        // Finds the seed just stored, so keys and own are the same in each test. A fatal failure
        // here skips the test body, but TearDown still runs and restores the environment.
        auto loaded =
            seal_v2::load_or_create_seal_key(keystore, std::filesystem::path(at("data")) / "app.kivora");
        ASSERT_TRUE(loaded) << loaded.error().message;
        keys = std::move(*loaded);
        own = seal_v2::seal_key_fingerprint_hex(keys);
    }
    void TearDown() override {
        if (saved_data_home)
            ::setenv("XDG_DATA_HOME", saved_data_home->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        ChildFolderTest::TearDown();
    }

    ApprovedReadPaths& reads() { return *approved_read_paths(t.app); }
    ApprovedWritePaths& writes() { return *approved_write_paths(t.app); }
    std::string folder() const { return at("out"); }
    // Replaces a file of that name. The temporary stream closes at the end of the statement, so
    // the bytes can be read back at once.
    void place(const std::string& name, const Bytes& bytes) const {
        std::ofstream((dir_ / "out" / name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    void place_kept(const BatchManifest& m, const seal_v2::SealKeys* with = nullptr) const {
        place(kept_manifest_name(m.run.id), seal_with(with ? *with : keys, m));
    }

    // "ok:<compact json>" or the error.
    std::string call(const std::string& name, JsonValue payload) {
        return kivora_test::command_answer(commands, name, std::move(payload));
    }
    std::string read_folder() {
        JsonValue args = JsonValue::object();
        args.add_member("outputDir", folder());
        return call("read_batch_manifest", std::move(args));
    }
    // The answer of read_folder_productions: the run ids of latest and earlier, or the error.
    std::string chain_ids(const std::optional<std::string>& fingerprint) {
        auto answer = read_folder_productions(reads(), writes(), folder(), fingerprint);
        if (!answer) return answer.error();
        if (answer->is_null()) return "null";
        std::string ids;
        const auto id_of = [](const JsonValue& entry) {
            return entry.find("manifest")->find("run")->find("id")->as_string();
        };
        // Run 3 after 2 and 1 gives "id3: id2 id1"; without earlier runs the text ends at the
        // colon.
        ids = id_of(*answer->find("latest")) + ":";
        for (const JsonValue& e : answer->find("earlier")->as_array())
            ids += " " + id_of(e);
        return ids;
    }

    std::optional<std::string> saved_data_home;
    kivora_platform::MemoryKeystore keystore;
    kivora_test::TestApp t;
    // Has to stay declared after t, from which it is built: members are constructed in this order
    // and destroyed in reverse.
    Dispatcher commands;
    seal_v2::SealKeys keys;
    std::string own;
};

} // namespace production_commands_fixture
