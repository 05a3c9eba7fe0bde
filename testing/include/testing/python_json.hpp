#pragma once
// Python's json module as an independent reader of JSON the program writes: the text is parsed by
// python3, an expression over it (the parsed value is `d`) is evaluated and answered as json.dumps prints
// it, e.g. python_json(text, "list(d.keys())") gives the member names in document order.

#include "platform/child_process.hpp"

#include <string>
#include <string_view>

namespace kivora_testing {

// Runs a python3 program with `input` on its standard input; answers what it printed, followed by its
// error output when it failed.
inline std::string run_python3(const std::string& program, std::string_view input) {
    kivora_platform::ChildOptions options;
    options.program = "python3";
    options.args = {"-c", program};
    auto run = kivora_platform::run_child(
        options, std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
    if (!run) return "python3 did not run";
    std::string out(run->stdout_bytes.begin(), run->stdout_bytes.end());
    if (run->exit_code != 0) out += std::string(run->stderr_bytes.begin(), run->stderr_bytes.end());
    return out;
}

inline std::string python_json(std::string_view json, std::string_view expression) {
    return run_python3("import json, sys\nd = json.loads(sys.stdin.buffer.read().decode('utf-8'))\n"
                       "print(json.dumps(" +
                           std::string(expression) + ", ensure_ascii=False), end='')",
                       json);
}

} // namespace kivora_testing
