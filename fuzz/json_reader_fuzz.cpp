// JSON reader: any input either parses or gives a positioned error; what parses is written compact and
// pretty (given and sorted member order), and each text reads back to the same value, and writing that
// again gives the same bytes. Record mapping and value descriptions run on the result as well.
#include "base/json.hpp"
#include "base/json_record.hpp"
#include "base/json_writer.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void roundtrip(const kivora_base::JsonValue& value, bool pretty, kivora_base::JsonWriteOptions options) {
    const std::string text = pretty ? kivora_base::write_json_pretty(value, options)
                                    : kivora_base::write_json_compact(value, options);
    auto again = kivora_base::parse_json(text);
    check(again.has_value());
    if (options.order == kivora_base::JsonMemberOrder::as_given) check(*again == value);
    const std::string text2 = pretty ? kivora_base::write_json_pretty(*again, options)
                                     : kivora_base::write_json_compact(*again, options);
    check(text == text2);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = kivora_base::parse_json(text);
    if (!parsed) {
        check(!parsed.error().message.empty());
        check(parsed.error().line >= 1);
        return 0;
    }
    for (bool pretty : {false, true})
        for (auto order : {kivora_base::JsonMemberOrder::as_given, kivora_base::JsonMemberOrder::sorted})
            roundtrip(*parsed, pretty, {order});

    (void)kivora_base::describe_json_value(*parsed);
    kivora_base::RecordReader reader(*parsed, "Fuzz");
    (void)reader.required<std::string>("a");
    (void)reader.optional<std::uint32_t>("b");
    (void)reader.required<std::vector<double>>("c");
    (void)reader.required<std::optional<bool>>("d");
    (void)reader.finish();
    return 0;
}
