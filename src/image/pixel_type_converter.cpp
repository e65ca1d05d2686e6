#include "image/pixel_type_converter.h"

#include "image/detail/pixel_conversion_loops.h"

#include <cstring>
#include <initializer_list>

namespace quarvel {

namespace {

// The lowest channel index of count that carries none of the given roles, else -1.
int firstChannelWithoutRole(int count, std::initializer_list<int> taken) {
    for (int i = 0; i < count; ++i) {
        bool used = false;
        for (int t : taken) used = used || t == i;
        if (!used) return i;
    }
    return -1;
}

}  // namespace

PixelTypeConverter::PixelTypeConverter(const ChannelLayout& source, const ChannelLayout& target) {
    buildChannelMap(source, target);
}

void PixelTypeConverter::buildChannelMap(const ChannelLayout& source, const ChannelLayout& target) {
    const int sc = source.count;
    const int tc = target.count;
    auto inSource = [sc](int v) { return v >= 0 && v < sc ? v : -1; };
    auto inTarget = [tc](int v) { return v >= 0 && v < tc ? v : -1; };

    const int s_red = inSource(source.roles.red);
    const int s_green = inSource(source.roles.green);
    const int s_blue = inSource(source.roles.blue);
    const int s_alpha = inSource(source.roles.alpha);
    const int s_nir = inSource(source.roles.nir);
    int s_gray = inSource(source.roles.gray);
    const int t_red = inTarget(target.roles.red);
    const int t_green = inTarget(target.roles.green);
    const int t_blue = inTarget(target.roles.blue);
    const int t_alpha = inTarget(target.roles.alpha);
    const int t_nir = inTarget(target.roles.nir);
    int t_gray = inTarget(target.roles.gray);
    // The selections name channels of the source, so they are tested against its count.
    const int pick_gray = inSource(target.sources.gray);
    const int pick_alpha = inSource(target.sources.alpha);

    const bool source_rgb = s_red >= 0 && s_green >= 0 && s_blue >= 0;
    const bool target_rgb = t_red >= 0 && t_green >= 0 && t_blue >= 0;
    if (s_gray < 0 && !source_rgb) {
        s_gray = firstChannelWithoutRole(sc, {s_red, s_green, s_blue, s_alpha, s_nir});
    }
    if (t_gray < 0 && !target_rgb) {
        t_gray = firstChannelWithoutRole(tc, {t_red, t_green, t_blue, t_alpha, t_nir});
    }

    const bool colour_needs_gray =
        (t_red >= 0 && s_red < 0) || (t_green >= 0 && s_green < 0) || (t_blue >= 0 && s_blue < 0);
    std::vector<int> spare;
    for (int i = 0; i < sc; ++i) {
        const bool used =
            (i == s_red && t_red >= 0) || (i == s_green && t_green >= 0) ||
            (i == s_blue && t_blue >= 0) || (i == s_alpha && t_alpha >= 0) ||
            (i == s_nir && t_nir >= 0) || (i == s_gray && t_gray >= 0) ||
            ((i == s_red || i == s_green || i == s_blue) && source_rgb && t_gray >= 0) ||
            (i == s_gray && colour_needs_gray);
        if (!used) spare.push_back(i);
    }

    auto colour = [&](int own) {
        if (pick_gray >= 0) return pick_gray;
        if (own >= 0) return own;
        if (s_gray >= 0) return s_gray;
        return kZero;
    };
    std::vector<int> map;
    map.reserve(tc > 0 ? static_cast<size_t>(tc) : 0);
    size_t next_spare = 0;
    for (int j = 0; j < tc; ++j) {
        int code;
        if (j == t_red) {
            code = colour(s_red);
        } else if (j == t_green) {
            code = colour(s_green);
        } else if (j == t_blue) {
            code = colour(s_blue);
        } else if (j == t_alpha) {
            // An alpha channel without a source is opaque.
            code = pick_alpha >= 0 ? pick_alpha : (s_alpha >= 0 ? s_alpha : kFullScale);
        } else if (j == t_nir) {
            code = s_nir >= 0 ? s_nir : kZero;
        } else if (j == t_gray) {
            code = pick_gray >= 0 ? pick_gray
                                  : (source_rgb ? kLuminance : (s_gray >= 0 ? s_gray : kZero));
        } else {
            code = next_spare < spare.size() ? spare[next_spare++] : kZero;
        }
        map.push_back(code);
    }
    channel_map_.swap(map);
    source_layout_ = source;
    target_layout_ = target;
}

bool PixelTypeConverter::mapIsIdentityFor(int count) const {
    if (static_cast<int>(channel_map_.size()) < count) return false;
    for (int k = 0; k < count; ++k) {
        if (channel_map_[static_cast<size_t>(k)] != k) return false;
    }
    return true;
}

bool PixelTypeConverter::isIdentity() const {
    if (source_layout_.count != target_layout_.count) return false;
    if (source_layout_.count <= 0) return true;
    return mapIsIdentityFor(source_layout_.count);
}

bool PixelTypeConverter::isSwapAndOpaque() const {
    return source_layout_.count == 3 && target_layout_.count == 4 && channel_map_.size() == 4 &&
           channel_map_[0] == 2 && channel_map_[1] == 1 && channel_map_[2] == 0 &&
           channel_map_[3] == kFullScale;
}

void PixelTypeConverter::convert(const void* source,
                                 int source_type,
                                 void* target,
                                 int target_type,
                                 uint64_t pixel_count,
                                 bool rescale) const {
    const int count = target_layout_.count;
    if (source_type == target_type && source_layout_.count == count && mapIsIdentityFor(count)) {
        if (count > 0) {
            std::memcpy(target,
                        source,
                        pixel_count * static_cast<uint64_t>(count) * dataTypeSize(target_type));
        }
        return;
    }
    dispatchDataType(target_type, [&](auto t) {
        using T = decltype(t);
        convertTo<T>(source, source_type, static_cast<T*>(target), pixel_count, rescale);
    });
}

}  // namespace quarvel
