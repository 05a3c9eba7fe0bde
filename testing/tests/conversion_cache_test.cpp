// The conversion cache: one conversion per key whoever asks, entries only ever whole, and a LibreOffice
// key that changes with everything the converted files depend on.
#include "testing/conversion_cache.hpp"

#include "run_tool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace kivora_testing::conversion_cache_test {
namespace {

namespace fs = std::filesystem;
using kivora_testing_tests::TempDir;

// A file that cannot be opened reads as an empty string, so a missing output shows up as a failed
// comparison with its expected text. Binary mode keeps the bytes as they are.
std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces what the file held. It makes no folders, and a file that cannot be opened is silently
// left unwritten, so the parent folder must exist before the call.
void write(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

// The names in the cache folder that are not lock files.
std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    // The iterator throws when the folder does not exist, so call this only once cached_conversion
    // has made the cache. The order of the names is unspecified.
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".lock") names.push_back(entry.path().filename().string());
    }
    return names;
}

TEST(ConversionCache, ConvertsOncePerKeyAndServesCopiesToEveryCaller) {
    TempDir temp;
    const fs::path cache = temp.path() / "cache";
    // The run's number goes into the files it writes, so their text tells which conversion a copy
    // came from: "first 1" is from the first run, "first 2" from the second.
    int made = 0;
    const auto make_into = [&made](const fs::path& dir) {
        // The returned function counts through the test's own counter but keeps its own copy of
        // the folder. It only writes files, so cached_conversion has to make the folder before
        // running it.
        return [&made, dir] {
            ++made;
            write(dir / "a.pdf", "first " + std::to_string(made));
            write(dir / "b.pdf", "second " + std::to_string(made));
        };
    };
    const auto outputs_in = [](const fs::path& dir) {
        return std::vector<fs::path>{dir / "a.pdf", dir / "b.pdf"};
    };

    // A missing output folder is made.
    const fs::path one = temp.path() / "one" / "out";
    // False means that make ran, true that the files came from the cache.
    EXPECT_FALSE(cached_conversion(cache, "key", outputs_in(one), make_into(one)));
    EXPECT_EQ(made, 1);
    EXPECT_EQ(entries(cache).size(), 2u);

    // Another tree (another folder) gets copies of the first conversion; make does not run.
    const fs::path two = temp.path() / "two";
    EXPECT_TRUE(cached_conversion(cache, "key", outputs_in(two), make_into(two)));
    EXPECT_EQ(made, 1);
    EXPECT_EQ(read(two / "a.pdf"), "first 1");
    EXPECT_EQ(read(two / "b.pdf"), "second 1");

    // A copy handed out is the caller's own: changing it leaves the entry alone.
    write(two / "a.pdf", "changed");
    const fs::path three = temp.path() / "three";
    EXPECT_TRUE(cached_conversion(cache, "key", outputs_in(three), make_into(three)));
    EXPECT_EQ(read(three / "a.pdf"), "first 1");

    // Another key converts again.
    EXPECT_FALSE(cached_conversion(cache, "other key", outputs_in(three), make_into(three)));
    EXPECT_EQ(made, 2);
    // The folder already held "first 1" from the cache; the conversion for the other key replaced
    // it.
    EXPECT_EQ(read(three / "a.pdf"), "first 2");
}

TEST(ConversionCache, AConversionThatMissesAnOutputIsNotStored) {
    TempDir temp;
    const fs::path cache = temp.path() / "cache";
    const std::vector<fs::path> outputs{temp.path() / "a.pdf", temp.path() / "b.pdf"};
    int made = 0;
    const auto only_a = [&] {
        ++made;
        write(temp.path() / "a.pdf", "a");
    };
    EXPECT_FALSE(cached_conversion(cache, "key", outputs, only_a));
    // Runs the conversion again because the first call stored nothing, not even the one file it
    // did make.
    EXPECT_FALSE(cached_conversion(cache, "key", outputs, only_a));
    EXPECT_EQ(made, 2);
    EXPECT_TRUE(entries(cache).empty());

    // An entry with a file gone (removed by hand) is converted again and made whole.
    const auto both = [&] {
        ++made;
        write(temp.path() / "a.pdf", "a");
        write(temp.path() / "b.pdf", "b");
    };
    EXPECT_FALSE(cached_conversion(cache, "key", outputs, both));
    ASSERT_EQ(entries(cache).size(), 2u);
    // Which of the two files comes first is left to the file system; losing either one must make
    // the entry count as incomplete.
    fs::remove(cache / entries(cache).front());
    // Both outputs still lie in the temporary folder from the call before, so the false shows that
    // the cache entry decides, not the files already in place. The runs add up to 4: two of
    // only_a, one that fills the entry and one that restores it; the last call runs nothing.
    EXPECT_FALSE(cached_conversion(cache, "key", outputs, both));
    EXPECT_TRUE(cached_conversion(cache, "key", outputs, both));
    EXPECT_EQ(made, 4);
}

