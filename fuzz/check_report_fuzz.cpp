// The reader of a saved check report (".kivora-check.json", read back after it is published): the report
// bytes, optionally followed by the separator line and the checked file's bytes. Whatever the bytes, the
// answer is the same twice, a refusal is a sentence, and a report is taken only when it
// names the checked file by its digest.
//
// Most inputs carry no seal a fuzzer could forge, so each input is also read a second time, sealed with a
// version 1 seal line under a fixed key, with the placeholders "@@FILE_SHA256@@" and "@@KEY@@" replaced
// by the checked file's digest and the key: the reader then goes on to the report's own validation.
// Changing one byte of the text so sealed (a position the input chooses) is never taken.
#include "kivora_seal/seal_v1.hpp"
#include "kivora_verify/check_report_seal.hpp"
#include "report_and_file.hpp"
#include "saprel/digest.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string lower_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

struct FixedKey {
    std::array<std::uint8_t, 32> secret{};
    std::vector<std::uint8_t> public_key;
};

const FixedKey& fixed_key() {
    static const FixedKey key = [] {
        FixedKey k;
        for (std::size_t i = 0; i < k.secret.size(); ++i)
            k.secret[i] = static_cast<std::uint8_t>(0x42 + i);
        k.public_key = kivora_seal::ed25519_public_key(k.secret).value();
        return k;
    }();
    return key;
}

// The file's digest as the report names it when it describes the file.
void check_taken(const kivora_verify::ValidatedAuditV2& taken, const std::string& digest) {
    const kivora_base::JsonValue* document = taken.json.find("document");
    check(document != nullptr);
    for (const char* member : {"input_sha256", "inspected_content_sha256"}) {
        const kivora_base::JsonValue* value = document->find(member);
        check(value != nullptr && value->is_string() && value->as_string() == digest);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto [report, file] = kivora_fuzz::split_report_and_file(data, size);
    const std::string digest = saprel::sha256_hex(saprel::ByteView(file.data(), file.size()));

    // The bytes as given.
    const std::span<const std::uint8_t> given(reinterpret_cast<const std::uint8_t*>(report.data()),
                                              report.size());
    const auto read = kivora_verify::verify_check_report_seal(given, file);
    const auto again = kivora_verify::verify_check_report_seal(given, file);
    check(read.has_value() == again.has_value());
    if (read) {
        check(again->overall == read->overall);
        check_taken(*read, digest);
    } else {
        check(!read.error().empty() && again.error() == read.error());
    }

    // The report sealed under the fixed key.
    const FixedKey& key = fixed_key();
    const std::string text = replace_all(replace_all(std::string(report), "@@FILE_SHA256@@", digest),
                                         "@@KEY@@", lower_hex(key.public_key));
    const std::span<const std::uint8_t> text_bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                                   text.size());
    auto sealed = kivora_seal::append_seal_v1(text_bytes, key.secret, key.public_key);
    check(sealed.has_value());
    const auto opened = kivora_verify::verify_check_report_seal(*sealed, file);
    if (opened) {
        check_taken(*opened, digest);
        // One byte of the signed text changed: never taken.
        std::vector<std::uint8_t> changed = *sealed;
        const std::size_t at = (size * 131 + data[0]) % text.size();
        changed[at] ^= static_cast<std::uint8_t>(1U << (size % 8));
        check(!kivora_verify::verify_check_report_seal(changed, file));
    } else {
        check(!opened.error().empty());
    }
    return 0;
}
