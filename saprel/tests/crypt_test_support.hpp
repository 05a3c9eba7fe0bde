/*
 * Runs outside programs for the encryption tests and turns their results into values a test can
 * check. Usually a test creates a TempDir, make_encrypted writes the plain document there and has
 * qpdf encrypt it through run_program, and security_view reads the bytes of the result into a
 * PdfDocument. qpdf_file_key then supplies the key to compare with. Failures come back as values,
 * an exit code of -1, an empty optional or an empty string, so the test decides what they mean.
 * The TempDir must outlive the paths made in it.
 */
#pragma once
// Test support for the encryption tests: running qpdf and python3 without a shell, a private temporary
// folder, qpdf-encrypted fixtures, and a document view of an encrypted file (trailer, table and the
// encryption dictionary) read without the decryption path.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "saprel/document.hpp"
#include "saprel/parser.hpp"
#include "saprel/xref.hpp"
#include "testing/bytes.hpp"

namespace saprel::crypt_test {

struct RunResult {
    // Stays -1 when the pipes or the fork fail or a signal ends the program; 127 means it could
    // not be executed.
    int exit_code = -1;
    std::string out;
};

// Runs argv[0] (looked up in PATH) with the arguments as given; stdin from `input`, stdout captured,
// stderr discarded.
inline RunResult run_program(const std::vector<std::string>& argv, const std::string& input = {}) {
    RunResult result;
    int out_pipe[2];
    int in_pipe[2];
    // O_CLOEXEC closes these descriptors when the new program starts, while the dup2 copies on 0
    // and 1 stay open. Otherwise the child would hold the write end of its own stdin and never see
    // its end.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(in_pipe, O_CLOEXEC) != 0) {
        return result;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        const int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 2);
        std::vector<char*> args;
        for (const auto& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        // execvp finds the end of the argument list by this null pointer.
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached when execvp fails. _exit skips exit handlers and stdio buffers that the child
        // copied from the test process.
        _exit(127);
    }
    // The parent drops its copies of the child's ends; with out_pipe[1] still open here, the read
    // loop below would never reach end of file.
    close(out_pipe[1]);
    close(in_pipe[0]);
    std::size_t written = 0;
    while (written < input.size()) {
        const ssize_t n = write(in_pipe[1], input.data() + written, input.size() - written);
        if (n <= 0) {
            break;
        }
        // A write may take just part of the data, so the next one starts where it stopped.
        written += static_cast<std::size_t>(n);
    }
    // Closing the pipe is the end-of-file signal; a program that reads stdin to its end would wait
    // forever without it.
    close(in_pipe[1]);
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(out_pipe[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        result.out.append(buffer, static_cast<std::size_t>(n));
    }
    close(out_pipe[0]);
    int status = 0;
    // The test for pid > 0 matters after a failed fork: waitpid with -1 would collect some other
    // child.
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    }
    return result;
}

using kivora_testing::read_file;

// The stream is closed on return, so a program started afterwards sees the whole file.
inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A fresh private folder, removed with its contents at the end.
class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the XXXXXX in this string and creates the folder for the current user
        // alone. On failure path_ stays empty and the destructor removes nothing.
        std::string pattern = (std::filesystem::temp_directory_path() / "saprel-crypt-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) {
            std::filesystem::remove_all(path_, ignored);
        }
    }
    // A copy would remove the folder while the first object still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The plain document the fixtures are made from: strings in the catalog, the info dictionary and an
// array, a content stream, an XMP metadata stream and a stream with binary data.
inline std::string plain_fixture_pdf() {
    const std::string content = "BT /F1 12 Tf 72 700 Td (Secret text) Tj ET";
    const std::string metadata =
        "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta "
        "xmlns:x='adobe:ns:meta/'>confidential metadata</x:xmpmeta><?xpacket end='w'?>";
    std::string binary;
    for (int i = 0; i < 300; ++i) {
        // 37 is odd, so the first 256 bytes take each value once, among them NUL and line ends; i
        // = 7 gives 259 & 255 = 3.
        binary.push_back(static_cast<char>((i * 37) & 0xFF));
    }
    // Object numbers are index + 1. The empty entries at 3, 5 and 7 are the streams 4, 6 and 8,
    // written in the loop with a computed /Length.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R /Metadata 6 0 R /Secrets 7 0 R /Blob 8 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
        "",
        "<< /Title (Quarterly report) /Author <4a616e6520446f65> >>",
        "",
        "[(alpha) (beta) << /Nested (gamma) >> 42]",
        "",
    };
    std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Taken before "N 0 obj" is written, since the table must point at the object number.
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n";
        if (i == 3) {
            out += "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
        } else if (i == 5) {
            out += "<< /Type /Metadata /Subtype /XML /Length " + std::to_string(metadata.size()) +
                   " >>\nstream\n" + metadata + "\nendstream";
        } else if (i == 7) {
            out += "<< /Length " + std::to_string(binary.size()) + " >>\nstream\n" + binary + "\nendstream";
        } else {
            out += objects[i];
        }
        out += "\nendobj\n";
    }
    const std::size_t xref = out.size();
    // One more than the objects, as entry 0 heads the free list: 8 objects give "0 9".
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        char line[32];
        // The format fixes an entry at 20 bytes: 10 + 1 + 5 + 1 + 1 and a two-byte line end, here
        // blank and newline.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R /Info 5 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

