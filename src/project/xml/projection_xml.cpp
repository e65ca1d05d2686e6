#include "project/xml/projection_xml.h"

#include "core/variant.h"
#include "core/xml_document.h"
#include "core/xml_value_forms.h"

#include <cmath>
#include <sstream>
#include <string>

namespace quarvel {

namespace {

// NaN counts as different, so a damaged matrix is written rather than silently dropped.
bool isIdentity(const matrix4x4<double>& m) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (!(m(r, c) == (r == c ? 1.0 : 0.0))) return false;
    return true;
}

}  // namespace

XML::Node* writeProjection(XML::Node* parent, const OrthoProjection& projection) {
    if (!parent) return nullptr;
    XML::Node* element = parent->addChild("projection");
    if (projection.crs.isValid()) element->addChild("crs", Variant(projection.crs.wkt(false)));
    if (!isIdentity(projection.matrix))
        element->addChild("transform", Variant(formatMatrix4x4(projection.matrix)));
    if (projection.type == OrthoProjection::Cylindrical) {
        element->addChild("surface", Variant("cylinder"));
        element->addChild("radius", Variant(projection.radius));
    }
    return element;
}

void readProjection(const XML::Node* element, OrthoProjection& projection) {
    if (!element) return;
    if (const XML::Node* crs = element->findChild("crs")) {
        CoordinateSystem system;
        if (system.init(crs->value)) projection.crs = system;
    }
    if (const XML::Node* transform = element->findChild("transform")) {
        // Entries the text lacks stay 0, and a piece that is no number reads as 0; every
        // product coordinate passes through this matrix, so one holding NaN or an infinity is
        // refused whole.
        std::istringstream pieces(transform->value);
        matrix4x4<double> m;  // zeroed
        bool finite = true;
        std::string piece;
        for (int i = 0; i < 16 && pieces >> piece; ++i) {
            const double value = Variant(piece).toDouble();
            m(i / 4, i % 4) = value;
            finite = finite && std::isfinite(value);
        }
        if (finite) projection.matrix = m;
    }
    if (const XML::Node* surface = element->findChild("surface")) {
        if (surface->value == "cylinder") projection.type = OrthoProjection::Cylindrical;
    }
    if (const XML::Node* radius = element->findChild("radius")) {
        const double value = Variant(radius->value).toDouble();
        if (std::isfinite(value)) projection.radius = value;
    }
}

}  // namespace quarvel
