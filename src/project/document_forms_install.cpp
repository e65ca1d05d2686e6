#include "project/document_forms_install.h"

#include "camera/calibration.h"
#include "core/version.h"
#include "document/document_forms.h"
#include "document/meta_data.h"
#include "project/xml/calibration_xml.h"
#include "project/xml/meta_data_xml.h"
#include "project/xml/version_check.h"

namespace quarvel {

void installDocumentForms() {
    DocumentForms forms;
    forms.checkVersion = [](const std::string& version) { checkProjectVersion(version); };
    forms.readCalibration = [](const XML::Node* element) { return readCalibration(element); };
    forms.writeCalibration =
        [](XML::Node* parent, const Calibration& calibration, const Version& version) {
            writeCalibration(parent, calibration, version);
        };
    forms.readMeta = [](const XML::Node* element) { return readMeta(element); };
    forms.writeMeta = [](XML::Node* parent, const MetaData& meta) { writeMeta(parent, meta); };
    setDocumentForms(std::move(forms));
}

}  // namespace quarvel
