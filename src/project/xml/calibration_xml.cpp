#include "project/xml/calibration_xml.h"

#include "core/string_utils.h"
#include "core/variant.h"
#include "core/xml_document.h"
#include "core/xml_value_forms.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>

namespace quarvel {

namespace {

constexpr const char* kParameterNames[] = {
    "f", "cx", "cy", "b1", "b2", "k1", "k2", "k3", "k4", "p1", "p2", "p3", "p4", "s1", "s2"};
constexpr int kNamedParameters = 15;

bool atLeast(const Version& v, int major, int minor, int patch) {
    if (v.major != major) return v.major > major;
    if (v.minor != minor) return v.minor > minor;
    if (v.patch != patch) return v.patch > patch;
    return v.build >= 0;
}

double number(const XML::Node* node) {
    return Variant(node->value).toDouble();
}

uint64_t sizeValue(const Variant& text) {
    const long long value = text.toLongLong();
    return value > 0 ? static_cast<uint64_t>(value) : 0;
}

void addNumber(XML::Node* parent, const char* name, double value) {
    parent->addChild(name, Variant(value));
}

// Zero terms are left out; NaN is not zero and is written.
void addIfSet(XML::Node* parent, const char* name, double value) {
    if (value != 0 || std::isnan(value)) addNumber(parent, name, value);
}

}  // namespace

Calibration readCalibration(const XML::Node* element) {
    if (!element) return Calibration(kCameraFrame, 0, 0);
    std::string type_name = element->property("type", "");
    if (const XML::Node* type_child = element->findChild("type")) type_name = type_child->value;
    const int type = cameraTypeFromName(type_name);
    uint64_t width = 0;
    uint64_t height = 0;
    if (const XML::Node* w = element->findChild("width")) width = sizeValue(Variant(w->value));
    if (const XML::Node* h = element->findChild("height")) height = sizeValue(Variant(h->value));
    if (const XML::Node* resolution = element->findChild("resolution")) {
        width = sizeValue(resolution->property("width", Variant()));
        height = sizeValue(resolution->property("height", Variant()));
    }
    Calibration c(type, width, height);
    BrownCorrection& d = c.brown;
    const bool older = element->hasChild("fx") || element->hasChild("fy");
    for (size_t i = 0; i < element->childCount(); ++i) {
        const XML::Node* child = element->child(i);
        const std::string& name = child->name;
        double* target = nullptr;
        if (name == "cx")
            target = &c.cx;
        else if (name == "cy")
            target = &c.cy;
        else if (name == "k1")
            target = &d.k1;
        else if (name == "k2")
            target = &d.k2;
        else if (name == "k3")
            target = &d.k3;
        else if (name == "k4")
            target = &d.k4;
        else if (name == "p3")
            target = &d.p3;
        else if (name == "p4")
            target = &d.p4;
        else if (name == "s1")
            target = &d.s1;
        else if (name == "s2")
            target = &d.s2;
        else if (older) {
            if (name == "fx")
                target = &c.b1;
            else if (name == "fy")
                target = &c.f;
            else if (name == "skew")
                target = &c.b2;
            else if (name == "p1")
                target = &d.p2;
            else if (name == "p2")
                target = &d.p1;
        } else {
            if (name == "f")
                target = &c.f;
            else if (name == "b1")
                target = &c.b1;
            else if (name == "b2")
                target = &c.b2;
            else if (name == "p1")
                target = &d.p1;
            else if (name == "p2")
                target = &d.p2;
        }
        if (target) *target = number(child);
    }
    if (older) {
        c.b1 -= c.f;
        c.cx -= static_cast<double>(width) / 2;
        c.cy -= static_cast<double>(height) / 2;
    }
    return c;
}

XML::Node* writeCalibration(XML::Node* parent, const Calibration& c, const Version& version) {
    if (!parent) return nullptr;
    XML::Node* element = parent->addChild("calibration");
    const bool v100 = atLeast(version, 1, 0, 0);
    const std::string type_name = cameraTypeName(c.type);
    if (v100 && !type_name.empty()) element->setProperty("type", type_name);
    if (c.width != 0 || c.height != 0) {
        const bool v090 = version == Version{0, 9, 0, 0};
        if (v090) {
            element->addChild("width", Variant(static_cast<unsigned long long>(c.width)));
            element->addChild("height", Variant(static_cast<unsigned long long>(c.height)));
        } else if (v100) {
            XML::Node* resolution = element->addChild("resolution");
            resolution->setProperty("width", Variant(static_cast<unsigned long long>(c.width)));
            resolution->setProperty("height", Variant(static_cast<unsigned long long>(c.height)));
        }
    }
    const BrownCorrection& d = c.brown;
    const bool current = atLeast(version, 1, 4, 0);
    if (current) {
        addNumber(element, "f", c.f);
        addIfSet(element, "cx", c.cx);
        addIfSet(element, "cy", c.cy);
        addIfSet(element, "b1", c.b1);
        addIfSet(element, "b2", c.b2);
    } else {
        addNumber(element, "fx", c.f + c.b1);
        addNumber(element, "fy", c.f);
        addNumber(element, "cx", static_cast<double>(c.width) / 2 + c.cx);
        addNumber(element, "cy", static_cast<double>(c.height) / 2 + c.cy);
        addIfSet(element, "skew", c.b2);
    }
    addIfSet(element, "k1", d.k1);
    addIfSet(element, "k2", d.k2);
    addIfSet(element, "k3", d.k3);
    addIfSet(element, "k4", d.k4);
    addIfSet(element, "p1", current ? d.p1 : d.p2);
    addIfSet(element, "p2", current ? d.p2 : d.p1);
    addIfSet(element, "p3", d.p3);
    addIfSet(element, "p4", d.p4);
    addIfSet(element, "s1", d.s1);
    addIfSet(element, "s2", d.s2);
    return element;
}

Calibration::Covariance readCovariance(const XML::Node* element) {
    Calibration::Covariance covariance;
    if (!element) return covariance;
    const XML::Node* params = element->findChild("params");
    const XML::Node* coeffs = element->findChild("coeffs");
    if (!params || !coeffs) return covariance;
    std::vector<int> codes;
    std::istringstream names(params->value);
    for (std::string name; names >> name;) {
        const auto* found = std::find(kParameterNames, kParameterNames + kNamedParameters, name);
        const int code = static_cast<int>(found - kParameterNames);
        // A name twice would describe no covariance matrix, and repeated names would let the
        // file size the matrix at will.
        if (code == kNamedParameters || std::count(codes.begin(), codes.end(), code) > 0) {
            return Calibration::Covariance();
        }
        codes.push_back(code);
    }
    std::vector<double> values;
    parseDoubleList(coeffs->value, values);
    const size_t n = codes.size();
    if (values.size() != n * n) {
        std::cerr << "Warning: wrong covariance matrix size" << std::endl;
        values.resize(n * n, 0.0);
    }
    covariance.params = std::move(codes);
    covariance.coeffs = std::move(values);
    return covariance;
}

XML::Node* writeCovariance(XML::Node* parent, const Calibration::Covariance& covariance) {
    if (!parent || covariance.params.empty()) return nullptr;
    XML::Node* element = parent->addChild("covariance");
    std::string names;
    for (size_t i = 0; i < covariance.params.size(); ++i) {
        if (i > 0) names += ' ';
        const int code = covariance.params[i];
        if (code >= 0 && code < kNamedParameters) names += kParameterNames[code];
    }
    element->addChild("params", names);
    element->addChild("coeffs", formatDoubleList(covariance.coeffs));
    return element;
}

}  // namespace quarvel
