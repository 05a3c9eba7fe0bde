// Text whose colour renderers draw differently: set by sc or scn with a number count the colour space does
// not take (poppler ignores the operator, MuPDF reads the numbers there are), or chosen in an Indexed space
// whose base is a resource name (poppler and MuPDF reject the base and draw the index through a fallback
// grey). Some reader may draw such text white, so the inspection lists it; pdftoppm shows, row by row,
// whether poppler draws it.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "inspect_test_docs.hpp"
#include "redaction_core/inspect/hidden_text.hpp"
#include "render_oracle.hpp"

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace inspect_colour_dispute_test {

namespace {

using inspect_test::Doc;

constexpr std::string_view kWord = "(Hidden words)";

Doc page(const std::string& colour, const std::string& colour_spaces = "") {
    Doc d;
    d.content = colour + " BT /F1 12 Tf 72 700 Td " + std::string(kWord) + " Tj ET";
    d.page_extra = "/Resources << /Font << /F1 5 0 R >> " + colour_spaces + " >>";
    return d;
}

Doc without_word(Doc d) {
    d.content.replace(d.content.find(kWord), kWord.size(), "()");
    return d;
}

struct Case {
    const char* name;
    Doc doc;
    bool poppler_draws;
    bool listed;
};

TEST(InspectColourDispute, TextInADisputedColourIsListed) {
    // /CS1 is Indexed over the resource named /CS0 (itself DeviceRGB): entry 0 white, entry 1 black.
    const std::string indexed = "/ColorSpace << /CS0 /DeviceRGB /CS1 [/Indexed /CS0 1 <FFFFFF000000>] >>";
    const Case cases[] = {
        // poppler keeps the white; MuPDF draws black.
        {"three numbers in a grey space after white", page("1 g 0 0 0 sc"), false, true},
        // poppler keeps the black; MuPDF draws white.
        {"three numbers in a grey space after black", page("0 g 1 1 1 sc"), true, true},
        {"one number in an RGB space", page("/DeviceRGB cs 1 scn"), true, true},
        // Both renderers draw index 1 as grey level 1: white, whatever the table says.
        {"black entry of an Indexed space over a named base", page("/CS1 cs 1 sc", indexed), false, true},
        {"white entry of an Indexed space over a named base", page("/CS1 cs 0 sc", indexed), true, true},
        // Controls: the count the space takes, and a base every renderer reads.
        {"three numbers in an RGB space", page("/DeviceRGB cs 0 0 0 sc"), true, false},
        {"black entry of an Indexed space over DeviceRGB",
         page("/CS1 cs 1 sc", "/ColorSpace << /CS1 [/Indexed /DeviceRGB 1 <FFFFFF000000>] >>"), true, false},
        {"disputed colour given up for device black", page("1 g 0 0 0 sc 0 g"), true, false},
    };
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kivora_colour_dispute_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto with = render_oracle::render_gray(hidden_test::pdf_of(c.doc), dir);
        const auto without = render_oracle::render_gray(hidden_test::pdf_of(without_word(c.doc)), dir);
        ASSERT_TRUE(with && without) << "pdftoppm did not render";
        EXPECT_EQ(with->pixels != without->pixels, c.poppler_draws) << "poppler draws otherwise";
        const saprel::PdfDocument doc = hidden_test::load(hidden_test::pdf_of(c.doc));
        const auto found = redaction_core::inspect::find_invisible_text(
            doc, {}, redaction_core::inspect::forms_may_hide_text(doc));
        EXPECT_EQ(found.pages, c.listed ? std::vector<std::uint64_t>{0} : std::vector<std::uint64_t>{});
    }
    std::filesystem::remove_all(dir);
}

} // namespace

} // namespace inspect_colour_dispute_test
