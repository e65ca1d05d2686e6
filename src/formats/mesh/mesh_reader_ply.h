#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace quarvel {

class Mesh;
class ProgressCallback;

// Reads a PLY file (text, little- or big-endian binary) into an empty mesh: vertices,
// polygons split into triangles, texture coordinates per vertex ("u"/"v", "s"/"t",
// "texture_u"/"texture_v", "texture_s"/"texture_t") or per face corner ("texcoord", with
// "texnumber" pages), and vertex colours in the type of the first colour property. Normals and
// unknown elements are skipped. One reader per file; no shared state.
class MeshReaderPLY {
public:
    // The names of the "comment TextureFile" lines of the last file read, by texture page.
    std::vector<std::string> textureFiles;

    // False for a header that is not PLY, and for data that ends before the rows the header
    // declares (counts from the file size nothing before the rows are actually there).
    bool readPly(Mesh& mesh, std::istream& in, const ProgressCallback& progress);
};

}  // namespace quarvel
