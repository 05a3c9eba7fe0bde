#pragma once
// A byte buffer for secrets: its memory is wiped before release, before a reallocation moves the bytes
// elsewhere, and when it is moved from. Copying is not allowed (use clone() where a copy is meant).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

namespace kivora_base {

// Overwrites size bytes at data with zeros in a way the compiler may not remove (OPENSSL_cleanse).
void secure_wipe(void* data, std::size_t size) noexcept;

template <class T>
void secure_wipe(std::span<T> items) noexcept {
    secure_wipe(static_cast<void*>(const_cast<std::remove_const_t<T>*>(items.data())), items.size_bytes());
}

class SecureBytes {
public:
    using value_type = std::uint8_t;
    using iterator = std::uint8_t*;
    using const_iterator = const std::uint8_t*;

    SecureBytes() noexcept = default;
    // size zero bytes.
    explicit SecureBytes(std::size_t size);
    // A copy of bytes.
    explicit SecureBytes(std::span<const std::uint8_t> bytes);
    explicit SecureBytes(std::string_view bytes);
    ~SecureBytes();

    SecureBytes(const SecureBytes&) = delete;
    SecureBytes& operator=(const SecureBytes&) = delete;
    // The source is left empty; its old storage now belongs to the target, so nothing is left behind.
    SecureBytes(SecureBytes&& other) noexcept;
    SecureBytes& operator=(SecureBytes&& other) noexcept;

    SecureBytes clone() const;

    std::uint8_t* data() noexcept { return data_; }
    const std::uint8_t* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    std::size_t capacity() const noexcept { return capacity_; }
    bool empty() const noexcept { return size_ == 0; }

    std::uint8_t& operator[](std::size_t i) noexcept { return data_[i]; }
    const std::uint8_t& operator[](std::size_t i) const noexcept { return data_[i]; }

    iterator begin() noexcept { return data_; }
    iterator end() noexcept { return data_ + size_; }
    const_iterator begin() const noexcept { return data_; }
    const_iterator end() const noexcept { return data_ + size_; }

    std::span<std::uint8_t> span() noexcept { return {data_, size_}; }
    std::span<const std::uint8_t> span() const noexcept { return {data_, size_}; }
    operator std::span<std::uint8_t>() noexcept { return span(); }
    operator std::span<const std::uint8_t>() const noexcept { return span(); }
    // The bytes viewed as characters (for APIs taking text, e.g. a password).
    std::string_view view() const noexcept {
        return {reinterpret_cast<const char*>(data_), size_};
    }

    // Growing keeps the bytes and zero-fills the new ones; shrinking wipes the bytes dropped.
    // A reallocation copies into fresh storage and wipes the old storage before freeing it.
    void resize(std::size_t new_size);
    void reserve(std::size_t new_capacity);
    void push_back(std::uint8_t byte);
    void append(std::span<const std::uint8_t> bytes);
    void append(std::string_view bytes);
    // Wipes the contents and sets the size to zero (storage kept for reuse).
    void clear() noexcept;
    // Wipes and releases the storage.
    void reset() noexcept;

    friend bool operator==(const SecureBytes& a, const SecureBytes& b) noexcept;

private:
    void reallocate(std::size_t new_capacity);

    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

} // namespace kivora_base
