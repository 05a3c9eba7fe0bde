#pragma once
// The stub time-stamp authority (stub_tsa.py) on a free loopback port, over the test hierarchy of
// kivora-verify's timestamp tests. A test program starts it where it needs it and stops it (reaping the
// child) before its fixture checks that no child is left.

#include "../../kivora-verify/tests/timestamp/tsa_tokens.hpp"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kivora_test {

class StubTsaProcess {
public:
    // Starts the authority; port() stays empty when it could not start.
    void start() {
        if (pid_ != 0 || tsa_tokens::folder().empty()) return;
        const std::string script = std::string(KIVORA_SOURCE_DIR) + "/app/tests/stub_tsa.py";
        const std::string port_file = tsa_tokens::folder() + "/port";
        std::filesystem::remove(port_file);
        std::vector<std::string> args{"python3", script, tsa_tokens::folder(), port_file};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "python3", nullptr, nullptr, argv.data(), environ) != 0) pid_ = 0;
        for (int i = 0; i < 200 && pid_ != 0 && !std::filesystem::exists(port_file); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        port_ = tsa_tokens::text("port");
    }
    void stop() {
        if (pid_ == 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = 0;
        port_.clear();
    }
    ~StubTsaProcess() { stop(); }

    const std::string& port() const { return port_; }
    // The authority's address for one of its answers ("good", "silent", "404", ...).
    std::string url(std::string_view mode) const {
        return "http://127.0.0.1:" + port_ + "/" + std::string(mode);
    }

private:
    pid_t pid_ = 0;
    std::string port_;
};

} // namespace kivora_test
