#include "kivora_lib/app_context.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace app_context_test {

using namespace kivora_lib;

namespace {

TEST(AppContext, ProductWindowAndPolicies) {
    auto ctx = build_app_context(kivora_test::test_assets());
    ASSERT_TRUE(ctx.has_value()) << ctx.error();
    EXPECT_EQ(ctx->product.product_name, "Kivora");
    EXPECT_EQ(ctx->product.version.text(), "5.5.0");
    EXPECT_EQ(ctx->product.description, "Local-only desktop PDF editor with verifiable redaction.");
    EXPECT_EQ(ctx->window.label, "main");
    EXPECT_EQ(ctx->window.title, "Kivora");
    EXPECT_EQ(std::pair(ctx->window.width, ctx->window.height), std::pair(1200, 820));
    EXPECT_EQ(std::pair(ctx->window.min_width, ctx->window.min_height), std::pair(720, 540));

    EXPECT_TRUE(ctx->shell_operation_allowed("main", "dialog.message"));
    EXPECT_FALSE(ctx->shell_operation_allowed("main", "dialog.ask"));
    EXPECT_FALSE(ctx->shell_operation_allowed("other", "dialog.message"));
    EXPECT_TRUE(ctx->opener_url_allowed("https://kivora.app/help"));
    EXPECT_TRUE(ctx->opener_url_allowed("mailto:support@kivora.app"));
    EXPECT_TRUE(ctx->opener_url_allowed("mailto:first.last+tag@example.co.uk"));
    // A mail address only: query parts (attach=, body=) and several recipients reach mail clients whole.
    for (const char* url : {"mailto:a@b.c?attach=/etc/passwd", "mailto:a@b.c?subject=x", "mailto:a@b.c,d@e.f",
                            "mailto:", "mailto:a@b.c%3Fattach=x", "mailto:a b@c.d", "mailto:a@b.c#x",
                            "mailto:a@b.c&attach=x", "mailto:?to=a@b.c", "MAILTO:a@b.c?attach=x"})
        EXPECT_FALSE(ctx->opener_url_allowed(url)) << url;
    EXPECT_FALSE(ctx->opener_url_allowed("file:///etc/passwd"));
    EXPECT_FALSE(ctx->opener_url_allowed("javascript:alert(1)"));
}

TEST(AppContext, ProductionPolicyText) {
    // No http origin on loopback (port 80 here is whatever local service listens there), and no frames.
    EXPECT_EQ(
        production_content_security_policy,
        "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; img-src "
        "'self' data: blob:; font-src 'self' data:; worker-src 'self' blob:; connect-src 'self' ipc: "
        "kivora-ocr:; object-src 'none'; frame-src 'none'; child-src 'none'; base-uri 'self'; "
        "frame-ancestors 'none'");
#ifndef NDEBUG
    EXPECT_EQ(
        development_content_security_policy,
        "default-src 'self'; script-src 'self' 'unsafe-inline' 'unsafe-eval'; style-src 'self' "
        "'unsafe-inline'; "
        "img-src 'self' data: blob:; font-src 'self' data:; worker-src 'self' blob:; connect-src 'self' ws: "
        "http://localhost:* ipc: kivora-ocr:; object-src 'none'; frame-src 'none'; child-src 'none'");
#endif
}

TEST(AppContext, ContextNeedsThePage) {
    static const unsigned char js[] = "x";
    static const EmbeddedAsset only_js[] = {{"/assets/a.js", js, 1, 1, AssetEncoding::identity}};
    AssetTable table(only_js);
    auto ctx = build_app_context(table);
    ASSERT_FALSE(ctx.has_value());
    EXPECT_EQ(ctx.error(), "the asset table has no /index.html");
}

TEST(SemanticVersion, ParsesOnlyPlainVersions) {
    EXPECT_EQ(parse_semantic_version("5.5.0").value(), (SemanticVersion{5, 5, 0}));
    EXPECT_EQ(parse_semantic_version("10.0.12").value().text(), "10.0.12");
    for (const char* bad : {"", "5", "5.5", "5.5.0.1", "05.5.0", "5.5.0-rc1", "5..0", "v5.5.0", "5.5.x"})
        EXPECT_FALSE(parse_semantic_version(bad).has_value()) << bad;
}

TEST(AssetTable, LookupDecompressesExactPaths) {
    const AssetTable& table = kivora_test::test_assets();
    auto page = table.lookup("/index.html");
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(std::string(page->begin(), page->end()), kivora_test::test_index_html);
    auto js = table.lookup("/assets/app.js");
    ASSERT_TRUE(js.has_value());
    EXPECT_EQ(std::string(js->begin(), js->end()), kivora_test::test_app_js);
    for (const char* missing : {"/missing", "index.html", "/index.html?x", "/INDEX.HTML", "/assets/", ""})
        EXPECT_FALSE(table.lookup(missing).has_value()) << missing;
    // Damaged stored bytes are never served.
    EXPECT_FALSE(table.lookup("/broken.css").has_value());
}

TEST(AssetTable, SchemeAnswersCarryThePolicy) {
    const AssetTable& table = kivora_test::test_assets();
    AssetResponse page = serve_asset(table, "/index.html");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
    bool has_csp = false, has_nosniff = false;
    for (const auto& [name, value] : page.headers) {
        if (name == "Content-Security-Policy") has_csp = value == production_content_security_policy;
        if (name == "X-Content-Type-Options") has_nosniff = value == "nosniff";
    }
    EXPECT_TRUE(has_csp);
    EXPECT_TRUE(has_nosniff);
    AssetResponse missing = serve_asset(table, "/nope.js");
    EXPECT_EQ(missing.status, 404);
    EXPECT_TRUE(missing.body.empty());
    EXPECT_EQ(asset_content_type("/ocr/tesseract-core-lstm.wasm"), "application/wasm");
    EXPECT_EQ(asset_content_type("/assets/pdf.worker.min-abc.mjs"), "text/javascript; charset=utf-8");
    EXPECT_EQ(asset_content_type("/ocr/eng.traineddata.gz"), "application/octet-stream");
}

} // namespace

} // namespace app_context_test
