/*
 * Obtains an RFC 3161 timestamp token for a digest and accepts it only when it carries the nonce
 * that was sent. request_timestamp drives the path: it judges the address, builds a DER request
 * around a fresh nonce, posts it with libcurl and takes the reply apart with OpenSSL. The libcurl
 * callbacks share one Exchange with it and record there why they stopped a transfer, which decides
 * the message the caller gets. The token's signature and imprint are not examined here; the caller
 * receives the token bytes for that.
 */
#include "kivora_lib/timestamp_request.hpp"

#include "base/random.hpp"

#include "base/openssl_fault.hpp"

#include <curl/curl.h>
#include <openssl/asn1.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>

namespace kivora_lib {
namespace {

// Each alias below binds a C handle to its own release function, so the many early returns free
// whatever was built up to that point.
template <auto F> using Deleter = kivora_base::FreeWith<F>;
using UrlPtr = std::unique_ptr<CURLU, Deleter<curl_url_cleanup>>;
using EasyPtr = std::unique_ptr<CURL, Deleter<curl_easy_cleanup>>;
using ListPtr = std::unique_ptr<curl_slist, Deleter<curl_slist_free_all>>;
// curl_free takes a void pointer; this wrapper has the char pointer signature that fits CurlText.
void free_curl_text(char* p) {
    curl_free(p);
}
using CurlText = std::unique_ptr<char, Deleter<free_curl_text>>;
using ReqPtr = std::unique_ptr<TS_REQ, Deleter<TS_REQ_free>>;
using ImprintPtr = std::unique_ptr<TS_MSG_IMPRINT, Deleter<TS_MSG_IMPRINT_free>>;
using AlgorPtr = std::unique_ptr<X509_ALGOR, Deleter<X509_ALGOR_free>>;
using IntegerPtr = std::unique_ptr<ASN1_INTEGER, Deleter<ASN1_INTEGER_free>>;
using StatusPtr = std::unique_ptr<TS_STATUS_INFO, Deleter<TS_STATUS_INFO_free>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo_free>>;
using TstPtr = std::unique_ptr<TS_TST_INFO, Deleter<TS_TST_INFO_free>>;

// The answer to plain http when the host is missing or is not recognised as this machine.
constexpr std::string_view mitm =
    "TSA URL must use HTTPS (not HTTP); unencrypted timestamps are vulnerable to MITM";

using kivora_base::openssl_fault;

// Changes only A to Z and ignores the locale, so bytes of UTF-8 characters stay as they are.
std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
    char* raw = nullptr;
    if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
    // Owned before the copy, so the text is released even if building the string throws.
    CurlText owned(raw);
    return std::string(raw);
}

// The host as written in the text: between "//" (after any user information) and the port or path.
std::string written_host(std::string_view text) {
    std::size_t start = text.find("//");
    if (start == std::string_view::npos) return {};
    std::string_view rest = text.substr(start + 2);
    rest = rest.substr(0, rest.find_first_of("/?#\\"));
    if (std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
    // The colons inside an IPv6 address are not port separators, so a bracketed host is cut at its
    // closing bracket and keeps both brackets. With no closing bracket, npos + 1 wraps to 0 and
    // the result is empty.
    if (!rest.empty() && rest.front() == '[') return std::string(rest.substr(0, rest.find(']') + 1));
    return std::string(rest.substr(0, rest.find(':')));
}

// inet_pton takes only four decimal parts, so "127.1" fails here. The address is stored in network
// byte order, which makes octets[0] the first written number: 192 for 192.0.2.7. octets is left
// untouched on failure.
bool is_dotted_quad(std::string_view host, std::array<std::uint8_t, 4>& octets) {
    in_addr address{};
    if (host.empty() || ::inet_pton(AF_INET, std::string(host).c_str(), &address) != 1) return false;
    std::memcpy(octets.data(), &address, 4);
    return true;
}

// Parses the text; the handle is the one the request connects with, so the host judged is the host used.
std::expected<UrlPtr, std::string> parse_tsa_url(std::string_view text) {
    UrlPtr url(curl_url());
    if (!url) return std::unexpected(std::string("TSA URL does not parse: out of memory"));
    const std::string owned(text);
    // CURLU_NON_SUPPORT_SCHEME lets a scheme unknown to libcurl parse, so that the refusal below
    // can name it.
    CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (code != CURLUE_OK)
        return std::unexpected("TSA URL does not parse: " + std::string(curl_url_strerror(code)));
    const std::string scheme = lower_ascii(url_part(url.get(), CURLUPART_SCHEME).value_or(""));
    std::optional<std::string> host = url_part(url.get(), CURLUPART_HOST);
    // The parser rewrites other IPv4 forms (127.1, 2130706433, 0x7f.1) as a dotted quad; such a host is
    // refused rather than read as an address the user did not write.
    std::array<std::uint8_t, 4> octets{};
    if (host && is_dotted_quad(*host, octets) && lower_ascii(written_host(text)) != *host)
        return std::unexpected(
            std::string("TSA URL does not parse: an IPv4 host must be written as four decimal "
                        "numbers"));
    // An https address needs no further host rule. Everything after the scheme tests decides about
    // plain http, which passes only for a loopback host.
    if (scheme == "https") return url;
    if (scheme != "http") return std::unexpected("TSA URL must use HTTPS, got scheme '" + scheme + "'");
    if (!host || host->empty()) return std::unexpected(std::string(mitm));
    std::string name = lower_ascii(*host);
    // One trailing dot marks a fully qualified name, so "localhost." and "LOCALHOST." both count
    // as localhost.
    if (name.ends_with('.')) name.pop_back();
    if (name == "localhost") return url;
    if (is_dotted_quad(*host, octets)) {
        if (octets[0] == 127) return url;
        return std::unexpected(std::string(mitm));
    }
    // inet_pton wants the address without brackets: "[::1]" has 5 characters, and the 3 from index
    // 1 give "::1". A host with a zone skips this block and ends in the refusal below.
    if (host->size() > 2 && host->front() == '[' && host->back() == ']' &&
        !url_part(url.get(), CURLUPART_ZONEID)) {
        in6_addr v6{};
        if (::inet_pton(AF_INET6, host->substr(1, host->size() - 2).c_str(), &v6) == 1) {
            static constexpr std::array<std::uint8_t, 16> loopback{0, 0, 0, 0, 0, 0, 0, 0,
                                                                   0, 0, 0, 0, 0, 0, 0, 1};
            static constexpr std::array<std::uint8_t, 12> mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
            if (std::memcmp(v6.s6_addr, loopback.data(), 16) == 0) return url;
            if (std::memcmp(v6.s6_addr, mapped.data(), 12) == 0 && v6.s6_addr[12] == 127) return url;
        }
    }
    return std::unexpected(std::string(mitm));
}

// The DER TimeStampReq: version 1, a SHA-256 imprint with explicit NULL parameters, the nonce, certReq TRUE.
std::expected<std::vector<std::uint8_t>, std::string> build_request(std::span<const std::uint8_t> digest,
                                                                    const ASN1_INTEGER* nonce) {
    ReqPtr req(TS_REQ_new());
    ImprintPtr imprint(TS_MSG_IMPRINT_new());
    AlgorPtr algorithm(X509_ALGOR_new());
    // The chain stops at the first failure, so no setter runs on a null object. The TS setters
    // copy what they are given, which leaves imprint, algorithm and nonce with their present
    // owners. X509_ALGOR_set0 does take over its object, but OBJ_nid2obj supplies a static one
    // that needs no release.
    if (!req || !imprint || !algorithm ||
        X509_ALGOR_set0(algorithm.get(), OBJ_nid2obj(NID_sha256), V_ASN1_NULL, nullptr) != 1 ||
        TS_MSG_IMPRINT_set_algo(imprint.get(), algorithm.get()) != 1 ||
        TS_MSG_IMPRINT_set_msg(imprint.get(), const_cast<unsigned char*>(digest.data()),
                               static_cast<int>(digest.size())) != 1 ||
        TS_REQ_set_version(req.get(), 1) != 1 || TS_REQ_set_msg_imprint(req.get(), imprint.get()) != 1 ||
        TS_REQ_set_nonce(req.get(), nonce) != 1 || TS_REQ_set_cert_req(req.get(), 1) != 1)
        return std::unexpected("internal: cannot build the timestamp request: " +
                               openssl_fault("out of memory"));
    // Starting from null makes i2d_TS_REQ allocate the buffer, which is why it is copied and then
    // given to OPENSSL_free.
    unsigned char* der = nullptr;
    const int length = i2d_TS_REQ(req.get(), &der);
    if (length <= 0)
        return std::unexpected("internal: cannot encode the timestamp request: " + openssl_fault(""));
    std::vector<std::uint8_t> out(der, der + length);
    OPENSSL_free(der);
    return out;
}

// The state of a single transfer: the callbacks write it while curl_easy_perform runs, and
// request_timestamp reads it afterwards. The flags and the body are not reset, so a second request
// needs a new object.
struct Exchange {
    using Clock = std::chrono::steady_clock;
    // Runs from the creation of the object, so name lookup and connecting count towards the header
    // limit.
    Clock::time_point started = Clock::now();
    // Empty until on_progress first runs after the headers have ended.
    std::optional<Clock::time_point> body_started;
    long header_seconds = 8;
    long body_seconds = 8;
    bool headers_done = false;
    bool timed_out_before_headers = false;
    bool timed_out_reading = false;
    bool too_large = false;
    long status = 0;
    std::optional<std::string> content_type;
    std::optional<std::string> early_failure; // a status or content type refused as the headers ended
    std::vector<std::uint8_t> body;
};

// That is 16,777,216 bytes, and a body of exactly this size is kept. The error text in
// request_timestamp states the same limit in words, so the two have to change together.
constexpr std::size_t body_limit = 16 * 1024 * 1024;

// Parameters are allowed after the type: " application/timestamp-reply ; a=b" is cut at the
// semicolon, trimmed at both ends and then matches. A byte outside printable ASCII and tab refuses
// the value even when it stands in a parameter.
bool content_type_ok(const std::optional<std::string>& value) {
    if (!value) return false;
    for (char c : *value)
        if (!((c >= 0x20 && c <= 0x7e) || c == '\t')) return false;
    std::string_view type(*value);
    type = type.substr(0, type.find(';'));
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t'))
        type.remove_prefix(1);
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t'))
        type.remove_suffix(1);
    return type == "application/timestamp-reply";
}

// libcurl hands over one complete header line per call, with its line ending. Returning anything
// but the line's length stops the transfer, so the returns of 0 below end it before a body is
// collected.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* x = static_cast<Exchange*>(user);
    std::string_view line(data, size * count);
    // A status line opens a new header block, so a content type left from an interim reply must
    // not count for the final one. In "HTTP/1.1 200 OK" the space is at index 8, and the three
    // characters from index 9 give 200. A line without a space gives 0, which is refused when the
    // block ends.
    if (line.starts_with("HTTP/")) {
        x->content_type.reset();
        const std::size_t space = line.find(' ');
        x->status =
            space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
        return line.size();
    }
    if (line == "\r\n" || line == "\n") {
        if (x->status >= 100 && x->status < 200) return line.size(); // an interim reply; the real one follows
        x->headers_done = true;
        // The status is judged before the content type, so an HTML page sent with a 404 is
        // reported as HTTP 404 and not as a wrong content type.
        if (x->status < 200 || x->status > 299) {
            x->early_failure = "TSA returned HTTP " + std::to_string(x->status) + " " +
                               std::string(http_reason_phrase(x->status));
            return 0;
        }
        if (!content_type_ok(x->content_type)) {
            x->early_failure = "bad TSA response (content type)";
            return 0;
        }
        return line.size();
    }
    const std::size_t colon = line.find(':');
    // Header names are compared without regard to case, as HTTP requires. The blank after the
    // colon stays in the value, since content_type_ok trims it. If the header is repeated in a
    // block, the last value counts.
    if (colon != std::string_view::npos && lower_ascii(line.substr(0, colon)) == "content-type") {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.back() == '\n' || value.back() == '\r'))
            value.remove_suffix(1);
        x->content_type = std::string(value);
    }
    return line.size();
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* x = static_cast<Exchange*>(user);
    // Tested before the insert, so body never grows past the limit. libcurl sees the 0 as a write
    // error, and too_large keeps the actual reason.
    if (x->body.size() + size * count > body_limit) {
        x->too_large = true;
        return 0;
    }
    x->body.insert(x->body.end(), data, data + size * count);
    return size * count;
}

