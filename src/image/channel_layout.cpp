#include "image/channel_layout.h"

#include <initializer_list>

namespace quarvel {

int& ChannelRoles::operator[](int k) {
    int* slots[] = {&red, &green, &blue, &alpha, &nir, &gray, &depth};
    return *slots[k];
}

int ChannelRoles::operator[](int k) const {
    const int slots[] = {red, green, blue, alpha, nir, gray, depth};
    return slots[k];
}

void ChannelRoles::resetOutOfRange(int channelCount) {
    for (int k = 0; k < kRoleCount; ++k) {
        int& slot = (*this)[k];
        if (slot < 0 || slot >= channelCount) slot = -1;
    }
}

bool ChannelRoles::operator==(const ChannelRoles& other) const {
    return red == other.red && green == other.green && blue == other.blue && alpha == other.alpha &&
           nir == other.nir && gray == other.gray && depth == other.depth;
}

ChannelLayout::ChannelLayout(int preset) {
    switch (preset) {
        case GrayAlpha:
            count = 2;
            roles.gray = 0;
            roles.alpha = 1;
            break;
        case RGB:
            count = 3;
            roles.red = 0;
            roles.green = 1;
            roles.blue = 2;
            break;
        case RGBA:
            count = 4;
            roles.red = 0;
            roles.green = 1;
            roles.blue = 2;
            roles.alpha = 3;
            break;
        case RGBN:
            count = 4;
            roles.red = 0;
            roles.green = 1;
            roles.blue = 2;
            roles.nir = 3;
            break;
        case BGR:
            count = 3;
            roles.blue = 0;
            roles.green = 1;
            roles.red = 2;
            break;
        case BGRA:
            count = 4;
            roles.blue = 0;
            roles.green = 1;
            roles.red = 2;
            roles.alpha = 3;
            break;
        case Alpha:
            count = 1;
            roles.alpha = 0;
            break;
        default:
            count = 1;
            roles.gray = 0;
            break;
    }
}

void ChannelLayout::reset() {
    *this = ChannelLayout();
}

void ChannelLayout::append(const ChannelLayout& other) {
    const int n = count;
    for (int k = 0; k < ChannelRoles::kRoleCount; ++k) {
        if (other.roles[k] >= 0 && roles[k] < 0) roles[k] = other.roles[k] + n;
    }
    count += other.count;
}

void ChannelLayout::applySourceSelection(const ChannelRoles& requested_sources) {
    if (isValidIndex(requested_sources.gray)) {
        roles.red = -1;
        roles.green = -1;
        roles.blue = -1;
        roles.gray = requested_sources.gray;
    }
    if (isValidIndex(requested_sources.alpha)) roles.alpha = requested_sources.alpha;
}

void ChannelLayout::addAlpha() {
    if (isValidIndex(roles.alpha)) return;
    roles.alpha = count;
    count += 1;
}

void ChannelLayout::removeAlpha() {
    if (!isValidIndex(roles.alpha)) return;
    const int a = roles.alpha;
    for (int* slot :
         {&roles.red, &roles.green, &roles.blue, &roles.nir, &roles.gray, &roles.depth}) {
        if (*slot > a) *slot -= 1;
    }
    count -= 1;
    roles.alpha = -1;
}

bool ChannelLayout::operator==(const ChannelLayout& other) const {
    return count == other.count && roles == other.roles && sources == other.sources;
}

}  // namespace quarvel
