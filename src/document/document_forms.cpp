#include "document/document_forms.h"

#include "camera/calibration.h"
#include "core/exceptions.h"
#include "core/version.h"
#include "core/xml_document.h"
#include "document/meta_data.h"

#include <mutex>
#include <utility>

namespace quarvel {

namespace {

struct FormsSlot {
    std::mutex mutex;
    DocumentForms forms;
};

FormsSlot& slot() {
    static FormsSlot instance;
    return instance;
}

// A copy taken under the lock, so a test installing forms again never pulls a function out
// from under a reader on another thread.
DocumentForms installed() {
    FormsSlot& s = slot();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.forms;
}

[[noreturn]] void missing() {
    throw project_io_error("Can't read project: no document forms installed");
}

}  // namespace

void setDocumentForms(DocumentForms forms) {
    FormsSlot& s = slot();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.forms = std::move(forms);
}

void checkDocumentVersion(const std::string& version) {
    const DocumentForms forms = installed();
    if (!forms.checkVersion) missing();
    forms.checkVersion(version);
}

const XML::Node& readProductDocument(XML::Document& doc,
                                     const std::string& text,
                                     const char* root_name,
                                     const char* invalid_message) {
    doc.parse(text);
    const XML::Node* root = doc.root.get();
    if (root == nullptr || root->name != root_name) throw std::runtime_error(invalid_message);
    checkDocumentVersion(root->property("version", std::string()));
    return *root;
}

Calibration readCalibrationForm(const XML::Node* element) {
    const DocumentForms forms = installed();
    if (!forms.readCalibration) missing();
    return forms.readCalibration(element);
}

void writeCalibrationForm(XML::Node* parent,
                          const Calibration& calibration,
                          const Version& version) {
    const DocumentForms forms = installed();
    if (!forms.writeCalibration) missing();
    forms.writeCalibration(parent, calibration, version);
}

MetaData readMetaForm(const XML::Node* element) {
    const DocumentForms forms = installed();
    if (!forms.readMeta) missing();
    return forms.readMeta(element);
}

void writeMetaForm(XML::Node* parent, const MetaData& meta) {
    const DocumentForms forms = installed();
    if (!forms.writeMeta) missing();
    forms.writeMeta(parent, meta);
}

}  // namespace quarvel
