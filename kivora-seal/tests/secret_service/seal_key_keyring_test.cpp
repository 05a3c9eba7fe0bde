// The seal key store against a real gnome-keyring-daemon in a private D-Bus session (started by
// platform/tests/secret_service/secret_service_session.sh). Runs only when KIVORA_SECRET_SERVICE_TEST=1;
// skipped otherwise. Started with --print-seal-fingerprint, the program instead prints the fingerprint of
// load_or_create_seal_key and exits: the test runs itself that way as a fresh process.
#include "kivora_seal/seal_v2/key_store.hpp"
#include "platform/child_process.hpp"
#include "platform/data_folders.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string_view>

extern char** environ;

namespace {

using namespace kivora_seal::seal_v2;

kivora_seal::seal_v2::DataFolder data_folder() {
    return kivora_platform::app_data_dir("app.kivora");
}

// The fingerprint a fresh process answers, or its error output.
std::string fingerprint_in_fresh_process() {
    kivora_platform::ChildOptions options;
    options.program = "/proc/self/exe";
    options.args = {"--print-seal-fingerprint"};
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    options.environment = env; // the private session's bus and keyring
    options.time_limit = std::chrono::seconds(30);
    auto ran = kivora_platform::run_child(options);
    if (!ran) return "could not run: " + ran.error().step;
    return std::string(ran->stdout_bytes.begin(), ran->stdout_bytes.end()) +
           std::string(ran->stderr_bytes.begin(), ran->stderr_bytes.end());
}

TEST(SealKeyKeyring, CreateReadBackInAFreshProcessReplaceRemove) {
    const char* enabled = std::getenv("KIVORA_SECRET_SERVICE_TEST");
    if (enabled == nullptr || std::string_view(enabled) != "1")
        GTEST_SKIP() << "needs a private Secret Service";
    auto keystore = kivora_platform::make_secret_service_keystore();
    ASSERT_TRUE(remove_signing_keys(*keystore, data_folder()).seal_key_removed);

    auto created = load_or_create_seal_key(*keystore, data_folder());
    ASSERT_TRUE(created.has_value()) << created.error().message;
    const std::string first = format_seal_key_fingerprint(*created);
    EXPECT_EQ(fingerprint_in_fresh_process(), first);

    auto replaced = create_new_signing_key(*keystore, data_folder());
    ASSERT_TRUE(replaced.has_value()) << replaced.error();
    EXPECT_NE(*replaced, first);
    EXPECT_EQ(fingerprint_in_fresh_process(), *replaced);

    auto removed = remove_signing_keys(*keystore, data_folder());
    EXPECT_TRUE(removed.seal_key_removed);
    EXPECT_TRUE(removed.pades_key_removed);
    auto gone = read_seal_key(*keystore, kSealKeyUser);
    ASSERT_TRUE(gone.has_value()) << gone.error();
    EXPECT_EQ(gone->state, StoredSeed::State::absent);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--print-seal-fingerprint") {
        auto keystore = kivora_platform::make_secret_service_keystore();
        auto keys = load_or_create_seal_key(*keystore, data_folder());
        if (!keys) {
            std::cerr << keys.error().message;
            return 1;
        }
        std::cout << format_seal_key_fingerprint(*keys);
        return 0;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
