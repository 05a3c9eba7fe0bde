#pragma once
// Managed states: one value of each registered type for the whole process, each behind its own lock,
// reached by type from every command body. States are registered during start-up (before any command
// runs) and never removed.

#include <any>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <typeindex>
#include <utility>
#include <vector>

namespace kivora_lib {

// A value with its own lock.
template <class T> class Guarded {
public:
    template <class... Args> explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

    // Runs f with the value under the lock and answers what f answers.
    template <class F> decltype(auto) with(F&& f) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(value_);
    }

private:
    std::mutex mutex_;
    T value_;
};

class StateRegistry {
public:
    // Registers a state of type T built from args; false (and nothing changes) when T is registered.
    template <class T, class... Args> bool manage(Args&&... args) {
        std::unique_lock lock(mutex_);
        auto key = std::type_index(typeid(T));
        if (states_.contains(key)) return false;
        states_.emplace(key, std::make_shared<Guarded<T>>(std::forward<Args>(args)...));
        order_.push_back(key);
        return true;
    }

    // The state of type T, or nullptr when none is registered.
    template <class T> std::shared_ptr<Guarded<T>> get() const {
        std::shared_lock lock(mutex_);
        auto it = states_.find(std::type_index(typeid(T)));
        if (it == states_.end()) return nullptr;
        return std::static_pointer_cast<Guarded<T>>(it->second);
    }

    // Types in registration order.
    std::vector<std::type_index> order() const {
        std::shared_lock lock(mutex_);
        return order_;
    }

private:
    mutable std::shared_mutex mutex_;
    std::map<std::type_index, std::shared_ptr<void>> states_;
    std::vector<std::type_index> order_;
};

} // namespace kivora_lib
