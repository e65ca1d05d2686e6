#pragma once

#include "core/mutex.h"

#include <map>
#include <string>
#include <vector>

namespace quarvel {

// The string-keyed property store of document objects and photos. Keys are a group name, "/"
// and a name ("Exif/Make"); values are texts. Several objects may share one store (an element
// created as a copy of another shares the original's metadata), so the store locks its own map
// and hands out copies.
class MetaData {
public:
    MetaData() = default;
    MetaData(const MetaData& other);
    MetaData& operator=(const MetaData& other);

    bool contains(const std::string& key) const;
    // The value of key; empty when absent.
    std::string value(const std::string& key) const;
    void setValue(const std::string& key, const std::string& value);
    void remove(const std::string& key);
    std::vector<std::string> keys() const;
    std::map<std::string, std::string> values() const;

private:
    mutable Mutex lock_;
    std::map<std::string, std::string> values_;
};

}  // namespace quarvel
