#pragma once
// Small helpers for code that calls OpenSSL directly: owning pointers freed by the library's own function,
// and the library's description of its latest fault.

#include <memory>
#include <string>
#include <string_view>

namespace kivora_base {

// unique_ptr<T, FreeWith<T_free>> frees with T_free.
template <auto F> struct FreeWith {
    template <class T> void operator()(T* p) const { F(p); }
};

// The description of the most recent fault in OpenSSL's queue, or fallback when the queue is empty; the
// queue is emptied either way.
std::string openssl_fault(std::string_view fallback);

} // namespace kivora_base
