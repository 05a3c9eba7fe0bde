// Loading a large file through the bounded entry, beside `qpdf --check` of the same file.
//
// The file is generated once per run: 2,000 pages (a two-level page tree), each with a compressed content
// stream and 98 small objects, half of all objects packed into object streams, and a compressed
// cross-reference stream: about 200,000 objects. Counters: wall time per load, the peak resident memory
// the load adds (VmHWM reset through /proc/self/clear_refs) and the peak of the qpdf child.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "saprel/bounded_load.hpp"

extern char** environ;

namespace {

constexpr int kPages = 2000;
constexpr int kSmallPerPage = 98; // plus the page and its content stream
constexpr int kMembersPerStream = 100;

std::string deflate(const std::string& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
              static_cast<uLong>(data.size()), 6);
    out.resize(size);
    return out;
}

struct Entry {
    int type = 0;
    std::uint64_t field2 = 0;
    std::uint32_t field3 = 0;
};

std::string generate() {
    std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<Entry> entries(1);
    auto take = [&entries] {
        entries.emplace_back();
        return static_cast<int>(entries.size() - 1);
    };
    auto write = [&](int num, const std::string& body) {
        entries[num] = Entry{1, out.size(), 0};
        out += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
    };
    auto stream = [](const std::string& dict_entries, const std::string& data) {
        return "<< " + dict_entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
               "\nendstream";
    };

    const int catalog = take();
    const int root = take();
    const int nodes = kPages / 100;
    std::vector<int> node_ids;
    for (int n = 0; n < nodes; ++n)
        node_ids.push_back(take());

    // Members waiting for an object stream: (number, text).
    std::vector<std::pair<int, std::string>> pending;
    auto flush_members = [&] {
        if (pending.empty()) return;
        const int container = take();
        std::string header;
        std::string body;
        for (std::size_t i = 0; i < pending.size(); ++i) {
            header += std::to_string(pending[i].first) + " " + std::to_string(body.size()) + " ";
            body += pending[i].second + "\n";
            entries[pending[i].first] =
                Entry{2, static_cast<std::uint64_t>(container), static_cast<std::uint32_t>(i)};
        }
        write(container, stream("/Type /ObjStm /N " + std::to_string(pending.size()) + " /First " +
                                    std::to_string(header.size()) + " /Filter /FlateDecode",
                                deflate(header + body)));
        pending.clear();
    };

    std::vector<std::string> node_kids(nodes);
    for (int p = 0; p < kPages; ++p) {
        const int page = take();
        const int content = take();
        std::string annots;
        for (int k = 0; k < kSmallPerPage; ++k) {
            const int small = take();
            const std::string text = "<< /Type /Annot /Subtype /Link /Rect [" + std::to_string(k) + " 10 " +
                                     std::to_string(k + 20) + " 30] /Border [0 0 0] /NM (p" +
                                     std::to_string(p) + "k" + std::to_string(k) + ") >>";
            if (k % 2 == 0) {
                pending.emplace_back(small, text);
                if (pending.size() == kMembersPerStream) flush_members();
            } else {
                write(small, text);
            }
            if (k < 8) annots += std::to_string(small) + " 0 R ";
        }
        std::string ops;
        for (int line = 0; line < 40; ++line) {
            ops += "BT /F1 10 Tf 72 " + std::to_string(700 - 15 * line) + " Td (Page " + std::to_string(p) +
                   " line " + std::to_string(line) + ") Tj ET\n";
        }
        write(content, stream("/Filter /FlateDecode", deflate(ops)));
        write(page, "<< /Type /Page /Parent " + std::to_string(node_ids[p / 100]) +
                        " 0 R /MediaBox [0 0 612 792]"
                        " /Contents " +
                        std::to_string(content) + " 0 R /Annots [" + annots + "] >>");
        node_kids[p / 100] += std::to_string(page) + " 0 R ";
    }
    flush_members();
    std::string root_kids;
    for (int n = 0; n < nodes; ++n) {
        write(node_ids[n], "<< /Type /Pages /Parent " + std::to_string(root) + " 0 R /Count 100 /Kids [" +
                               node_kids[n] + "] >>");
        root_kids += std::to_string(node_ids[n]) + " 0 R ";
    }
    write(root, "<< /Type /Pages /Count " + std::to_string(kPages) + " /Kids [" + root_kids + "] >>");
    write(catalog, "<< /Type /Catalog /Pages " + std::to_string(root) + " 0 R >>");

    const int xref = take();
    entries[xref] = Entry{1, out.size(), 0};
    std::string rows;
    for (const Entry& e : entries) {
        rows += static_cast<char>(e.type);
        for (int s = 24; s >= 0; s -= 8)
            rows += static_cast<char>((e.field2 >> s) & 0xFF);
        rows += static_cast<char>((e.field3 >> 8) & 0xFF);
        rows += static_cast<char>(e.field3 & 0xFF);
    }
    const std::uint64_t xref_at = out.size();
    out += std::to_string(xref) + " 0 obj\n" +
           stream("/Type /XRef /Size " + std::to_string(entries.size()) + " /W [1 4 2] /Root " +
                      std::to_string(catalog) + " 0 R /Filter /FlateDecode",
                  deflate(rows)) +
           "\nendobj\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
    return out;
}