struct Fixture {
    // Becomes the output file name, so two fixtures in one TempDir need different names.
    std::string name;
    std::vector<std::string> encrypt_args; // between --encrypt and --
    std::string user;
    std::string owner;
    std::vector<std::string> extra; // after --
};

// Encrypts the plain fixture with qpdf; none when qpdf fails.
inline std::optional<std::filesystem::path> make_encrypted(const TempDir& dir, const Fixture& fixture) {
    const auto plain = dir.path() / "plain.pdf";
    // Written once per folder and shared by its fixtures.
    if (!std::filesystem::exists(plain)) {
        write_file(plain, plain_fixture_pdf());
    }
    const auto out = dir.path() / (fixture.name + ".pdf");
    // Streams stay uncompressed, so decrypted content can be compared directly. Both passwords
    // must follow --encrypt at once, before encrypt_args.
    std::vector<std::string> argv = {"qpdf",      "--allow-weak-crypto", "--compress-streams=n",
                                     "--encrypt", fixture.user,          fixture.owner};
    argv.insert(argv.end(), fixture.encrypt_args.begin(), fixture.encrypt_args.end());
    argv.push_back("--");
    argv.insert(argv.end(), fixture.extra.begin(), fixture.extra.end());
    argv.push_back(plain.string());
    argv.push_back(out.string());
    const RunResult r = run_program(argv);
    // qpdf exits with 3 when it succeeded with warnings.
    if (r.exit_code != 0 && r.exit_code != 3) {
        return std::nullopt;
    }
    return out;
}

// The file key qpdf derives with the password, as lower-case hex; empty when qpdf fails.
inline std::string qpdf_file_key(const std::filesystem::path& file, const std::string& password) {
    const RunResult r = run_program(
        {"qpdf", "--password=" + password, "--show-encryption-key", "--show-encryption", file.string()});
    const std::string marker = "Encryption key = ";
    const auto at = r.out.find(marker);
    if (at == std::string::npos) {
        return {};
    }
    const auto end = r.out.find('\n', at);
    // For "Encryption key = 0a1b" at 0 the marker takes 17 characters and the newline is at 21,
    // leaving 4. Without a newline substr takes the rest.
    return r.out.substr(at + marker.size(), end - at - marker.size());
}

inline std::string to_hex(std::span<const std::uint8_t> bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// Copies nothing, so the string must outlive the view.
inline ByteView view_of(const std::string& bytes) {
    return ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// The trailer, the cross-reference table and the encryption dictionary object of a file, read with the
// cross-reference reader and the object parser only.
inline std::optional<PdfDocument> security_view(const std::string& file) {
    const ByteView buffer = view_of(file);
    // The last startxref counts, because updates are appended to a PDF.
    const auto at = file.rfind("startxref");
    if (at == std::string::npos) {
        return std::nullopt;
    }
    // 9 is the length of "startxref"; strtoull skips the line end before the digits.
    const std::uint64_t startxref = std::strtoull(file.c_str() + at + 9, nullptr, 10);
    PdfDocument doc = new_document();
    LoadContext context{buffer, doc.limits, {}};
    auto chain = read_xref_chain(startxref, context);
    if (!chain) {
        return std::nullopt;
    }
    doc.trailer = std::move(chain->trailer);
    doc.reference_table = std::move(chain->table);
    const PdfObject* encrypt = doc.trailer.find("Encrypt");
    // With a direct or absent /Encrypt the trailer already says everything, and doc is returned
    // without objects.
    if (encrypt != nullptr && encrypt->as_reference()) {
        const ObjectId id = *encrypt->as_reference();
        auto offset = xref_offset(doc, id);
        if (!offset) {
            return std::nullopt;
        }
        SeenSet seen;
        auto parsed = parse_indirect_object_at(context, buffer, *offset, id, seen);
        if (!parsed) {
            return std::nullopt;
        }
        doc.objects.insert_or_assign(id, std::move(parsed->object));
    }
    return doc;
}

} // namespace saprel::crypt_test
