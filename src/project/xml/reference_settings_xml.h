#pragma once

#include "core/variant.h"

#include <map>
#include <string>

namespace quarvel {

class Chunk;

namespace XML {
class Node;
}

// A chunk's expected reference accuracies as "property" children of a settings element. The
// writer picks the shortest set of names for the values; the reader accepts the current names
// and those of older documents, later names overriding earlier ones.

void writeReferenceSettings(XML::Node* parent, const Chunk& chunk);
// Reads from a map built by readPropertyMap; values are stored without marking the chunk
// modified.
void readReferenceSettings(const std::map<std::string, Variant>& properties, Chunk& chunk);

}  // namespace quarvel
