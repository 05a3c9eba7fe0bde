// Brotli entries of the asset table, encoded at test time with the system's encoder.
#include "kivora_lib/asset_table.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace asset_brotli_test {

using namespace kivora_lib;

namespace {

std::vector<unsigned char> brotli(std::string_view data) {
    // The extra 64 bytes keep the buffer from being empty even if the library's bound comes back
    // as 0, its answer for a size it cannot express.
    std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(data.size()) + 64);
    // Carries the buffer's capacity into the encoder and the packed length out of it, which the
    // resize below then trims to.
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(9, 22, BROTLI_MODE_GENERIC, data.size(),
                                      reinterpret_cast<const uint8_t*>(data.data()), &size, out.data()));
    out.resize(size);
    return out;
}

TEST(AssetTableBrotli, DecodesExactlyTheRecordedSize) {
    std::string page = "<!doctype html><title>Kivora</title>";
    for (int i = 0; i < 200; ++i)
        page += "<p>line " + std::to_string(i) + "</p>";
    const auto packed = brotli(page);
    // Dropping three bytes leaves the stream without its end, so this entry must fail although its
    // recorded size is right.
    const std::vector<unsigned char> truncated(packed.begin(), packed.end() - 3);
    // Two entries pair the intact stream with a size one byte too large and one byte too small, so
    // a mismatch has to be caught in both directions.
    const EmbeddedAsset entries[] = {
        {"/index.html", packed.data(), packed.size(), page.size(), AssetEncoding::brotli},
        {"/short.html", packed.data(), packed.size(), page.size() + 1, AssetEncoding::brotli},
        {"/long.html", packed.data(), packed.size(), page.size() - 1, AssetEncoding::brotli},
        {"/truncated.html", truncated.data(), truncated.size(), page.size(), AssetEncoding::brotli},
    };
    AssetTable table(entries);
    auto bytes = table.lookup("/index.html");
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), page);
    for (const char* bad : {"/short.html", "/long.html", "/truncated.html"})
        EXPECT_FALSE(table.lookup(bad).has_value()) << bad;
    AssetResponse served = serve_asset(table, "/index.html");
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(std::string(served.body.begin(), served.body.end()), page);
    // An entry that does not decode is served like a missing one, with no partial body under
    // status 200.
    EXPECT_EQ(serve_asset(table, "/truncated.html").status, 404);
}

} // namespace

} // namespace asset_brotli_test
