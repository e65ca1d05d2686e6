#pragma once

#include "core/mutex.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

namespace quarvel {

// Keys in sets and indexes are compared as unsigned 32-bit numbers, so -1 sorts last.
using KeySet = std::set<uint32_t>;

// The elements of a copied list that pass flags, in list order; all of them for 0. Predicates
// are members matchesFlags(unsigned) of the element classes.
template <typename T>
std::vector<T> filterElements(std::vector<T> items, uint32_t flags) {
    if (flags == 0) return items;
    std::vector<T> out;
    out.reserve(items.size());
    for (T& item : items)
        if (item->matchesFlags(flags)) out.push_back(std::move(item));
    return out;
}

// The keyed list in which the document keeps its elements of one kind: list order (the order
// shown and stored), lookup by key, the next free key and the active key. T is a shared pointer
// to a document object, whose key() names it. The list has no lock: its owner's type lock
// guards every use.
//
// Invariants: every item has exactly one index entry, from its key to its position; after an
// insertion the next key is above every key inserted, compared unsigned (a key of 0xFFFFFFFF
// cannot move it, key + 1 wraps to 0).
template <typename T>
struct ElementList {
    std::vector<T> items;
    std::map<uint32_t, uint64_t> index;
    int32_t nextKey = 0;
    int32_t activeKey = -1;

    std::size_t size() const { return items.size(); }
    bool empty() const { return items.empty(); }
    bool contains(int32_t key) const { return index.count(static_cast<uint32_t>(key)) != 0; }

    // Throws std::runtime_error "Duplicate element keys not allowed" with nothing changed.
    void insert(const T& element) {
        const uint32_t key = static_cast<uint32_t>(element->key());
        if (index.count(key)) throw std::runtime_error("Duplicate element keys not allowed");
        // Room first, so that nothing below can fail after the index has changed; grown by
        // doubling, since growing by one would copy the list on every insert.
        if (items.size() == items.capacity())
            items.reserve(std::max<std::size_t>(8, 2 * items.size()));
        index.emplace(key, items.size());
        items.push_back(element);
        const uint32_t after = key + 1u;
        if (after >= static_cast<uint32_t>(nextKey)) nextKey = static_cast<int32_t>(after);
        if (!contains(activeKey)) activeKey = static_cast<int32_t>(key);
    }

    // The element with key; empty when absent.
    T find(int32_t key) const {
        auto it = index.find(static_cast<uint32_t>(key));
        return it == index.end() ? T() : items[it->second];
    }

    T at(uint64_t position) const { return position < items.size() ? items[position] : T(); }

    // The elements with these keys, in key order; absent keys are skipped.
    std::vector<T> byKeys(const KeySet& keys) const {
        std::vector<T> out;
        for (uint32_t key : keys) {
            T element = find(static_cast<int32_t>(key));
            if (element) out.push_back(std::move(element));
        }
        return out;
    }

    KeySet keys() const {
        KeySet out;
        for (const auto& entry : index) out.insert(out.end(), entry.first);
        return out;
    }

    // Keys in list order.
    std::vector<int32_t> keyList() const {
        std::vector<int32_t> out(items.size());
        for (const auto& entry : index) out[entry.second] = static_cast<int32_t>(entry.first);
        return out;
    }

    // Takes the elements with these keys out, keeping the order of the rest; absent keys are
    // ignored. The next key never changes; the active key becomes -1 when it is in the set
    // (with one key: when it is that key).
    void remove(const KeySet& keys) {
        if (keys.empty()) return;
        if (keys.size() == 1) {
            const uint32_t key = *keys.begin();
            auto it = index.find(key);
            if (it != index.end()) {
                const uint64_t position = it->second;
                items.erase(items.begin() + static_cast<std::ptrdiff_t>(position));
                index.erase(it);
                for (auto& entry : index)
                    if (entry.second > position) --entry.second;
            }
            if (static_cast<uint32_t>(activeKey) == key) activeKey = -1;
            return;
        }
        std::vector<char> kept(items.size(), 0);
        for (auto it = index.begin(); it != index.end();) {
            if (keys.count(it->first)) {
                it = index.erase(it);
            } else {
                kept[it->second] = 1;
                ++it;
            }
        }
        std::vector<uint64_t> moved_to(items.size(), 0);
        uint64_t next = 0;
        for (uint64_t i = 0; i < items.size(); ++i) {
            if (!kept[i]) continue;
            if (next != i) items[next] = std::move(items[i]);
            moved_to[i] = next++;
        }
        items.resize(next);
        for (auto& entry : index) entry.second = moved_to[entry.second];
        if (keys.count(static_cast<uint32_t>(activeKey))) activeKey = -1;
    }

    // Rebuilds the list in the order of keys; keys without an element are skipped. Next and
    // active key stay.
    void reorder(const std::vector<int32_t>& order) {
        std::vector<T> new_items;
        std::map<uint32_t, uint64_t> new_index;
        new_items.reserve(items.size());
        for (int32_t key : order) {
            auto it = index.find(static_cast<uint32_t>(key));
            if (it == index.end() || new_index.count(it->first)) continue;
            new_index.emplace(it->first, new_items.size());
            new_items.push_back(items[it->second]);
        }
        items.swap(new_items);
        index.swap(new_index);
    }

    // Elements passing the predicate for flags; all of them for 0.
    std::vector<T> filtered(uint32_t flags) const { return filterElements(items, flags); }
};

// A copy of the list's items taken under its owner's lock, so that filters asking other
// objects run without holding it.
template <typename T>
std::vector<T> lockedItems(Mutex& mutex, const ElementList<T>& list) {
    MutexLock lock(mutex);
    return list.items;
}

template <typename T>
KeySet keysOf(const std::vector<T>& items) {
    KeySet out;
    for (const T& item : items) out.insert(static_cast<uint32_t>(item->key()));
    return out;
}

}  // namespace quarvel
