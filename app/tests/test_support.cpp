#include "test_support.hpp"

#include "base/json_writer.hpp"

#include <chrono>
#include <stdexcept>

namespace kivora_test {

std::expected<void, std::string> RecordingEvents::emit(std::string_view window, std::string_view event,
                                                       const kivora_base::JsonValue& payload) {
    if (on_emit) on_emit(event, payload);
    if (!fail_with.empty()) return std::unexpected(fail_with);
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(window), std::string(event), kivora_base::write_json_compact(payload)});
    return {};
}

std::vector<unsigned char> gzip(std::string_view data) {
    z_stream zs{};
    if (deflateInit2(&zs, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("zlib");
    std::vector<unsigned char> out(deflateBound(&zs, data.size()) + 64);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

const std::string test_index_html =
    "<!doctype html><html lang=\"en\"><head><title>Kivora</title></head><body><div "
    "id=\"root\"></div></body></html>";
const std::string test_app_js = "console.log('kivora');";

const kivora_lib::AssetTable& test_assets() {
    static const std::vector<unsigned char> index_gz = gzip(test_index_html);
    static const std::vector<unsigned char> broken = [] {
        auto g = gzip("body { color: black; }");
        g[g.size() / 2] ^= 0xFF;
        return g;
    }();
    static const kivora_lib::EmbeddedAsset entries[] = {
        {"/index.html", index_gz.data(), index_gz.size(), test_index_html.size(),
         kivora_lib::AssetEncoding::gzip},
        {"/assets/app.js", reinterpret_cast<const unsigned char*>(test_app_js.data()), test_app_js.size(),
         test_app_js.size(), kivora_lib::AssetEncoding::identity},
        {"/broken.css", broken.data(), broken.size(), 22, kivora_lib::AssetEncoding::gzip},
    };
    static const kivora_lib::AssetTable table(entries);
    return table;
}

TestApp::TestApp() : app(kivora_lib::build_app_context(test_assets()).value(), events, pool, {"kivora"}) {
    app.set_exit_handler([this](int code) { exit_codes.push_back(code); });
}

kivora_lib::Resolver AnswerBox::resolver() {
    return kivora_lib::Resolver([this](kivora_lib::CommandResult r) {
        std::lock_guard lock(mutex_);
        answers_.push_back(std::move(r));
        cv_.notify_all();
    });
}

kivora_lib::CommandResult AnswerBox::wait() {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, std::chrono::seconds(10), [&] { return !answers_.empty(); }))
        return std::unexpected(std::string("no answer within 10 s"));
    return answers_.front();
}

bool AnswerBox::has_answer() const {
    std::lock_guard lock(mutex_);
    return !answers_.empty();
}

std::string command_answer(kivora_lib::Dispatcher& commands, const std::string& name,
                           kivora_base::JsonValue payload, std::string_view unserved) {
    AnswerBox box;
    if (!commands.invoke_handler(kivora_lib::Invocation{name, std::move(payload), "main", true, box.resolver()}))
        return std::string(unserved);
    const kivora_lib::CommandResult r = box.wait();
    if (!r) return r.error();
    if (const auto* bytes = std::get_if<kivora_lib::Bytes>(&*r)) return "ok:" + std::string(bytes->begin(), bytes->end());
    return "ok:" + kivora_base::write_json_compact(std::get<kivora_base::JsonValue>(*r));
}

} // namespace kivora_test
