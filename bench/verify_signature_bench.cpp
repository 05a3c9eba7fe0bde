// verify_signature through the real dispatcher on a 10 MB signed file: a first revision of 40 content
// streams of 250 KB, then incremental updates that each append one small object, the last of which adds
// the signature field and its dictionary; the signature (RSA-3072, SHA-256, made here with OpenSSL's CMS
// signer) covers the whole file. The goal is under two seconds with 40 updates.
//
// With 40 updates the file has 41 "%%EOF" markers: the 32 earlier prefixes are loaded one by one, and the
// marker count beyond them makes the answer unverified (an unreadable outcome). With 20 updates every
// earlier revision is loaded and compared and the signature is checked: the answer is trusted. The bytes
// are carried beside the JSON as the page sends them; copying them into the call is left out of the time.
#include "bench_commands.hpp"
#include "bench_measure.hpp"
#include "kivora_lib/verify_commands.hpp"

#include <benchmark/benchmark.h>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using kivora_base::JsonValue;

constexpr int kStreams = 40;
constexpr std::size_t kStreamBytes = 250'000;
constexpr std::size_t kPlaceholderBytes = 8192;

std::string cms_signature(const std::string& payload) {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{3072});
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Bench Signer"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_sign(cert, key, EVP_sha256());
    BIO* in = BIO_new_mem_buf(payload.data(), static_cast<int>(payload.size()));
    CMS_ContentInfo* cms = CMS_sign(cert, key, nullptr, in, CMS_DETACHED | CMS_BINARY | CMS_NOSMIMECAP);
    unsigned char* der = nullptr;
    const int length = cms != nullptr ? i2d_CMS_ContentInfo(cms, &der) : 0;
    std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(std::max(length, 0)));
    OPENSSL_free(der);
    CMS_ContentInfo_free(cms);
    BIO_free(in);
    X509_free(cert);
    EVP_PKEY_free(key);
    return out;
}

// Appends objects and a classic section (with /Prev after the first) and "%%EOF".
struct Writer {
    std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::pair<int, std::size_t>> offsets;
    long long prev = -1;
    int size = 1;
    void object(int number, const std::string& body) {
        offsets.emplace_back(number, out.size());
        out += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
        size = std::max(size, number + 1);
    }
    void close() {
        const std::size_t xref = out.size();
        out += "xref\n";
        if (prev < 0) out += "0 1\n0000000000 65535 f \n";
        for (const auto& [number, offset] : offsets) {
            char entry[32];
            std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
            out += std::to_string(number) + " 1\n" + entry;
        }
        out += "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R";
        if (prev >= 0) out += " /Prev " + std::to_string(prev);
        out += " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
        prev = static_cast<long long>(xref);
        offsets.clear();
    }
};

std::string signed_file(int updates) {
    Writer w;
    std::string kids;
    std::string line = "BT /F1 10 Tf 72 700 Td (Quarterly figures for the matter) Tj ET\n";
    std::string content;
    while (content.size() + line.size() <= kStreamBytes)
        content += line;
    w.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    const int first_page = 10;
    for (int i = 0; i < kStreams; ++i) {
        kids += std::to_string(first_page + 2 * i) + " 0 R ";
        w.object(first_page + 2 * i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
                                         std::to_string(first_page + 2 * i + 1) + " 0 R >>");
        w.object(first_page + 2 * i + 1,
                 "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    w.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kStreams) + " >>");
    w.close();
    for (int u = 1; u < updates; ++u) {
        w.object(3, "<< /Update " + std::to_string(u) + " >>");
        w.close();
    }
    w.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] /SigFlags 3 >> >>");
    w.object(
        5, "<< /FT /Sig /T (Signature1) /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /P 10 0 R /V 6 0 R >>");
    w.object(6, "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached /ByteRange "
                "[0000000000 0000000000 0000000000 0000000000] /Contents <" +
                    std::string(2 * kPlaceholderBytes, '0') + "> /M (D:20260101000000Z) >>");
    w.close();
    std::string& out = w.out;
    const std::size_t key = out.rfind("/ByteRange [");
    const std::size_t b = out.find('<', key) + 1;
    const std::size_t c = out.find('>', b);
    char range[64];
    std::snprintf(range, sizeof range, "[%010zu %010zu %010zu %010zu]", std::size_t{0}, b, c, out.size() - c);
    out.replace(key + 11, std::string_view(range).size(), range);
    const std::string der = cms_signature(out.substr(0, b) + out.substr(c));
    static const char* hex = "0123456789ABCDEF";
    for (std::size_t i = 0; i < der.size(); ++i) {
        out[b + 2 * i] = hex[static_cast<unsigned char>(der[i]) >> 4];
        out[b + 2 * i + 1] = hex[static_cast<unsigned char>(der[i]) & 15];
    }
    return out;
}

void verify_signature_10mb(benchmark::State& state) {
    const int updates = static_cast<int>(state.range(0));
    kivora_bench::ScratchDir dir;
    ::setenv("HOME", dir.path.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir.path / "data").c_str(), 1);
    kivora_bench::RedactionApp app;
    kivora_lib::register_verify_commands(app.commands);
    const std::string pdf = signed_file(updates);
    double total_ms = 0;
    int n = 0;
    for (auto _ : state) {
        JsonValue call = JsonValue::object();
        call.add_member("pdf", kivora_bench::attached_bytes(0));
        std::vector<kivora_lib::Bytes> bytes = {kivora_lib::Bytes(pdf.begin(), pdf.end())};
        auto [answer, took] =
            kivora_bench::timed_invoke(app.commands, "verify_signature", std::move(call), std::move(bytes));
        if (!answer) {
            state.SkipWithError(answer.error().c_str());
            break;
        }
        const JsonValue& v = std::get<JsonValue>(*answer);
        // 40 updates: unverified for the marker count; 20: the signature verified.
        const bool expected =
            updates > 32 ? !v.find("content_verified")->as_bool() : v.find("content_verified")->as_bool();
        if (!v.find("found_signature")->as_bool() || !expected) {
            state.SkipWithError("the signature was not judged as expected");
            break;
        }
        state.SetIterationTime(took / 1e3);
        total_ms += took;
        ++n;
    }
    if (n > 0) {
        state.counters["file_MB"] = static_cast<double>(pdf.size()) / 1e6;
        state.counters["verify_ms"] = total_ms / n;
    }
}

} // namespace

BENCHMARK(verify_signature_10mb)
    ->Arg(40)
    ->Arg(20)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);
