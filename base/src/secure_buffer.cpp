#include "base/secure_buffer.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace kivora_base {

void secure_wipe(void* data, std::size_t size) noexcept {
    if (data != nullptr && size != 0) OPENSSL_cleanse(data, size);
}

SecureBytes::SecureBytes(std::size_t size) { resize(size); }

SecureBytes::SecureBytes(std::span<const std::uint8_t> bytes) { append(bytes); }

SecureBytes::SecureBytes(std::string_view bytes) { append(bytes); }

SecureBytes::~SecureBytes() { reset(); }

SecureBytes::SecureBytes(SecureBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

SecureBytes& SecureBytes::operator=(SecureBytes&& other) noexcept {
    if (this != &other) {
        reset();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

SecureBytes SecureBytes::clone() const { return SecureBytes(span()); }

void SecureBytes::reallocate(std::size_t new_capacity) {
    auto* fresh = static_cast<std::uint8_t*>(::operator new(new_capacity));
    if (size_ != 0) std::memcpy(fresh, data_, size_);
    std::memset(fresh + size_, 0, new_capacity - size_);
    if (data_ != nullptr) {
        secure_wipe(data_, capacity_);
        ::operator delete(data_);
    }
    data_ = fresh;
    capacity_ = new_capacity;
}

void SecureBytes::reserve(std::size_t new_capacity) {
    if (new_capacity > capacity_) reallocate(new_capacity);
}

void SecureBytes::resize(std::size_t new_size) {
    if (new_size > capacity_) reallocate(std::max(new_size, capacity_ + capacity_ / 2));
    if (new_size > size_)
        std::memset(data_ + size_, 0, new_size - size_);
    else
        secure_wipe(data_ + new_size, size_ - new_size);
    size_ = new_size;
}

void SecureBytes::push_back(std::uint8_t byte) {
    if (size_ == capacity_) reallocate(std::max<std::size_t>(16, capacity_ * 2));
    data_[size_++] = byte;
}

void SecureBytes::append(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    if (size_ + bytes.size() > capacity_) reallocate(std::max(size_ + bytes.size(), capacity_ * 2));
    std::memcpy(data_ + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
}

void SecureBytes::append(std::string_view bytes) {
    append(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

void SecureBytes::clear() noexcept {
    secure_wipe(data_, size_);
    size_ = 0;
}

void SecureBytes::reset() noexcept {
    if (data_ != nullptr) {
        secure_wipe(data_, capacity_);
        ::operator delete(data_);
    }
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
}

bool operator==(const SecureBytes& a, const SecureBytes& b) noexcept {
    return a.size_ == b.size_ && (a.size_ == 0 || CRYPTO_memcmp(a.data_, b.data_, a.size_) == 0);
}

} // namespace kivora_base
