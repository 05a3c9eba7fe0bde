#pragma once
// The redaction commands through the real dispatcher: a fresh folder per test (data folder inside it), the
// path states, an in-memory keystore, a one-page input with a secret line and a line that stays, and the
// calls the tests make (redact_pdf requests, save-dialog approval, pending_delivery_bytes).

#include "kivora_lib/dispatcher.hpp"
#include "kivora_lib/path_gates.hpp"
#include "kivora_lib/redaction_commands.hpp"
#include "kivora_lib/user_actions.hpp"
#include "platform/data_folders.hpp"
#include "platform/memory_keystore.hpp"
#include "redaction_core/engine/pipeline.hpp"
#include "test_support.hpp"
#include "testing/child_folder_fixture.hpp"
#include "testing/pdf_builder.hpp"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace redaction_commands_fixture {

inline kivora_base::JsonValue bytes_arg(std::string_view text) {
    kivora_base::JsonValue list = kivora_base::JsonValue::array();
    for (unsigned char c : text)
        list.push_back(kivora_base::JsonValue(static_cast<unsigned>(c)));
    return list;
}

inline kivora_base::JsonValue region(std::uint64_t page, double x, double y, double w, double h,
                                     std::string code) {
    using kivora_base::JsonValue;
    JsonValue r = JsonValue::object();
    r.add_member("page", JsonValue(page));
    r.add_member("x", JsonValue(x));
    r.add_member("y", JsonValue(y));
    r.add_member("width", JsonValue(w));
    r.add_member("height", JsonValue(h));
    r.add_member("reason_code", JsonValue(std::move(code)));
    return r;
}

// A page with a secret line (under the region below) and a line that stays.
inline const std::string page_text =
    "BT /F1 14 Tf 72 700 Td (Secret Name) Tj ET BT /F1 14 Tf 72 500 Td (Kept words) Tj ET";
inline kivora_base::JsonValue secret_region() {
    return region(0, 60, 690, 200, 30, "MANUAL");
}

// Working folders of this process left in the private temporary base.
inline std::vector<std::string> leftover_folders() {
    std::vector<std::string> names;
    auto base = kivora_platform::private_temp_base_dir(redaction_core::engine::kEngineTempFolderId);
    if (!base) return names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(*base, ec)) {
        const std::string name = entry.path().filename().string();
        for (std::string prefix :
             {"kivora-v2-inspect-", "kivora-encrypt-", "kivora-decrypt-", "kivora-redact-"})
            if (name.rfind(prefix + std::to_string(::getpid()) + "-", 0) == 0) names.push_back(name);
    }
    return names;
}

class RedactionCommandsTest : public kivora_testing::ChildFolderTest {
protected:
    RedactionCommandsTest() : ChildFolderTest("kivora-redaction-commands"), commands(t.app, t.pool) {
        kivora_lib::register_path_states(t.app);
        kivora_lib::register_redaction_commands(commands, keystore);
        kivora_lib::register_user_actions(t.app);
        // The user's yes in the program's own boxes (a timestamp server's address, a key change).
        t.app.states().manage<kivora_lib::MessageBoxServiceState>(kivora_lib::MessageBoxServiceState{boxes});
    }
    void SetUp() override {
        ChildFolderTest::SetUp();
        for (const char* name : {"XDG_DATA_HOME", "HOME"})
            if (const char* saved = std::getenv(name)) saved_env.emplace_back(name, saved);
        ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
        ::setenv("HOME", (dir_ / "home").c_str(), 1); // the usage log goes there
        input = kivora_testing::one_page_pdf(page_text);
    }

    void TearDown() override {
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("HOME");
        for (const auto& [name, value] : saved_env)
            ::setenv(name.c_str(), value.c_str(), 1);
        ChildFolderTest::TearDown();
    }

    kivora_base::JsonValue request(const std::string& output, kivora_base::JsonValue regions) {
        using kivora_base::JsonValue;
        JsonValue a = JsonValue::object();
        a.add_member("input", bytes_arg(input));
        a.add_member("outputPath", JsonValue(output));
        a.add_member("sourceFilename", JsonValue("brief.pdf"));
        a.add_member("regions", std::move(regions));
        a.add_member("drawBox", JsonValue(true));
        a.add_member("preserveMetadata", JsonValue(false));
        return a;
    }
    kivora_base::JsonValue one_region_request(const std::string& output) {
        kivora_base::JsonValue regions = kivora_base::JsonValue::array();
        regions.push_back(secret_region());
        return request(output, std::move(regions));
    }
    std::string approved(const std::string& name) {
        const std::string path = at(name);
        kivora_lib::record_save_dialog_choice(*kivora_lib::approved_write_paths(t.app), path);
        return path;
    }
    kivora_lib::CommandResult invoke(std::string_view name, kivora_base::JsonValue args) {
        kivora_test::AnswerBox box;
        if (!commands.invoke_handler(
                kivora_lib::Invocation{std::string(name), std::move(args), "main", true, box.resolver()}))
            return std::unexpected(std::string("not found"));
        return box.wait();
    }
    std::string bytes_of_delivery(const std::string& id) {
        kivora_base::JsonValue a = kivora_base::JsonValue::object();
        a.add_member("deliveryId", kivora_base::JsonValue(id));
        auto r = invoke("pending_delivery_bytes", std::move(a));
        if (!r) return "error: " + r.error();
        const kivora_lib::Bytes& b = std::get<kivora_lib::Bytes>(*r);
        return std::string(b.begin(), b.end());
    }

    kivora_test::TestApp t;
    std::shared_ptr<kivora_test::PressingBoxes> boxes = std::make_shared<kivora_test::PressingBoxes>();
    kivora_platform::MemoryKeystore keystore;
    kivora_lib::Dispatcher commands;
    std::string input;
    std::vector<std::pair<std::string, std::string>> saved_env;
};

} // namespace redaction_commands_fixture
