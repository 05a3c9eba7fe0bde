#pragma once
// Values kept in memory under ids, at most Limit of them: each value stored gets the next sequence number
// (in its `sequence` member), and while the store is full the value with the lowest number makes room.
// The owner locks it (it is meant to live in a Guarded managed state).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kivora_lib {

template <class T, std::size_t Limit> class SequencedStore {
public:
    // Drops the oldest while Limit or more are kept, then stores the value under id (replacing one stored
    // under the same id); answers the sequence number given to it.
    std::uint64_t insert(std::string id, T value) {
        while (entries_.size() >= Limit) {
            auto oldest =
                std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
                    return a.second.sequence < b.second.sequence;
                });
            entries_.erase(oldest);
        }
        value.sequence = next_sequence_++;
        const std::uint64_t sequence = value.sequence;
        entries_.insert_or_assign(std::move(id), std::move(value));
        return sequence;
    }
    std::optional<T> take(std::string_view id) {
        auto it = entries_.find(id);
        if (it == entries_.end()) return std::nullopt;
        T value = std::move(it->second);
        entries_.erase(it);
        return value;
    }
    const T* find(std::string_view id) const {
        auto it = entries_.find(id);
        return it == entries_.end() ? nullptr : &it->second;
    }
    bool remove(std::string_view id) {
        auto it = entries_.find(id);
        if (it == entries_.end()) return false;
        entries_.erase(it);
        return true;
    }
    std::size_t size() const { return entries_.size(); }

protected:
    template <class Predicate> void erase_values_if(Predicate drop) {
        std::erase_if(entries_, [&](const auto& entry) { return drop(entry.second); });
    }

private:
    std::map<std::string, T, std::less<>> entries_;
    std::uint64_t next_sequence_ = 0;
};

} // namespace kivora_lib
