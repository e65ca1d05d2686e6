#include "project/xml/chunk_settings_xml.h"

#include "core/variant.h"
#include "core/xml_document.h"
#include "core/xml_value_forms.h"
#include "document/chunk.h"
#include "project/xml/color_transform_xml.h"
#include "project/xml/meta_data_xml.h"
#include "project/xml/reference_settings_xml.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

namespace quarvel {

namespace {

// Documents before 1.4.0 called the primary channel the master channel.
bool beforePrimaryChannelName(const Version& v) {
    if (v.major != 1) return v.major < 1;
    if (v.minor != 4) return v.minor < 4;
    if (v.patch != 0) return v.patch < 0;
    return v.build < 0;
}

}  // namespace

XML::Node* writeChunkSettings(XML::Node* parent, const Chunk& chunk, const Version& version) {
    if (!parent) return nullptr;
    XML::Node* settings = parent->addChild("settings");
    const int channel = chunk.primaryChannel();
    if (channel >= 0) {
        XML::Node* property = settings->addChild("property");
        property->setProperty(
            "name", beforePrimaryChannelName(version) ? "master_channel" : "primary_channel");
        property->setProperty("value", Variant(channel));
    }
    const double brightness = chunk.imageBrightness();
    if (!(brightness == 1.0)) writeNumberProperty(settings, "image_brightness", brightness);
    writeReferenceSettings(settings, chunk);
    if (const std::shared_ptr<CirCalibration> cir = chunk.cirCalibration())
        writeCirCalibration(settings, *cir);
    if (const std::shared_ptr<ColorTransform> color = chunk.colorTransform())
        writeColorTransform(settings, *color);
    return settings;
}

void readChunkSettings(const XML::Node* element, Chunk& chunk) {
    if (!element) return;
    std::map<std::string, Variant> properties;
    readPropertyMap(element, properties);
    // The channel indexes a photo's bands: anything negative means "none", never a position.
    auto found = properties.find("master_channel");
    if (found != properties.end()) chunk.setPrimaryChannel(std::max(found->second.toInt(), -1));
    found = properties.find("primary_channel");
    if (found != properties.end()) chunk.setPrimaryChannel(std::max(found->second.toInt(), -1));
    // Pixels are multiplied by the brightness; a factor that is no finite number is ignored.
    found = properties.find("image_brightness");
    if (found != properties.end() && std::isfinite(found->second.toDouble()))
        chunk.setImageBrightness(found->second.toDouble());
    readReferenceSettings(properties, chunk);
    if (const XML::Node* cir = element->findChild("cir_calibration"))
        chunk.setCirCalibration(readCirCalibration(cir));
    if (const XML::Node* color = element->findChild("color_transform"))
        chunk.setColorTransform(readColorTransform(color));
}

XML::Node* writeCirCalibration(XML::Node* parent, const CirCalibration& calibration) {
    if (!parent) return nullptr;
    XML::Node* element = parent->addChild("cir_calibration");
    element->setProperty("enabled", calibration.enabled ? "1" : "0");
    element->addChild("coeffs", Variant(formatMatrix3x3(calibration.coefficients)));
    return element;
}

std::shared_ptr<CirCalibration> readCirCalibration(const XML::Node* element) {
    auto calibration = std::make_shared<CirCalibration>();
    if (!element) return calibration;
    if (element->hasProperty("enabled"))
        calibration->enabled = Variant(element->property("enabled", "")).toBool();
    if (const XML::Node* coeffs = element->findChild("coeffs")) {
        matrix3x3<double> m;
        if (parseMatrix3x3(coeffs->value, m)) calibration->coefficients = m;
    }
    return calibration;
}

}  // namespace quarvel
