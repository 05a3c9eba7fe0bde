#include "redaction_core/qpdf_password.hpp"

#include "base/hex.hpp"
#include "base/json_writer.hpp"
#include "base/random.hpp"
#include "base/secure_buffer.hpp"
#include "platform/data_folders.hpp"
#include "platform/private_file.hpp"
#include "qpdf/memory_file.hpp"
#include "qpdf/path_operand.hpp"
#include "qpdf/text.hpp"
#include "redaction_core/engine/pipeline.hpp"
#include "redaction_core/inflate/filter_shape.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace redaction_core::qpdf {

namespace {

namespace fs = std::filesystem;
using detail::write_all;

// A text whose whole capacity is overwritten with zeros when it goes.
struct WipedText {
    std::string text;
    WipedText() = default;
    WipedText(const WipedText&) = delete;
    WipedText& operator=(const WipedText&) = delete;
    ~WipedText() { kivora_base::secure_wipe(text.data(), text.capacity()); }
};

std::uint64_t now_nanos() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    return nanos > 0 ? static_cast<std::uint64_t>(nanos) : 0;
}

std::expected<fs::path, std::string> make_folder(std::string_view prefix) {
    const std::string name =
        std::string(prefix) + std::to_string(::getpid()) + "-" + std::to_string(now_nanos());
    return kivora_platform::create_private_work_dir(engine::kEngineTempFolderId, name);
}

// Overwrites the staged file in place with as many zeros as it is long.
void zero_file(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        static const std::array<std::uint8_t, 65536> zeros{};
        std::uint64_t left = static_cast<std::uint64_t>(st.st_size);
        while (left > 0) {
            const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
            if (!write_all(fd, zeros.data(), chunk)) break;
            left -= chunk;
        }
        ::fsync(fd);
    }
    ::close(fd);
}

// Removes the folder; the folder when it still exists afterwards.
std::optional<fs::path> remove_folder(const fs::path& folder) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) == 0) return folder;
    return std::nullopt;
}

std::string stderr_text(const QpdfRun& run) {
    return detail::utf8_lossy(detail::as_chars(run.stderr_bytes));
}

} // namespace

EncryptionOutcome qpdf_encrypt(const QpdfSettings& settings, std::span<const std::uint8_t> pdf,
                               std::string_view password) {
    auto folder = make_folder("kivora-encrypt-");
    if (!folder) return {std::unexpected("temp dir: " + folder.error()), std::nullopt};
    const fs::path plain = *folder / "plain.pdf";

    auto run = [&]() -> std::expected<std::vector<std::uint8_t>, std::string> {
        if (auto staged = kivora_platform::write_new_owner_only_file(plain, pdf); !staged)
            return std::unexpected("stage output: " + staged.error());
        if (password.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos)
            return std::unexpected(std::string(kPasswordControlRefusal));
        kivora_base::SecureBytes owner_bytes(16);
        if (auto filled = kivora_base::os_random_bytes(std::span(owner_bytes.data(), owner_bytes.size()));
            !filled)
            return std::unexpected("generate owner password: " + filled.error());
        WipedText owner;
        owner.text =
            kivora_base::hex_lower(std::span<const std::uint8_t>(owner_bytes.data(), owner_bytes.size()));
        auto input_arg = detail::qpdf_path_operand(plain);
        if (!input_arg) return std::unexpected(input_arg.error().message);

        WipedText user_json, owner_json, job;
        user_json.text = kivora_base::json_quote(password);
        owner_json.text = kivora_base::json_quote(owner.text);
        job.text.reserve(user_json.text.size() + owner_json.text.size() + input_arg->size() + 160);
        job.text += "{\"inputFile\":";
        job.text += kivora_base::json_quote(*input_arg);
        job.text += ",\"outputFile\":\"-\",\"noWarn\":\"\",\"encrypt\":{\"userPassword\":";
        job.text += user_json.text;
        job.text += ",\"ownerPassword\":";
        job.text += owner_json.text;
        job.text += ",\"256bit\":{}}}";

        // The job description in a memory file.
        detail::MemoryFile job_file("kivora-qpdf-job");
        if (job_file.fd() < 0) return std::unexpected("job file: " + std::string(std::strerror(errno)));
        if (!write_all(job_file.fd(), reinterpret_cast<const std::uint8_t*>(job.text.data()),
                       job.text.size()))
            return std::unexpected("job file: " + std::string(std::strerror(errno)));
        const int handed[] = {job_file.fd()};
        auto ran =
            run_qpdf(settings, QpdfCommand{settings.program, {"--job-json-file=/proc/self/fd/3"}, false},
                     std::nullopt, qpdf_timeout(), handed);
        if (!ran) return std::unexpected(ran.error().message);
        if (ran->exit_code != 0 && ran->exit_code != 3)
            return std::unexpected(qpdf_failure_message(ran->exit_code, ran->stderr_bytes));
        return std::move(ran->stdout_bytes);
    }();

    zero_file(plain);
    return {std::move(run), remove_folder(*folder)};
}

std::expected<std::vector<std::uint8_t>, std::string>
qpdf_decrypt(const QpdfSettings& settings, std::span<const std::uint8_t> pdf, std::string_view password) {
    auto folder = make_folder("kivora-decrypt-");
    if (!folder) return std::unexpected("temp dir: " + folder.error());
    const fs::path input = *folder / "in.pdf";

    auto run = [&]() -> std::expected<std::vector<std::uint8_t>, std::string> {
        if (auto staged = kivora_platform::write_new_owner_only_file(input, pdf); !staged)
            return std::unexpected("stage input: " + staged.error());
        auto input_arg = detail::qpdf_path_operand(input);
        if (!input_arg) return std::unexpected(input_arg.error().message);
        WipedText line;
        line.text.reserve(password.size() + 1);
        line.text.append(password);
        line.text.push_back('\n');
        const std::span<const std::uint8_t> stdin_bytes(
            reinterpret_cast<const std::uint8_t*>(line.text.data()), line.text.size());
        auto checked =
            [&](std::vector<std::string> args) -> std::expected<std::vector<std::uint8_t>, std::string> {
            auto ran = run_qpdf(settings, QpdfCommand{settings.program, std::move(args), false}, stdin_bytes,
                                qpdf_timeout());
            if (!ran) return std::unexpected(ran.error().message);
            if (ran->exit_code != 0 && ran->exit_code != 3) {
                if (stderr_text(*ran).find("invalid password") != std::string::npos)
                    return std::unexpected(std::string(kWrongPassword));
                return std::unexpected(qpdf_failure_message(ran->exit_code, ran->stderr_bytes));
            }
            return std::move(ran->stdout_bytes);
        };
        auto description = checked({"--password-file=-", "--json=2", "--json-key=qpdf",
                                    "--json-stream-data=none", "--no-warn", *input_arg});
        if (!description) return std::unexpected(description.error());
        auto text = std::make_shared<std::vector<std::uint8_t>>(std::move(*description));
        const std::string_view chars = detail::as_chars(*text);
        const auto indexed = inflate::QpdfDescription::read(chars, std::move(text));
        if (!indexed)
            return std::unexpected(std::string(
                "qpdf's description of the document could not be read; it cannot be redacted safely"));
        if (auto screened = inflate::read_qpdf_description(*indexed, detail::as_chars(pdf)); !screened)
            return std::unexpected(screened.error());
        return checked({"--password-file=-", "--decrypt", "--no-warn", *input_arg, "-"});
    }();

    zero_file(input);
    (void)remove_folder(*folder);
    return run;
}

} // namespace redaction_core::qpdf
