#pragma once

namespace quarvel {

// Installs the project's XML forms (version check, calibrations, metadata) behind the document's
// product documents. installArchiveAccess calls it; nothing else needs to.
void installDocumentForms();

}  // namespace quarvel
