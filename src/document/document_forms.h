#pragma once

#include <functional>
#include <string>

namespace quarvel {

struct Calibration;
class MetaData;
struct Version;

namespace XML {
class Document;
class Node;
}  // namespace XML

// The XML forms that product documents share with the project documents (the version check,
// calibrations, metadata) live with the project files, above this library. The project layer
// installs them at start-up together with the archive access (installArchiveAccess); until then
// each call below raises project_io_error "Can't read project: no document forms installed".
struct DocumentForms {
    // Refuses a document written by a newer program; an empty version passes.
    std::function<void(const std::string& version)> checkVersion;
    // A null element gives the default calibration.
    std::function<Calibration(const XML::Node* element)> readCalibration;
    std::function<void(XML::Node* parent, const Calibration&, const Version& version)>
        writeCalibration;
    // A null element gives empty metadata.
    std::function<MetaData(const XML::Node* element)> readMeta;
    // Writes nothing for empty metadata.
    std::function<void(XML::Node* parent, const MetaData& meta)> writeMeta;
};

// May be called again (tests); the last set wins.
void setDocumentForms(DocumentForms forms);

void checkDocumentVersion(const std::string& version);
// Parses a product archive's document text into doc and returns its root after checking the
// root tag (else std::runtime_error with invalid_message) and the document version.
const XML::Node& readProductDocument(XML::Document& doc,
                                     const std::string& text,
                                     const char* root_name,
                                     const char* invalid_message);
Calibration readCalibrationForm(const XML::Node* element);
void writeCalibrationForm(XML::Node* parent,
                          const Calibration& calibration,
                          const Version& version);
MetaData readMetaForm(const XML::Node* element);
void writeMetaForm(XML::Node* parent, const MetaData& meta);

}  // namespace quarvel