// The two time limits: until the headers have arrived, and from the start of the body.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // libcurl also calls this while no data moves, so a silent server is noticed, though the limit
    // may be overrun by the gap between two calls. A nonzero return aborts the transfer.
    auto* x = static_cast<Exchange*>(user);
    const auto now = Exchange::Clock::now();
    if (!x->headers_done) {
        if (now - x->started >= std::chrono::seconds(x->header_seconds)) {
            x->timed_out_before_headers = true;
            return 1;
        }
        return 0;
    }
    // The body gets its full span however long the headers took: with both limits at 8, a transfer
    // may last about 16 seconds.
    if (!x->body_started) x->body_started = now;
    if (now - *x->body_started >= std::chrono::seconds(x->body_seconds)) {
        x->timed_out_reading = true;
        return 1;
    }
    return 0;
}

// The TimeStampResp: SEQUENCE { PKIStatusInfo, ContentInfo OPTIONAL }, read field by field so that a
// rejection carrying a token and a grant without one both reach their own checks.
struct ParsedReply {
    long status = 0;
    std::vector<std::uint8_t> token_der;
    bool has_token = false;
};

std::expected<ParsedReply, std::string> parse_reply(const std::vector<std::uint8_t>& body) {
    const unsigned char* p = body.data();
    const unsigned char* const end = body.data() + body.size();
    long length = 0;
    int tag = 0;
    int cls = 0;
    // ASN1_get_object moves p to the content and sets 0x80 in its result on an error. The outer
    // SEQUENCE must fill the body exactly: in a body of 10 bytes with a 2-byte header, the stated
    // length has to be 8. Extra bytes behind it are refused.
    const int flags = ASN1_get_object(&p, &length, &tag, &cls, static_cast<long>(body.size()));
    if ((flags & 0x80) != 0 || tag != V_ASN1_SEQUENCE || cls != V_ASN1_UNIVERSAL ||
        (flags & V_ASN1_CONSTRUCTED) == 0 || p + length != end)
        return std::unexpected("bad TSA response: " + openssl_fault("not a DER TimeStampResp"));
    // Decoding moves q past the status. If q then stands at end, the reply has no token, which is
    // no error at this level; request_timestamp judges it after the status.
    const unsigned char* q = p;
    StatusPtr status(d2i_TS_STATUS_INFO(nullptr, &q, end - p));
    if (!status) return std::unexpected("bad TSA response: " + openssl_fault("no status"));
    ParsedReply reply;
    reply.status = ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(status.get()));
    if (q == end) return reply;
    const unsigned char* token_start = q;
    // Decoded only to prove that the token parses and ends where the sequence ends; the object is
    // dropped on return, and request_timestamp decodes the kept bytes again.
    CmsPtr token(d2i_CMS_ContentInfo(nullptr, &q, end - token_start));
    if (!token || q != end)
        return std::unexpected("bad TSA response: " + openssl_fault("trailing data after the token"));
    reply.has_token = true;
    // Taken as received and not encoded anew, so the token handed on is byte for byte what the
    // server sent.
    reply.token_der.assign(token_start, end);
    return reply;
}

} // namespace

