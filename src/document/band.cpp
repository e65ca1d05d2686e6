#include "document/band.h"

#include "core/xml_document.h"
#include "image/channel_layout.h"

namespace quarvel {

void writeBands(const std::vector<Band>& bands, XML::Node& node) {
    for (const Band& band : bands) {
        XML::Node* child = node.addChild("band");
        if (!band.label.empty()) child->setProperty("label", band.label);
    }
}

void readBands(std::vector<Band>& bands, const XML::Node& node) {
    std::vector<Band> read;
    for (XML::Node* child : node.allChildren()) {
        if (child->name != "band") continue;
        read.push_back(Band{child->property("label", "")});
    }
    bands.swap(read);
}

void fillBandsForLayout(std::vector<Band>& bands, const ChannelLayout& layout) {
    std::vector<Band> filled;
    for (int i = 0; i < layout.count; ++i) {
        if (i == layout.roles.alpha) continue;
        Band band;
        if (i == layout.roles.red) band.label = "Red";
        if (i == layout.roles.green) band.label = "Green";
        if (i == layout.roles.blue) band.label = "Blue";
        if (i == layout.roles.nir) band.label = "NIR";
        filled.push_back(std::move(band));
    }
    bands.swap(filled);
}

std::vector<Band> bandsForLayout(const ChannelLayout& layout) {
    std::vector<Band> bands;
    fillBandsForLayout(bands, layout);
    return bands;
}

void appendBands(std::vector<Band>& bands, const std::vector<Band>& more) {
    bands.insert(bands.end(), more.begin(), more.end());
}

}  // namespace quarvel
