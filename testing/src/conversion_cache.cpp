#include "testing/conversion_cache.hpp"

#include "base/hex.hpp"
#include "base/sha2.hpp"
#include "testing/test_paths.hpp"

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <span>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kivora_testing {

namespace {

namespace fs = std::filesystem;

// Each field as its length, a colon and its bytes, so that two different lists never give one key.
void add_field(std::string& key, std::string_view field) {
    key += std::to_string(field.size());
    key += ':';
    key += field;
}

// A file's name and bytes as two fields; a file that cannot be read counts as missing.
void add_file(std::string& key, const fs::path& file) {
    add_field(key, file.filename().string());
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        add_field(key, "(missing)");
        return;
    }
    add_field(key, std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

std::string sha256_hex(std::string_view bytes) {
    return kivora_base::hex_lower(
        kivora_base::sha256({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
}

// An exclusive flock(2) on a lock file for as long as the object lives. Not inherited by children, so a
// converter that leaves a process behind cannot keep the key locked.
class KeyLock {
public:
    explicit KeyLock(const fs::path& file) {
        fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        while (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(fd_);
                fd_ = -1;
            }
        }
    }
    ~KeyLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    KeyLock(const KeyLock&) = delete;
    KeyLock& operator=(const KeyLock&) = delete;

private:
    int fd_ = -1;
};

// Copies from to `to` through a temporary file beside it and a rename: `to` is either absent or whole.
void store(const fs::path& from, const fs::path& to) {
    std::string temporary = to.string() + ".tmp-XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return;
    ::close(fd);
    std::error_code error;
    fs::copy_file(from, temporary, fs::copy_options::overwrite_existing, error);
    if (!error) fs::rename(temporary, to, error);
    if (error) fs::remove(temporary, error);
}

bool copy_all(const std::vector<fs::path>& from, const std::vector<fs::path>& to) {
    std::error_code error;
    for (std::size_t i = 0; i < from.size(); ++i) {
        if (!fs::is_regular_file(from[i], error)) return false;
    }
    for (std::size_t i = 0; i < from.size(); ++i) {
        if (!fs::copy_file(from[i], to[i], fs::copy_options::overwrite_existing, error)) return false;
    }
    return true;
}

} // namespace

fs::path conversion_cache_dir() {
    return fs::path(binary_dir()).parent_path() / "test-cache";
}

bool cached_conversion(const fs::path& cache_dir, std::string_view key, const std::vector<fs::path>& outputs,
                       const std::function<void()>& make) {
    std::error_code error;
    for (const fs::path& output : outputs) {
        if (output.has_parent_path()) fs::create_directories(output.parent_path(), error);
    }
    const std::string digest = sha256_hex(key);
    fs::create_directories(cache_dir, error);
    if (digest.empty() || error) {
        make();
        return false;
    }
    std::vector<fs::path> entries;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        entries.push_back(cache_dir /
                          (digest + "-" + std::to_string(i) + "-" + outputs[i].filename().string()));
    }
    const KeyLock lock(cache_dir / (digest + ".lock"));
    if (copy_all(entries, outputs)) return true;
    make();
    for (const fs::path& output : outputs) {
        if (!fs::is_regular_file(output, error)) return false;
    }
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        store(outputs[i], entries[i]);
    }
    return false;
}

std::vector<fs::path> libreoffice_convert(const LibreOfficeJob& job, const ToolRunner& run) {
    const std::string profile = "-env:UserInstallation=file://" + job.profile.string();
    const std::string format = job.convert_to.substr(0, job.convert_to.find(':'));
    std::vector<fs::path> outputs;
    for (const fs::path& input : job.inputs) {
        outputs.push_back(job.out_dir / (input.stem().string() + "." + format));
    }

    std::vector<std::string> argv{"soffice", profile, "--headless"};
    argv.insert(argv.end(), job.options.begin(), job.options.end());
    argv.insert(argv.end(), {"--convert-to", job.convert_to, "--outdir", job.out_dir.string()});
    for (const fs::path& input : job.inputs) {
        argv.push_back(input.string());
    }

    std::string key;
    add_field(key, run({"soffice", profile, "--version"}));
    add_field(key, std::to_string(job.options.size()));
    for (const std::string& option : job.options) {
        add_field(key, option);
    }
    add_field(key, job.convert_to);
    for (const std::vector<fs::path>* files : {&job.inputs, &job.resources}) {
        add_field(key, std::to_string(files->size()));
        for (const fs::path& file : *files) {
            add_file(key, file);
        }
    }
    cached_conversion(job.cache_dir, key, outputs, [&] { run(argv); });
    return outputs;
}

} // namespace kivora_testing