// The views point at string literals and stay valid for the whole run. The phrase completes the
// error built in on_header, such as "TSA returned HTTP 404 Not Found"; a code outside the table,
// such as 299, gets the placeholder.
std::string_view http_reason_phrase(long code) {
    static constexpr std::pair<long, std::string_view> phrases[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {103, "Early Hints"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    for (const auto& [number, phrase] : phrases)
        if (number == code) return phrase;
    return "<unknown status code>";
}

// Applies the same address rule as request_timestamp, but sends nothing.
std::expected<void, std::string> check_tsa_url(std::string_view url) {
    auto parsed = parse_tsa_url(url);
    if (!parsed) return std::unexpected(parsed.error());
    return {};
}

std::expected<std::string, std::string> tsa_url_host(std::string_view url) {
    auto parsed = parse_tsa_url(url);
    if (!parsed) return std::unexpected(parsed.error());
    return url_part(parsed->get(), CURLUPART_HOST).value_or("");
}

std::expected<TimeStampReply, std::string> request_timestamp(std::string_view url_text,
                                                             std::span<const std::uint8_t> digest,
                                                             const TimestampRequestLimits& limits) {
    // 1. The URL rule, on the very handle the request will use.
    auto url = parse_tsa_url(url_text);
    if (!url) return std::unexpected(url.error());
    // 2-3. The nonce (8 random bytes read little-endian) and the request.
    std::array<std::uint8_t, 8> random{};
    if (!kivora_base::os_random_bytes(random))
        return std::unexpected(std::string("internal: no entropy for nonce"));
    std::uint64_t value = 0;
    // Byte i lands at bit 8 * i: bytes 01 02 followed by zeros give 0x0201, which is 513. The cast
    // comes before the shift because an int cannot be shifted by up to 56 bits.
    for (std::size_t i = 0; i < random.size(); ++i)
        value |= static_cast<std::uint64_t>(random[i]) << (8 * i);
    IntegerPtr nonce(ASN1_INTEGER_new());
    if (!nonce || ASN1_INTEGER_set_uint64(nonce.get(), value) != 1)
        return std::unexpected(std::string("internal: no entropy for nonce"));
    auto request = build_request(digest, nonce.get());
    if (!request) return std::unexpected(request.error());

    // 4-9. One client for this one request: no redirects, http and https only, the two time limits.
    EasyPtr easy(curl_easy_init());
    if (!easy) return std::unexpected(std::string("http client: cannot create the client"));
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/timestamp-query");
    if (headers != nullptr) headers = curl_slist_append(headers, "Expect:");
    ListPtr header_list(headers);
    if (!header_list) return std::unexpected(std::string("http client: cannot build the request headers"));
    // The header clock starts with this object, so it is made after the nonce and the request are
    // ready.
    Exchange x;
    x.header_seconds = limits.header_seconds;
    x.body_seconds = limits.body_seconds;
    CURL* e = easy.get();
    // url and request must outlive the transfer, since libcurl keeps only pointers to the handle
    // and the body. http is allowed here because parse_tsa_url has already confined it to loopback
    // hosts. on_progress runs only while CURLOPT_NOPROGRESS is 0; otherwise neither the header
    // limit as a whole nor the body limit would be enforced.
    bool set = curl_easy_setopt(e, CURLOPT_CURLU, url->get()) == CURLE_OK &&
               curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
               curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
               curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
               curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, limits.header_seconds) == CURLE_OK &&
               curl_easy_setopt(e, CURLOPT_POST, 1L) == CURLE_OK &&
               curl_easy_setopt(e, CURLOPT_POSTFIELDS, request->data()) == CURLE_OK &&
               curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, static_cast<long>(request->size())) == CURLE_OK &&
               curl_easy_setopt(e, CURLOPT_HTTPHEADER, header_list.get()) == CURLE_OK &&
               curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
               curl_easy_setopt(e, CURLOPT_HEADERDATA, &x) == CURLE_OK &&
               curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
               curl_easy_setopt(e, CURLOPT_WRITEDATA, &x) == CURLE_OK &&
               curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
               curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress) == CURLE_OK &&
               curl_easy_setopt(e, CURLOPT_XFERINFODATA, &x) == CURLE_OK;
    if (!set) return std::unexpected(std::string("http client: an option was refused"));
    const CURLcode code = curl_easy_perform(e);
    // Looked at before code: when on_header stops the transfer, code holds just a write error,
    // while early_failure has the status or content type that caused it.
    if (x.early_failure) return std::unexpected(*x.early_failure);
    if (code != CURLE_OK) {
        // Until the headers have ended, a failure belongs to the request, and after that to
        // reading the reply. CURLE_OPERATION_TIMEDOUT covers the connect limit, which libcurl
        // watches itself without setting a flag in x.
        if (!x.headers_done) {
            if (x.timed_out_before_headers || code == CURLE_OPERATION_TIMEDOUT)
                return std::unexpected(std::string("TSA request timed out"));
            return std::unexpected("TSA request failed: " + std::string(curl_easy_strerror(code)));
        }
        if (x.timed_out_reading) return std::unexpected(std::string("read TSA response: timed out"));
        if (x.too_large)
            return std::unexpected(std::string("read TSA response: the reply is larger than 16 MiB"));
        return std::unexpected("read TSA response: " + std::string(curl_easy_strerror(code)));
    }
    // Without the end of the headers, neither status nor content type was judged, so the body must
    // not be parsed even though libcurl reports success.
    if (!x.headers_done) return std::unexpected(std::string("TSA request failed: no reply headers"));

    // 10-13. The reply.
    ERR_clear_error();
    auto reply = parse_reply(x.body);
    if (!reply) return std::unexpected(reply.error());
    // Status 0 (granted) and 1 (granted with modifications) go on; from 2 upwards the reply is
    // refused even when a token is attached.
    if (reply->status >= 2) return std::unexpected(std::string("TSA rejected the request"));
    // A grant without a token has no nonce to compare, so it gets the same message as a wrong
    // nonce.
    if (!reply->has_token) return std::unexpected(std::string("TSA nonce mismatch"));
    const unsigned char* p = reply->token_der.data();
    CmsPtr token(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(reply->token_der.size())));
    // content points into token and is not freed on its own; token has to live until the TSTInfo
    // has been decoded from it.
    ASN1_OCTET_STRING** content = token ? CMS_get0_content(token.get()) : nullptr;
    if (!token || OBJ_obj2nid(CMS_get0_type(token.get())) != NID_pkcs7_signed)
        return std::unexpected("bad TSTInfo: " + openssl_fault("the token is not SignedData"));
    // A null *content means that the signed content is not embedded, which leaves no TSTInfo to
    // take a nonce from.
    if (content == nullptr || *content == nullptr ||
        OBJ_obj2nid(CMS_get0_eContentType(token.get())) != NID_id_smime_ct_TSTInfo)
        return std::unexpected(std::string("TSA nonce mismatch"));
    const unsigned char* t = ASN1_STRING_get0_data(*content);
    TstPtr tst(d2i_TS_TST_INFO(nullptr, &t, ASN1_STRING_length(*content)));
    if (!tst) return std::unexpected("bad TSTInfo: " + openssl_fault("the TSTInfo does not decode"));
    const ASN1_INTEGER* answered = TS_TST_INFO_get_nonce(tst.get());
    // OpenSSL holds an integer as its magnitude in big-endian bytes without leading zeros, so 513
    // is 02 01 and equal values have equal lengths. Comparing the lengths first keeps memcmp
    // inside both buffers. The sign lives in the type: 5 and -5 have the same bytes and differ
    // only there.
    if (answered == nullptr || ASN1_STRING_length(answered) != ASN1_STRING_length(nonce.get()) ||
        std::memcmp(ASN1_STRING_get0_data(answered), ASN1_STRING_get0_data(nonce.get()),
                    static_cast<std::size_t>(ASN1_STRING_length(nonce.get()))) != 0 ||
        ASN1_STRING_type(answered) != ASN1_STRING_type(nonce.get()))
        return std::unexpected(std::string("TSA nonce mismatch"));
    return TimeStampReply{reply->status, std::move(reply->token_der)};
}

} // namespace kivora_lib
