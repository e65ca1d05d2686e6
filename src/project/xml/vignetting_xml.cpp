#include "project/xml/vignetting_xml.h"

#include "core/variant.h"
#include "core/xml_document.h"

#include <cmath>

namespace quarvel {

namespace {

// Exponent pairs (i, j) of the ten coefficients in storage order.
constexpr int kExponents[10][2] = {
    {0, 0}, {1, 0}, {0, 1}, {2, 0}, {0, 2}, {1, 1}, {3, 0}, {0, 3}, {2, 1}, {1, 2}};

float* coefficient(Vignetting::ChannelTransform& t, int position) {
    float* c[10] = {
        &t.c0, &t.cx, &t.cy, &t.cxx, &t.cyy, &t.cxy, &t.cxxx, &t.cyyy, &t.cxxy, &t.cxyy};
    return c[position];
}

int positionOf(int i, int j) {
    for (int p = 0; p < 10; ++p) {
        if (kExponents[p][0] == i && kExponents[p][1] == j) return p;
    }
    return -1;
}

}  // namespace

std::vector<Vignetting::ChannelTransform> readVignetting(const XML::Node* element) {
    std::vector<Vignetting::ChannelTransform> bands;
    if (!element) return bands;
    std::vector<XML::Node*> band_elements = element->children("band");
    if (band_elements.empty()) band_elements.push_back(const_cast<XML::Node*>(element));
    bands.resize(band_elements.size());
    for (size_t b = 0; b < band_elements.size(); ++b) {
        const XML::Node* band = band_elements[b];
        for (size_t k = 0; k < band->childCount(); ++k) {
            const XML::Node* coeff = band->child(k);
            if (coeff->name != "coeff") continue;
            const int position = positionOf(coeff->property("i", Variant()).toInt(),
                                            coeff->property("j", Variant()).toInt());
            if (position < 0) continue;
            *coefficient(bands[b], position) = static_cast<float>(Variant(coeff->value).toDouble());
        }
    }
    return bands;
}

void writeVignettingCoefficient(XML::Node* band, int i, int j, double value) {
    if (value == 0) return;
    XML::Node* coeff = band->addChild("coeff", Variant(value));
    coeff->setProperty("i", Variant(i));
    coeff->setProperty("j", Variant(j));
}

XML::Node* writeVignetting(XML::Node* parent,
                           const std::vector<Vignetting::ChannelTransform>& bands) {
    if (!parent || bands.empty()) return nullptr;
    XML::Node* element = parent->addChild("vignetting");
    for (const Vignetting::ChannelTransform& transform : bands) {
        XML::Node* band = bands.size() > 1 ? element->addChild("band") : element;
        Vignetting::ChannelTransform copy = transform;
        for (int p = 0; p < 10; ++p) {
            writeVignettingCoefficient(
                band, kExponents[p][0], kExponents[p][1], *coefficient(copy, p));
        }
    }
    return element;
}

}  // namespace quarvel