struct Fixture {
    std::string bytes;
    std::filesystem::path dir;
    std::filesystem::path file;

    Fixture() {
        bytes = generate();
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kivora-bench-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        dir = pattern;
        file = dir / "large.pdf";
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    ~Fixture() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// Resident-set figures of this process, in KiB ("VmHWM" or "VmRSS").
long status_kib(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    }
    return -1;
}

void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

void BM_LoadPdfBounded(benchmark::State& state) {
    Fixture& f = fixture();
    long peak_added_kib = 0;
    std::size_t objects = 0;
    std::size_t pages = 0;
    for (auto _ : state) {
        reset_peak();
        const long before = status_kib("VmRSS");
        auto doc = saprel::load_pdf_bounded(f.bytes);
        if (!doc) {
            state.SkipWithError(doc.error().message().c_str());
            return;
        }
        objects = doc->objects.size();
        pages = saprel::page_map(*doc).size();
        peak_added_kib = std::max(peak_added_kib, status_kib("VmHWM") - before);
        benchmark::DoNotOptimize(doc);
    }
    state.counters["file_MiB"] = static_cast<double>(f.bytes.size()) / (1 << 20);
    state.counters["objects"] = static_cast<double>(objects);
    state.counters["pages"] = static_cast<double>(pages);
    state.counters["peak_added_MiB"] = static_cast<double>(peak_added_kib) / 1024;
    state.counters["peak_per_file_size"] =
        static_cast<double>(peak_added_kib) * 1024 / static_cast<double>(f.bytes.size());
}
BENCHMARK(BM_LoadPdfBounded)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_QpdfCheck(benchmark::State& state) {
    Fixture& f = fixture();
    long child_peak_kib = 0;
    for (auto _ : state) {
        std::string path = f.file.string();
        char* argv[] = {const_cast<char*>("qpdf"), const_cast<char*>("--check"), path.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int spawned = posix_spawnp(&pid, "qpdf", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            state.SkipWithError("qpdf could not be started");
            return;
        }
        int status = 0;
        struct rusage usage {};
        ::wait4(pid, &status, 0, &usage);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("qpdf --check did not accept the file");
            return;
        }
        child_peak_kib = std::max(child_peak_kib, usage.ru_maxrss);
    }
    state.counters["file_MiB"] = static_cast<double>(f.bytes.size()) / (1 << 20);
    state.counters["peak_MiB"] = static_cast<double>(child_peak_kib) / 1024;
}
BENCHMARK(BM_QpdfCheck)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

} // namespace
