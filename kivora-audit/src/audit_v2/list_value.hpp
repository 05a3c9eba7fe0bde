#pragma once
// A list of records as a JSON array of their serialised values, in order.

#include "base/json.hpp"

#include <vector>

namespace kivora_seal::audit_v2 {

template <class T> kivora_base::JsonValue list_value(const std::vector<T>& items) {
    kivora_base::JsonValue out = kivora_base::JsonValue::array();
    for (const T& item : items)
        out.push_back(item.serialize());
    return out;
}

} // namespace kivora_seal::audit_v2
