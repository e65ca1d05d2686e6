#include "project/xml/animation_xml.h"

#include "core/variant.h"
#include "core/xml_document.h"
#include "core/xml_value_forms.h"

#include <cmath>

namespace quarvel {

namespace {

// Playback divides by the speed and projects with the field of view: a value that is no finite
// number keeps the one before it.
double finiteOr(double value, double fallback) {
    return std::isfinite(value) ? value : fallback;
}

}  // namespace

XML::Node* writeAnimation(XML::Node* parent, const std::shared_ptr<ViewAnimation>& animation) {
    if (!parent || !animation || !animation->hasPoints()) return nullptr;
    XML::Node* element = parent->addChild("animation");
    element->addChild("label", Variant(animation->label));
    // Negated comparisons so that a NaN setting is written rather than silently dropped.
    if (!(animation->speed == 1.0)) element->addChild("speed", Variant(animation->speed));
    if (!(animation->field_of_view == 0.0))
        element->addChild("field_of_view", Variant(animation->field_of_view));
    if (animation->loop) element->addChild("loop", Variant("1"));
    writeTrackPoints(element, animation->points);
    return element;
}

std::shared_ptr<ViewAnimation> readAnimation(const XML::Node* element) {
    if (!element) return nullptr;
    auto animation = std::make_shared<ViewAnimation>();
    for (size_t i = 0; i < element->childCount(); ++i) {
        const XML::Node* child = element->child(i);
        if (child->name == "label") {
            animation->label = child->value;
        } else if (child->name == "speed") {
            animation->speed = finiteOr(Variant(child->value).toDouble(), animation->speed);
        } else if (child->name == "field_of_view") {
            animation->field_of_view =
                finiteOr(Variant(child->value).toDouble(), animation->field_of_view);
        } else if (child->name == "loop") {
            animation->loop = Variant(child->value).toBool();
        } else if (child->name == "track") {
            animation->points = readTrackPoints(child);
        }
    }
    return animation;
}

XML::Node* writeTrackPoints(XML::Node* parent,
                            const std::vector<ViewAnimation::TrackPoint>& points) {
    if (!parent || points.empty()) return nullptr;
    XML::Node* track = parent->addChild("track");
    for (const ViewAnimation::TrackPoint& point : points) {
        XML::Node* element = track->addChild("point");
        element->setProperty("time", Variant(point.time));
        element->setProperty("pos", formatVector3(point.position));
        element->setProperty("rot", formatVector4(point.rotation));
    }
    return track;
}

std::vector<ViewAnimation::TrackPoint> readTrackPoints(const XML::Node* element) {
    std::vector<ViewAnimation::TrackPoint> points;
    if (!element) return points;
    for (const XML::Node* child : element->children("point")) {
        ViewAnimation::TrackPoint point;
        point.time = Variant(child->property("time", "")).toDouble();
        // Playback interpolates between neighbouring times; a point at no time has no place.
        if (!std::isfinite(point.time)) continue;
        vector3<double> position;
        if (parseVector3(child->property("pos", ""), position)) point.position = position;
        vector4<double> rotation;
        if (parseVector4(child->property("rot", ""), rotation)) point.rotation = rotation;
        points.push_back(point);
    }
    return points;
}

}  // namespace quarvel
