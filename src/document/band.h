#pragma once

#include <string>
#include <vector>

namespace quarvel {

class ChannelLayout;

namespace XML {
class Node;
}

// The label of one data channel of a sensor, cloud, mesh or tie-point cloud.
struct Band {
    std::string label;

    bool operator==(const Band& other) const { return label == other.label; }
    bool operator!=(const Band& other) const { return !(*this == other); }
};

// Appends one "band" child per band, with a "label" attribute unless the label is empty.
void writeBands(const std::vector<Band>& bands, XML::Node& node);
// Replaces bands by the "band" children of node, in order; other children are skipped.
void readBands(std::vector<Band>& bands, const XML::Node& node);
// One band per channel except the alpha channel: "Red", "Green", "Blue", "NIR" by the layout's
// colour roles (a later role wins where one channel has several), empty otherwise.
void fillBandsForLayout(std::vector<Band>& bands, const ChannelLayout& layout);
std::vector<Band> bandsForLayout(const ChannelLayout& layout);
void appendBands(std::vector<Band>& bands, const std::vector<Band>& more);

}  // namespace quarvel
