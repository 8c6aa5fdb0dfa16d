// The services and shared states a command body may use, looked up by type.
//
// The shell registers its real implementations at start-up; tests register fakes. A body asks
// for what it needs and never includes an implementation.
#pragma once

#include <any>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <typeindex>
#include <unordered_map>

#include "base/result.h"

namespace vistelo {

class Context {
  public:
    // Registers a service or state owned by the context. Replaces an earlier one of that type.
    template <class T>
    T& put(std::shared_ptr<T> value) {
        std::unique_lock lock(mutex_);
        T& ref = *value;
        entries_[std::type_index(typeid(T))] = std::shared_ptr<void>(std::move(value));
        return ref;
    }

    template <class T, class... A>
    T& emplace(A&&... a) {
        return put(std::make_shared<T>(std::forward<A>(a)...));
    }

    template <class T>
    T* find() const {
        std::shared_lock lock(mutex_);
        auto it = entries_.find(std::type_index(typeid(T)));
        return it == entries_.end() ? nullptr : static_cast<T*>(it->second.get());
    }

    template <class T>
    bool has() const {
        return find<T>() != nullptr;
    }

  private:
    mutable std::shared_mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> entries_;
};

}  // namespace vistelo
