#include "formats/mesh/mesh_writer_ply.h"

#include "core/progress.h"
#include "document/mesh/mesh.h"
#include "image/data_type.h"

#include <cstring>
#include <locale>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarvel {

namespace {

const char* plyTypeName(int data_type) {
    switch (data_type) {
        case kDataTypeInt8:
            return "char";
        case kDataTypeUInt8:
            return "uchar";
        case kDataTypeInt16:
            return "short";
        case kDataTypeUInt16:
            return "ushort";
        case kDataTypeFloat16:
            return "half";
        case kDataTypeInt32:
            return "int";
        case kDataTypeUInt32:
            return "uint";
        case kDataTypeFloat32:
            return "float";
        case kDataTypeFloat64:
            return "double";
        default:
            return nullptr;
    }
}

// Records go out in blocks rather than value by value.
class BlockWriter {
public:
    explicit BlockWriter(std::ostream& out) : out_(out) { buffer_.reserve(kBlock + 256); }
    template <typename T>
    void put(const T& value) {
        static_assert(sizeof(T) <= 8, "plain values only");
        char bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        buffer_.append(bytes, sizeof(T));
    }
    void put(const char* data, size_t size) { buffer_.append(data, size); }
    void maybeFlush() {
        if (buffer_.size() >= kBlock) flush();
    }
    void flush() {
        out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
        buffer_.clear();
    }

private:
    static constexpr size_t kBlock = 1 << 20;
    std::ostream& out_;
    std::string buffer_;
};

}  // namespace

bool MeshWriterPLY::writePly(const Mesh& mesh,
                             std::ostream& out,
                             const ProgressCallback& progress) const {
    static_assert(sizeof(float) == 4, "PLY floats are 32 bits");
    // The body is little-endian as this machine stores it.
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "little-endian host expected");
    const uint64_t V = mesh.vertices.size();
    const uint64_t F = mesh.faces.size();
    const bool with_uv = texCoords && F > 0 && mesh.hasTexCoords();
    bool with_pages = false;
    if (with_uv)
        for (const Mesh::FaceTypeT& f : mesh.texture.faces) with_pages = with_pages || f.page != 0;
    const bool with_colors = colors && V > 0 && mesh.colors.channelCount() > 0 &&
                             mesh.colors.size() == V &&
                             mesh.colors.bytes().size() == V * mesh.colors.elementSize();

    std::ostringstream header;
    header.imbue(std::locale::classic());
    header << "ply\nformat binary_little_endian 1.0\n";
    header << "element vertex " << V << "\n";
    header << "property float x\nproperty float y\nproperty float z\n";
    if (with_colors) {
        const char* type = plyTypeName(mesh.colors.dataType());
        if (type == nullptr) {
            out << header.str();
            throw std::runtime_error("incorrect color type");
        }
        const ChannelRoles& roles = mesh.colors.roles();
        for (int c = 0; c < mesh.colors.channelCount(); ++c) {
            const char* name = c == roles.red     ? "red"
                               : c == roles.green ? "green"
                               : c == roles.blue  ? "blue"
                                                  : "color";
            header << "property " << type << " " << name << "\n";
        }
    }
    header << "element face " << F << "\n";
    header << "property list uchar int vertex_indices\n";
    if (with_uv) header << "property list uchar float texcoord\n";
    if (with_pages) header << "property int texnumber\n";
    header << "end_header\n";
    out << header.str();

    BlockWriter w(out);
    const uint64_t total = V + F;
    uint64_t done = 0;
    const size_t element = with_colors ? mesh.colors.elementSize() : 0;
    const char* colour_bytes = with_colors ? mesh.colors.bytes().data() : nullptr;
    for (uint64_t k = 0; k < V; ++k) {
        const Mesh::VertexTypeP& v = mesh.vertices[k];
        w.put(v.x);
        w.put(v.y);
        w.put(v.z);
        if (with_colors) w.put(colour_bytes + k * element, element);
        w.maybeFlush();
        if (++done % 100 == 0) progress.progress(100.0 * static_cast<double>(done) / total);
    }
    const uint8_t three = 3;
    const uint8_t six = 6;
    const std::vector<Mesh::VertexTypeT>& uv = mesh.texture.vertices;
    for (uint64_t j = 0; j < F; ++j) {
        const Mesh::FaceTypeP& f = mesh.faces[j];
        w.put(three);
        for (uint32_t index : f.v) w.put(static_cast<int32_t>(index));
        if (with_uv) {
            const Mesh::FaceTypeT& t = mesh.texture.faces[j];
            w.put(six);
            for (uint32_t index : t.v) {
                // A corner past the coordinate list writes (0, 0) rather than reading past it.
                const Mesh::VertexTypeT c = index < uv.size() ? uv[index] : Mesh::VertexTypeT();
                w.put(c.u);
                w.put(c.v);
            }
            if (with_pages) w.put(static_cast<int32_t>(t.page));
        }
        w.maybeFlush();
        if (++done % 100 == 0) progress.progress(100.0 * static_cast<double>(done) / total);
    }
    w.flush();
    return !out.fail();
}

}  // namespace quarvel