// Callers that ask for one key at once: one converts (slowly, in pieces), the others wait and read its
// files whole; nothing temporary is left behind.
TEST(ConversionCache, ConcurrentCallersShareOneConversion) {
    TempDir temp;
    const fs::path cache = temp.path() / "cache";
    const std::string expected(1 << 20, 'x');
    // Atomic because the conversion would run in several threads at once if the cache failed to
    // hold the others back, and the count must still be right then.
    std::atomic<int> made{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i) {
        // The loop variable is copied because it changes while the thread runs. The rest is taken
        // by reference, which holds because the threads are joined before those variables go away.
        callers.emplace_back([&, i] {
            const fs::path out = temp.path() / std::to_string(i) / "doc.pdf";
            cached_conversion(cache, "shared", {out}, [&] {
                ++made;
                std::ofstream file(out, std::ios::binary);
                // Eight pieces of 131072 bytes with a pause of 5 ms after each stretch the
                // conversion to at least 40 ms, so the other callers are likely to arrive while
                // the file is partly written.
                for (std::size_t at = 0; at < expected.size(); at += expected.size() / 8) {
                    file << expected.substr(at, expected.size() / 8) << std::flush;
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            });
        });
    }
    for (std::thread& caller : callers) {
        caller.join();
    }
    // Which caller converts is left to chance, so the test ignores the return values and counts
    // the runs.
    EXPECT_EQ(made.load(), 1);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(read(temp.path() / std::to_string(i) / "doc.pdf"), expected) << i;
    }
    EXPECT_EQ(entries(cache).size(), 1u);
}

// The LibreOffice command line as the tests ran it before the cache, and a key that changes with the
// version, the options, the format and the names and bytes of inputs and resources.
TEST(ConversionCache, LibreOfficeKeyCoversEverythingTheOutputDependsOn) {
    TempDir temp;
    // The defaults describe the first conversion, and a row names only what it changes, so a new
    // conversion can be put down to that one field. Designated initialisers must keep the order of
    // the fields here.
    struct Variant {
        const char* what;
        std::string version = "LibreOffice 7.4.7.2";
        std::vector<std::string> options{};
        std::string convert_to = "pdf";
        std::string input_name = "doc.html";
        std::string input = "<p>text</p>";
        std::string resource = "BM picture";
        bool converts;
    };
    const Variant variants[] = {
        {.what = "first", .converts = true},
        {.what = "same again", .converts = false},
        {.what = "other version", .version = "LibreOffice 7.5.0.1", .converts = true},
        {.what = "an option", .options = {"--infilter=HTML (StarWriter)"}, .converts = true},
        {.what = "format options", .convert_to = "pdf:writer_pdf_Export:{}", .converts = true},
        {.what = "input name", .input_name = "other.html", .converts = true},
        {.what = "input bytes", .input = "<p>texT</p>", .converts = true},
        {.what = "resource bytes", .resource = "BM pictura", .converts = true},
        {.what = "first once more", .converts = false},
    };
    int n = 0;
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.what);
        // A folder of its own for each row, with one cache for the whole table: "same again" runs
        // in folder 1 and must still find what folder 0 stored, so the key may not depend on where
        // the files lie.
        const fs::path dir = temp.path() / std::to_string(n++);
        fs::create_directories(dir);
        write(dir / v.input_name, v.input);
        write(dir / "picture.bmp", v.resource);
        std::vector<std::vector<std::string>> commands;
        // Stands in for running soffice: it records the command, answers the version query, and
        // otherwise writes the PDF that a conversion would leave. For doc.html that is
        // out/doc.pdf, and the out folder must exist by then because write makes none.
        const auto fake = [&](const std::vector<std::string>& argv) {
            commands.push_back(argv);
            if (argv.back() == "--version") return v.version + "\n";
            write(dir / "out" / (fs::path(v.input_name).stem().string() + ".pdf"), "%PDF " + v.input);
            return std::string();
        };
        const auto outputs = libreoffice_convert({.profile = dir / "profile",
                                                  .options = v.options,
                                                  .convert_to = v.convert_to,
                                                  .inputs = {dir / v.input_name},
                                                  .resources = {dir / "picture.bmp"},
                                                  .out_dir = dir / "out",
                                                  .cache_dir = temp.path() / "cache"},
                                                 fake);
        ASSERT_EQ(outputs.size(), 1u);
        EXPECT_EQ(outputs[0], dir / "out" / (fs::path(v.input_name).stem().string() + ".pdf"));
        EXPECT_EQ(read(outputs[0]), "%PDF " + v.input);
        const std::string profile = "-env:UserInstallation=file://" + (dir / "profile").string();
        // The version is asked for even when the cache has the files, since it is part of the key.
        // A hit therefore costs one command and a conversion two.
        ASSERT_EQ(commands.size(), v.converts ? 2u : 1u);
        EXPECT_EQ(commands[0], (std::vector<std::string>{"soffice", profile, "--version"}));
        if (v.converts) {
            // The caller's options stand between --headless and --convert-to, in the order given.
            std::vector<std::string> expected{"soffice", profile, "--headless"};
            expected.insert(expected.end(), v.options.begin(), v.options.end());
            expected.insert(expected.end(), {"--convert-to", v.convert_to, "--outdir", (dir / "out").string(),
                                             (dir / v.input_name).string()});
            EXPECT_EQ(commands[1], expected);
        }
    }
}

TEST(ConversionCache, SharedByTheBuildTreesBesideThem) {
    // A build tree at /work/build would give /work/test-cache, which a second tree at /work/other
    // shares.
    EXPECT_EQ(conversion_cache_dir(), fs::path(KIVORA_BINARY_DIR).parent_path() / "test-cache");
}

} // namespace
} // namespace kivora_testing::conversion_cache_test
