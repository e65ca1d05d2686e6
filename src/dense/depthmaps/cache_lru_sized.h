#pragma once

#include "core/mutex.h"

#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace quarvel {

// A least-recently-used cache bounded by a byte budget, for values that are expensive to load
// (decoded photos). A value is loaded under the lock of its key's stripe only, so different keys
// load in parallel while a second request for the same key waits and then finds it cached. Lock
// order: a stripe, then the cache mutex; the cache mutex is never held while waiting for a
// stripe or while loading. Values are handles (shared pixels): handing one out copies no data.
template <class K, class V>
class CacheLRUSized {
public:
    CacheLRUSized(std::size_t max_bytes, std::size_t stripe_count)
        : max_bytes_(max_bytes), stripe_count_(stripe_count == 0 ? 1 : stripe_count) {
        stripes_.reserve(stripe_count_);
        for (std::size_t i = 0; i < stripe_count_; ++i)
            stripes_.push_back(std::make_shared<Mutex>());
    }
    CacheLRUSized(const CacheLRUSized&) = delete;
    CacheLRUSized& operator=(const CacheLRUSized&) = delete;

    // The key's value, cached or loaded and stored. Thread-safe. A failing load stores nothing
    // and reaches the caller with every lock released.
    V get(const K& key) {
        MutexLock stripe(*stripes_[stripeIndex(key, stripe_count_) % stripe_count_]);
        {
            MutexLock lock(mutex_);
            auto found = entries_.find(key);
            if (found != entries_.end()) {
                auto position = found->second.position;
                if (std::next(position) != lru_keys_.end())
                    lru_keys_.splice(lru_keys_.end(), lru_keys_, position);
                return found->second.value;
            }
        }
        V value = load(key);
        MutexLock lock(mutex_);
        insert(key, value);
        return value;
    }

    std::size_t maxBytes() const { return max_bytes_; }
    // The bytes the key's value would take in the cache, without loading it (for planning
    // whether a whole set fits).
    std::size_t sizeOf(const K& key) const { return entrySize(key); }
    std::size_t totalBytes() const {
        MutexLock lock(mutex_);
        return total_bytes_;
    }
    std::size_t entryCount() const {
        MutexLock lock(mutex_);
        return entries_.size();
    }
    bool contains(const K& key) const {
        MutexLock lock(mutex_);
        return entries_.count(key) != 0;
    }

protected:
    // Must not call back into the cache: entrySize runs with the cache mutex held.
    virtual std::size_t entrySize(const K& key) const = 0;
    virtual V load(const K& key) = 0;
    virtual std::size_t stripeIndex(const K& key, std::size_t stripe_count) const = 0;
    // Not virtual: the cache is owned through its most derived type.
    ~CacheLRUSized() = default;

private:
    void insert(const K& key, const V& value) {
        const std::size_t need = entrySize(key);
        while (need + total_bytes_ > max_bytes_) {
            // Too large even for an empty cache: the caller gets the value, nothing is kept.
            if (entries_.empty()) return;
            evictOldest();
        }
        auto position = lru_keys_.insert(lru_keys_.end(), key);
        entries_.emplace(key, Entry{value, need, position});
        total_bytes_ += need;
    }

    // Subtracts the size counted when the entry was stored: an estimate made again now (the
    // photo's header re-read) could differ and let the total drift below the memory held.
    void evictOldest() {
        auto found = entries_.find(lru_keys_.front());
        const std::size_t size = found->second.size;
        total_bytes_ = size > total_bytes_ ? 0 : total_bytes_ - size;
        entries_.erase(found);
        lru_keys_.pop_front();
    }

    struct Entry {
        V value;
        std::size_t size;
        typename std::list<K>::iterator position;
    };

    std::list<K> lru_keys_;
    std::map<K, Entry> entries_;
    std::size_t total_bytes_ = 0;
    std::size_t max_bytes_;
    std::size_t stripe_count_;
    mutable Mutex mutex_;
    std::vector<std::shared_ptr<Mutex>> stripes_;
};

}  // namespace quarvel
