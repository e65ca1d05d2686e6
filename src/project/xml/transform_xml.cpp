#include "project/xml/transform_xml.h"

#include "core/variant.h"
#include "core/xml_document.h"
#include "core/xml_value_forms.h"

#include <cmath>

namespace quarvel {

namespace {

const char* flag(bool value) {
    return value ? "1" : "0";
}

bool lockedFlag(const XML::Node* child, bool fallback) {
    if (!child->hasProperty("locked")) return fallback;
    return Variant(child->property("locked", "")).toBool();
}

// Splits a matrix read from a document into the transform's parts, all locked. A matrix whose
// homogeneous corner is 0 or not finite has no such split and leaves the transform empty.
bool setFromMatrix(ChunkTransform& transform, const matrix4x4<double>& m) {
    if (m(3, 3) == 0 || !std::isfinite(m(3, 3))) return false;
    transform.setMatrix(m);
    transform.setLocked(true);
    return true;
}

}  // namespace

void clearTransform(ChunkTransform& transform) {
    transform.clear();
}

XML::Node* writeTransform(XML::Node* parent, const ChunkTransform& transform) {
    if (!parent) return nullptr;
    XML::Node* element = parent->addChild("transform");
    if (transform.has_rotation) {
        XML::Node* child = element->addChild("rotation", formatMatrix3x3(transform.rotation_value));
        child->setProperty("locked", flag(transform.rotation_locked));
    }
    if (transform.has_translation) {
        XML::Node* child =
            element->addChild("translation", formatVector3(transform.translation_value));
        child->setProperty("locked", flag(transform.translation_locked));
    }
    if (transform.has_scale) {
        XML::Node* child =
            element->addChild("scale", formatDoubleScientific(transform.scale_value));
        child->setProperty("locked", flag(transform.scale_locked));
    }
    return element;
}

ChunkTransform readTransform(const XML::Node* element) {
    ChunkTransform result;
    if (!element) return result;
    const XML::Node* matrix = element->findChild("matrix");
    const XML::Node* rotation = element->findChild("rotation");
    const XML::Node* translation = element->findChild("translation");
    const XML::Node* scale = element->findChild("scale");
    if (matrix) {
        matrix4x4<double> m;
        if (!parseMatrix4x4(matrix->value, m) || !setFromMatrix(result, m)) {
            return ChunkTransform();
        }
    }
    if (!matrix && !rotation && !translation && !scale) {
        matrix4x4<double> m;
        if (!element->value.empty() && parseMatrix4x4(element->value, m)) setFromMatrix(result, m);
        return result;
    }
    const bool all_parts = rotation && translation && scale;
    const bool default_locked = all_parts || matrix != nullptr;
    if (rotation) {
        matrix3x3<double> r;
        if (!parseMatrix3x3(rotation->value, r)) return ChunkTransform();
        result.setRotation(r);
        result.rotation_locked = lockedFlag(rotation, default_locked);
    }
    if (translation) {
        vector3<double> t;
        if (!parseVector3(translation->value, t)) return ChunkTransform();
        result.setTranslation(t);
        result.translation_locked = lockedFlag(translation, default_locked);
    }
    if (scale) {
        double s = 0;
        if (!parseDoubleChecked(scale->value, s)) return ChunkTransform();
        result.setScale(s);
        result.scale_locked = lockedFlag(scale, true);
    }
    return result;
}

XML::Node* writeMatrixTransform(XML::Node* parent, const matrix4x4<double>& matrix) {
    return parent->addChild("transform", formatMatrix4x4(matrix));
}

matrix4x4<double> readMatrixTransform(const XML::Node* element) {
    matrix4x4<double> m;
    if (!parseMatrix4x4(element->value, m)) return matrix4x4<double>();
    return m;
}

XML::Node* writeRegion(XML::Node* parent, const oriented_bbox3<double>& region) {
    if (!parent) return nullptr;
    XML::Node* element = parent->addChild("region");
    element->addChild("center", formatVector3(region.center));
    element->addChild("size", formatVector3(region.size));
    // The file holds the box axes as unit rows.
    matrix3x3<double> axes;
    for (int j = 0; j < 3; ++j) {
        double length = 0;
        for (int i = 0; i < 3; ++i) length += region.rotation(i, j) * region.rotation(i, j);
        length = std::sqrt(length);
        for (int i = 0; i < 3; ++i) {
            axes(j, i) = length > 0 ? region.rotation(i, j) / length : 0.0;
        }
    }
    element->addChild("R", formatMatrix3x3(axes));
    return element;
}

oriented_bbox3<double> readRegion(const XML::Node* element) {
    oriented_bbox3<double> region;
    if (!element) return region;
    matrix3x3<double> axes = matrix3x3<double>::identityMatrix();
    for (size_t i = 0; i < element->childCount(); ++i) {
        const XML::Node* child = element->child(i);
        if (child->name == "center") {
            vector3<double> v;
            if (parseVector3(child->value, v)) region.center = v;
        } else if (child->name == "size") {
            vector3<double> v;
            if (parseVector3(child->value, v)) region.size = v;
        } else if (child->name == "R") {
            matrix3x3<double> m;
            if (parseMatrix3x3(child->value, m)) axes = m;
        }
    }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) region.rotation(i, j) = axes(j, i);
    return region;
}

}  // namespace quarvel
