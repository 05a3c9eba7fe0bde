#pragma once
// One-page test documents for the inspection tests, stated by the entries they add to the base document.

#include <string>
#include <utility>
#include <vector>

#include "engine_hidden_support.hpp"

namespace inspect_test {

struct Doc : hidden_test::BaseDoc {
    Doc& cat(std::string s) {
        catalog_extra = std::move(s);
        return *this;
    }
    Doc& page(std::string s) {
        page_extra = std::move(s);
        return *this;
    }
    Doc& objs(std::vector<hidden_test::Obj> o) {
        objects = std::move(o);
        return *this;
    }
    Doc& trailer(std::string s) {
        trailer_extra = std::move(s);
        return *this;
    }
    Doc& pages(std::string k, int count) {
        kids = std::move(k);
        page_count = count;
        return *this;
    }
};

} // namespace inspect_test
