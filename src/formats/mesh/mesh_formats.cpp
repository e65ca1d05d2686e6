#include "formats/mesh/mesh_formats.h"

#include "document/mesh/mesh.h"
#include "formats/mesh/mesh_reader_ply.h"
#include "formats/mesh/mesh_writer_ply.h"

namespace quarvel {

void installMeshFormats() {
    Mesh::setStreamReader([](Mesh& mesh, std::istream& in, const ProgressCallback& progress) {
        MeshReaderPLY reader;
        return reader.readPly(mesh, in, progress);
    });
    Mesh::setStreamWriter([](const Mesh& mesh,
                             std::ostream& out,
                             bool with_colors,
                             const ProgressCallback& progress) {
        MeshWriterPLY writer;
        writer.colors = with_colors;
        return writer.writePly(mesh, out, progress);
    });
}

}  // namespace quarvel
