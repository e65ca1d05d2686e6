#include "project/xml/projection_xml.h"

#include "document/raster/raster_forms.h"

namespace quarvel {

XML::Node* writeProjection(XML::Node* parent, const OrthoProjection& projection) {
    return writeProjectionForm(parent, projection);
}

void readProjection(const XML::Node* element, OrthoProjection& projection) {
    if (element) readProjectionForm(*element, projection);
}

}  // namespace quarvel
