#pragma once

namespace quarvel {

// The channel index of each role of an image, -1 where the image has no channel of that role.
// The order of the seven roles is fixed: it is the slot order of ChannelLayout.
struct ChannelRoles {
    int red = -1;
    int green = -1;
    int blue = -1;
    int alpha = -1;
    int nir = -1;
    int gray = -1;
    int depth = -1;

    static constexpr int kRoleCount = 7;

    // Role k in slot order (0 red ... 6 depth).
    int& operator[](int k);
    int operator[](int k) const;

    // Sets every index that is negative or not below channelCount to -1.
    void resetOutOfRange(int channelCount);

    bool operator==(const ChannelRoles& other) const;
    bool operator!=(const ChannelRoles& other) const { return !(*this == other); }
};

// Which channel carries which meaning: a channel count, the seven role slots and seven source
// slots. The source slots name channels of a source image and matter only in a layout that is
// asked for (alphaSource and graySource choose the bands read as alpha and as gray).
// A plain value: nothing allocates, nothing fails.
class ChannelLayout {
public:
    enum Preset {
        Gray = 0,
        GrayAlpha = 1,
        RGB = 2,
        RGBA = 3,
        RGBN = 4,
        BGR = 5,
        BGRA = 6,
        Alpha = 7
    };

    ChannelLayout() = default;
    // Every value outside 1 to 7 gives Gray.
    explicit ChannelLayout(int preset);

    int count = 0;
    ChannelRoles roles;
    ChannelRoles sources;

    void reset();
    // Appends the other layout's channels after this one's; roles this layout lacks are taken
    // from the other, shifted by this layout's former count.
    void append(const ChannelLayout& other);
    // Applies a requested layout's gray and alpha selections (its source slots) to this layout,
    // which describes the source image.
    void applySourceSelection(const ChannelRoles& requested_sources);
    // Adds an alpha channel at the end unless a valid one exists.
    void addAlpha();
    // Removes a valid alpha channel; the roles behind it move down by one.
    void removeAlpha();

    bool isValidIndex(int index) const { return index >= 0 && index < count; }

    bool operator==(const ChannelLayout& other) const;
    bool operator!=(const ChannelLayout& other) const { return !(*this == other); }
};

}  // namespace quarvel
