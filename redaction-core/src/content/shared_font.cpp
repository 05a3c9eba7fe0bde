#include "redaction_core/content/shared_font.hpp"

#include <utility>

namespace redaction_core::content {

namespace {

const std::shared_ptr<const font::Font>& default_record() {
    static const std::shared_ptr<const font::Font> record =
        std::make_shared<const font::Font>(font::default_font());
    return record;
}

} // namespace

SharedFont::SharedFont() : font_(default_record()) {}

SharedFont::SharedFont(font::Font font) : font_(std::make_shared<const font::Font>(std::move(font))) {}

SharedFont::SharedFont(std::shared_ptr<const font::Font> font)
    : font_(font ? std::move(font) : default_record()) {}

const SharedFont& shared_default_font() {
    static const SharedFont handle;
    return handle;
}

} // namespace redaction_core::content
