#pragma once

#include <memory>
#include <string>

namespace quarvel {

class Shapes;

namespace XML {
class Document;
}

// The XML document of a shapes asset ("doc.xml" of its archive): projection, metadata, layers
// with their styles, and shapes with kind, boundary role, label, vertices, marker links and
// attributes. Numbers are written in the classic locale; vertices with 17 significant digits so
// that they read back bit for bit.

// Builds the document of the asset. The asset must not change meanwhile.
std::unique_ptr<XML::Document> writeShapesDocument(Shapes& shapes);
// Applies a parsed document to the asset: its lists are replaced by the document's. Raises
// std::runtime_error with the document's messages ("Invalid shapes document", "Missing shape id",
// ...) at the first element that fails; what was applied before stays.
void readShapesDocument(Shapes& shapes, const XML::Document& document);

}  // namespace quarvel
