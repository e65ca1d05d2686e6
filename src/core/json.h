#pragma once

#include <map>
#include <string>
#include <vector>

namespace quarvel {

// The scalar fields of a web service's JSON reply, addressed by the chain of member names above
// them joined with '/' ("data/auth_key"). The reader is tolerant and shallow: it keeps only
// object members holding scalars, as their literal text with quotes removed and escapes
// resolved; scalars inside arrays are not kept. A plain value for one thread at a time.
class JSON {
public:
    // Adds the text's scalar members; false (map unchanged) when the text does not begin with
    // '{'. Never throws: what it cannot read it passes over.
    bool parse(const std::string& text);
    // Reads an array of flat objects; an empty list for any text it does not accept.
    static std::vector<JSON> parseArray(const std::string& text);

    // The stored text; empty when the path is absent.
    std::string value(const std::string& path) const;
    bool contains(const std::string& path) const;
    // Every stored path beginning with prefix, in ascending byte order.
    std::vector<std::string> keysWithPrefix(const std::string& prefix) const;
    // Stores text under the names joined with '/', replacing an earlier value.
    void setValue(const std::vector<std::string>& names, const std::string& text);
    const std::map<std::string, std::string>& values() const { return values_; }

    // The reader's first stage: structural characters as one-character tokens, everything else
    // (strings with their quotes, literals) as tokens between them.
    static std::vector<std::string> tokenize(const std::string& text);
    // The token without one pair of surrounding double quotes.
    static std::string unquote(const std::string& token);

private:
    std::map<std::string, std::string> values_;
};

}  // namespace quarvel
