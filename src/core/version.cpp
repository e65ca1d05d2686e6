#include "core/version.h"

#include "core/string_utils.h"
#include "core/text_format.h"
#include "core/variant.h"

namespace quarvel {

bool Version::isValid() const {
    return major != 0 || minor != 0 || patch != 0 || build != 0;
}

bool Version::parse(const std::string& text) {
    int* const fields[] = {&major, &minor, &patch, &build};
    for (int* field : fields) *field = 0;
    const std::vector<std::string> pieces = splitString(text, ".", true);
    for (std::size_t i = 0; i < pieces.size() && i < 4; ++i)
        *fields[i] = Variant(pieces[i]).toInt();
    return true;
}

std::string Version::toString() const {
    return intToString(major) + "." + intToString(minor) + "." + intToString(patch);
}

std::string Version::toStringFull() const {
    return toString() + "." + intToString(build);
}

std::string formatIntPair(int a, int b) {
    return intToString(a) + "." + intToString(b);
}

}  // namespace quarvel
