#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <utility>

namespace quarvel {

// Values by key, each with a size, evicted from the least recently used end while the sizes
// add up to more than the capacity. No lock: the owner guards every call.
template <typename Key, typename Value>
class CacheLRU {
public:
    struct Record {
        Value value;
        uint64_t size = 0;
        typename std::list<Key>::iterator position;
    };

    explicit CacheLRU(uint64_t capacity = 0) : capacity_(capacity) {}

    // The value, after moving the key to the most recent end; an empty value when absent.
    Value get(const Key& key) {
        auto found = records_.find(key);
        if (found == records_.end()) return Value();
        order_.splice(order_.end(), order_, found->second.position);
        return found->second.value;
    }
    // The record itself, recency untouched; null when absent.
    Record* find(const Key& key) {
        auto found = records_.find(key);
        return found == records_.end() ? nullptr : &found->second;
    }
    const Record* find(const Key& key) const {
        auto found = records_.find(key);
        return found == records_.end() ? nullptr : &found->second;
    }
    bool contains(const Key& key) const { return records_.count(key) != 0; }

    void put(const Key& key, Value value, uint64_t size) {
        auto found = records_.find(key);
        if (found == records_.end()) {
            Record record;
            record.value = std::move(value);
            record.size = size;
            record.position = order_.insert(order_.end(), key);
            records_.emplace(key, std::move(record));
        } else {
            total_ -= found->second.size;
            found->second.value = std::move(value);
            found->second.size = size;
            order_.splice(order_.end(), order_, found->second.position);
        }
        total_ += size;
        trim();
    }

    void trim() {
        while (total_ > capacity_ && !order_.empty()) {
            auto found = records_.find(order_.front());
            total_ -= found->second.size;
            records_.erase(found);
            order_.pop_front();
        }
    }

    void clear() {
        records_.clear();
        order_.clear();
        total_ = 0;
    }

    uint64_t capacity() const { return capacity_; }
    void setCapacity(uint64_t capacity) { capacity_ = capacity; }
    uint64_t total() const { return total_; }
    size_t size() const { return records_.size(); }

private:
    std::map<Key, Record> records_;
    std::list<Key> order_;
    uint64_t capacity_ = 0;
    uint64_t total_ = 0;
};

}  // namespace quarvel
