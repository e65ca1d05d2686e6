#pragma once

#include <string>

namespace quarvel {

// A version number as project documents, archives and the network client carry it.
struct Version {
    int major = 0;
    int minor = 0;
    int patch = 0;
    int build = 0;

    // True when any number is not 0.
    bool isValid() const;
    // Reads up to four "."-separated numbers; missing ones stay 0, a piece without a number reads
    // 0, further pieces are ignored. Always returns true.
    bool parse(const std::string& text);
    // "major.minor.patch".
    std::string toString() const;
    // "major.minor.patch.build".
    std::string toStringFull() const;

    bool operator==(const Version& o) const {
        return major == o.major && minor == o.minor && patch == o.patch && build == o.build;
    }
};

// "a.b".
std::string formatIntPair(int a, int b);

}  // namespace quarvel
