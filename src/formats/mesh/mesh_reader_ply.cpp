#include "formats/mesh/mesh_reader_ply.h"

#include "core/progress.h"
#include "document/mesh/mesh.h"
#include "image/data_type.h"

#include <parallel/algorithm>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <limits>
#include <locale>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

namespace quarvel {

namespace {

// PLY scalar types; 0 is a name the reader does not know, which reads nothing.
enum PlyType {
    kUnknown = 0,
    kInt8,
    kInt16,
    kInt32,
    kUInt8,
    kUInt16,
    kUInt32,
    kFloat16,
    kFloat32,
    kFloat64
};

PlyType plyType(const std::string& name) {
    if (name == "int8" || name == "char") return kInt8;
    if (name == "int16" || name == "short") return kInt16;
    if (name == "int32" || name == "int") return kInt32;
    if (name == "uint8" || name == "uchar") return kUInt8;
    if (name == "uint16" || name == "ushort") return kUInt16;
    if (name == "uint32" || name == "uint") return kUInt32;
    if (name == "float16" || name == "half") return kFloat16;
    if (name == "float32" || name == "float") return kFloat32;
    if (name == "float64" || name == "double") return kFloat64;
    return kUnknown;
}

int typeBytes(PlyType type) {
    switch (type) {
        case kInt8:
        case kUInt8:
            return 1;
        case kInt16:
        case kUInt16:
        case kFloat16:
            return 2;
        case kInt32:
        case kUInt32:
        case kFloat32:
            return 4;
        case kFloat64:
            return 8;
        default:
            return 0;
    }
}

struct Property {
    std::string name;
    PlyType type = kUnknown;
    bool list = false;
    PlyType countType = kUnknown;
};

struct Element {
    std::string name;
    uint64_t count = 0;
    std::vector<Property> properties;
};

enum class Encoding { Ascii, LittleEndian, BigEndian };

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    std::string w;
    while (in >> w) out.push_back(w);
    return out;
}

bool parseCount(const std::string& text, uint64_t& value) {
    if (text.empty() || text[0] == '-') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || end == nullptr || *end != '\0') return false;
    value = v;
    return true;
}

// The values of the body, through a buffer of its own; reading past the end gives 0 and sets
// ended, which the reader treats as a damaged file.
class ValueReader {
public:
    ValueReader(std::istream& in, Encoding encoding) : in_(in), encoding_(encoding) {
        if (encoding_ == Encoding::Ascii) in_.imbue(std::locale::classic());
    }

    bool ended() const { return ended_; }

    double read(PlyType type) {
        if (type == kUnknown) return 0.0;
        if (encoding_ == Encoding::Ascii) return readText(type);
        unsigned char bytes[8];
        const int n = typeBytes(type);
        if (!take(bytes, n)) return 0.0;
        if (encoding_ == Encoding::BigEndian) std::reverse(bytes, bytes + n);
        return decode(type, bytes);
    }

    // The raw little-endian bytes of a binary value (for copying colours without conversion);
    // false for text files or at the end.
    bool raw(PlyType type, unsigned char* out) {
        const int n = typeBytes(type);
        if (encoding_ == Encoding::Ascii || !take(out, n)) return false;
        if (encoding_ == Encoding::BigEndian) std::reverse(out, out + n);
        return true;
    }

    void skip(const Property& p) {
        if (!p.list) {
            read(p.type);
            return;
        }
        const double count = read(p.countType);
        if (ended_ || !(count > 0)) return;
        for (uint64_t i = 0; i < static_cast<uint64_t>(count) && !ended_; ++i) read(p.type);
    }

private:
    static double decode(PlyType type, const unsigned char* b) {
        switch (type) {
            case kInt8: {
                int8_t v;
                std::memcpy(&v, b, 1);
                return v;
            }
            case kUInt8:
                return b[0];
            case kInt16: {
                int16_t v;
                std::memcpy(&v, b, 2);
                return v;
            }
            case kUInt16: {
                uint16_t v;
                std::memcpy(&v, b, 2);
                return v;
            }
            case kFloat16: {
                uint16_t bits;
                std::memcpy(&bits, b, 2);
                half h;
                h.setBits(bits);
                return static_cast<float>(h);
            }
            case kInt32: {
                int32_t v;
                std::memcpy(&v, b, 4);
                return v;
            }
            case kUInt32: {
                uint32_t v;
                std::memcpy(&v, b, 4);
                return v;
            }
            case kFloat32: {
                float v;
                std::memcpy(&v, b, 4);
                return v;
            }
            case kFloat64: {
                double v;
                std::memcpy(&v, b, 8);
                return v;
            }
            default:
                return 0.0;
        }
    }

    double readText(PlyType type) {
        if (ended_) return 0.0;
        double value = 0.0;
        if (type == kFloat16 || type == kFloat32 || type == kFloat64) {
            in_ >> value;
        } else if (type == kUInt8 || type == kUInt16 || type == kUInt32) {
            uint32_t v = 0;
            in_ >> v;
            value = v;
        } else {
            int32_t v = 0;
            in_ >> v;
            value = v;
        }
        if (in_.fail()) {
            ended_ = true;
            return 0.0;
        }
        return value;
    }

    bool take(unsigned char* out, int n) {
        if (ended_) return false;
        if (end_ - pos_ < static_cast<size_t>(n)) {
            std::memmove(buffer_, buffer_ + pos_, end_ - pos_);
            end_ -= pos_;
            pos_ = 0;
            in_.read(reinterpret_cast<char*>(buffer_ + end_),
                     static_cast<std::streamsize>(sizeof(buffer_) - end_));
            end_ += static_cast<size_t>(in_.gcount());
            if (end_ - pos_ < static_cast<size_t>(n)) {
                ended_ = true;
                return false;
            }
        }
        std::memcpy(out, buffer_ + pos_, static_cast<size_t>(n));
        pos_ += static_cast<size_t>(n);
        return true;
    }

    std::istream& in_;
    Encoding encoding_;
    unsigned char buffer_[10240];
    size_t pos_ = 0;
    size_t end_ = 0;
    bool ended_ = false;
};

bool readHeader(std::istream& in,
                Encoding& encoding,
                std::vector<Element>& elements,
                std::vector<std::string>& textures) {
    std::string line;
    auto next = [&]() {
        if (!std::getline(in, line)) return false;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
    };
    if (!next() || line != "ply") return false;
    if (!next()) return false;
    const std::vector<std::string> format = words(line);
    if (format.size() != 3 || format[0] != "format") return false;
    if (format[1] == "ascii")
        encoding = Encoding::Ascii;
    else if (format[1] == "binary_little_endian")
        encoding = Encoding::LittleEndian;
    else if (format[1] == "binary_big_endian")
        encoding = Encoding::BigEndian;
    else
        return false;
    // A header without end is no PLY file; the limit keeps a stream of text from being taken
    // as an endless header.
    for (int lines = 0; lines < 100000; ++lines) {
        if (!next()) return false;
        const std::vector<std::string> w = words(line);
        if (w.empty()) continue;
        if (w[0] == "end_header") return true;
        if (w[0] == "comment") {
            if (w.size() >= 2 && w[1] == "TextureFile")
                textures.push_back(w.size() >= 3 ? w[2] : "");
        } else if (w[0] == "element") {
            if (w.size() < 3) return false;
            Element e;
            e.name = w[1];
            if (!parseCount(w[2], e.count)) return false;
            elements.push_back(e);
        } else if (w[0] == "property") {
            if (elements.empty()) return false;
            Property p;
            if (w.size() >= 5 && w[1] == "list") {
                p.list = true;
                p.countType = plyType(w[2]);
                p.type = plyType(w[3]);
                p.name = w[4];
            } else if (w.size() >= 3) {
                p.type = plyType(w[1]);
                p.name = w[2];
            } else {
                return false;
            }
            elements.back().properties.push_back(p);
        }
    }
    return false;
}

int colorDataType(PlyType type) {
    switch (type) {
        case kUInt8:
            return kDataTypeUInt8;
        case kInt16:
            return kDataTypeInt16;
        case kUInt16:
            return kDataTypeUInt16;
        case kInt32:
            return kDataTypeInt32;
        case kUInt32:
            return kDataTypeUInt32;
        case kFloat16:
            return kDataTypeFloat16;
        case kFloat32:
            return kDataTypeFloat32;
        case kFloat64:
            return kDataTypeFloat64;
        default:
            return kDataTypeInt8;
    }
}

// Stores one colour value in the array's type, truncating without rescaling.
void storeColor(char* out, int data_type, double value) {
    auto integer = [&](auto sample) {
        using T = decltype(sample);
        const long long whole = std::isfinite(value) ? static_cast<long long>(value) : 0;
        const T v = static_cast<T>(whole);
        std::memcpy(out, &v, sizeof(T));
    };
    switch (data_type) {
        case kDataTypeInt8:
            integer(int8_t());
            break;
        case kDataTypeUInt8:
            integer(uint8_t());
            break;
        case kDataTypeInt16:
            integer(int16_t());
            break;
        case kDataTypeUInt16:
            integer(uint16_t());
            break;
        case kDataTypeInt32:
            integer(int32_t());
            break;
        case kDataTypeUInt32:
            integer(uint32_t());
            break;
        case kDataTypeFloat16: {
            const half h(static_cast<float>(value));
            const uint16_t bits = h.bits();
            std::memcpy(out, &bits, 2);
            break;
        }
        case kDataTypeFloat32: {
            const float f = static_cast<float>(value);
            std::memcpy(out, &f, 4);
            break;
        }
        case kDataTypeFloat64:
            std::memcpy(out, &value, 8);
            break;
        default:
            break;
    }
}

// Floats as unsigned keys in the order of their values: -0 and 0 share a key, NaN sorts after
// every number, so sorting data from a file never meets an inconsistent comparison.
uint32_t orderKey(float value) {
    if (std::isnan(value)) return 0xFFFFFFFFu;
    if (value == 0.0f) value = 0.0f;
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return (bits & 0x80000000u) ? ~bits : bits | 0x80000000u;
}

struct WeldKey {
    uint64_t high;
    uint32_t low;
    uint32_t index;
    bool operator<(const WeldKey& o) const {
        if (high != o.high) return high < o.high;
        if (low != o.low) return low < o.low;
        return index < o.index;
    }
};

// Sorts the items by key and keeps one of each run of equal items (compared as floats, so a
// NaN is never merged); remap[old] becomes the new index of item old.
template <typename T, typename KeyOf, typename Equal>
void weld(std::vector<T>& items, std::vector<uint32_t>& remap, KeyOf key_of, Equal equal) {
    std::vector<WeldKey> keys(items.size());
    const int64_t n = static_cast<int64_t>(items.size());
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; ++i) {
        keys[i] = key_of(items[i]);
        keys[i].index = static_cast<uint32_t>(i);
    }
    __gnu_parallel::sort(keys.begin(), keys.end());
    remap.assign(items.size(), 0);
    std::vector<T> kept;
    kept.reserve(items.size());
    for (const WeldKey& k : keys) {
        if (kept.empty() || !equal(kept.back(), items[k.index])) kept.push_back(items[k.index]);
        remap[k.index] = static_cast<uint32_t>(kept.size() - 1);
    }
    items.swap(kept);
}

}  // namespace

bool MeshReaderPLY::readPly(Mesh& mesh, std::istream& in, const ProgressCallback& progress) {
    Encoding encoding = Encoding::Ascii;
    std::vector<Element> elements;
    std::vector<std::string> textures;
    if (!in || !readHeader(in, encoding, elements, textures)) return false;

    uint64_t V = 0;
    uint64_t F = 0;
    for (const Element& e : elements) {
        if (e.name == "vertex") V = e.count;
        if (e.name == "face") F = e.count;
    }
    // Vertex indices are 32-bit: a larger count cannot be a mesh this program holds.
    if (V > std::numeric_limits<uint32_t>::max()) return false;
    const double total = static_cast<double>(V + F);
    uint64_t counter = 0;
    ValueReader values(in, encoding);

    mesh.vertices.clear();
    mesh.faces.clear();
    mesh.texture.vertices.clear();
    mesh.texture.faces.clear();
    // Grown row by row: the declared counts are not trusted to size anything before the rows
    // are there.
    constexpr uint64_t kReserveLimit = 1u << 22;
    std::vector<Mesh::VertexTypeT> vertex_uv;
    std::vector<int32_t> vertex_page;
    bool per_vertex_uv = false;
    bool per_corner_uv = false;
    std::vector<Mesh::VertexTypeT> corner_uv;
    std::vector<int32_t> corner_page;

    for (const Element& element : elements) {
        if (element.name == "vertex") {
            const size_t n = element.properties.size();
            std::vector<int> use(n, 0);  // 1 x, 2 y, 3 z, 4 colour, 5 u, 6 v, 7 page
            ChannelLayout layout;
            PlyType colour_type = kUnknown;
            bool any_colour = false;
            int u_at = -1, v_at = -1;
            for (size_t i = 0; i < n; ++i) {
                const Property& p = element.properties[i];
                const std::string& name = p.name;
                if (name == "x")
                    use[i] = 1;
                else if (name == "y")
                    use[i] = 2;
                else if (name == "z")
                    use[i] = 3;
                else if (name == "red" || name == "green" || name == "blue" || name == "nir" ||
                         name == "color") {
                    use[i] = 4;
                    const int channel = layout.count++;
                    if (name == "red") layout.roles.red = channel;
                    if (name == "green") layout.roles.green = channel;
                    if (name == "blue") layout.roles.blue = channel;
                    if (name == "nir") layout.roles.nir = channel;
                    if (!any_colour && p.type != kUnknown && !p.list) {
                        colour_type = p.type;
                        any_colour = true;
                    }
                } else if (name == "u" || name == "s" || name == "texture_u" ||
                           name == "texture_s") {
                    use[i] = 5;
                    u_at = static_cast<int>(i);
                } else if (name == "v" || name == "t" || name == "texture_v" ||
                           name == "texture_t") {
                    use[i] = 6;
                    v_at = static_cast<int>(i);
                } else if (name == "texnumber") {
                    use[i] = 7;
                }
            }
            per_vertex_uv = u_at >= 0 && v_at >= 0;
            const int data_type = colorDataType(colour_type);
            const size_t sample = dataTypeSize(data_type);
            const size_t element_size = sample * static_cast<size_t>(layout.count);
            // Colours already in the file's own little-endian type are copied as they are.
            std::vector<char> colour_bytes;
            mesh.vertices.clear();
            mesh.vertices.reserve(std::min<uint64_t>(element.count, kReserveLimit));
            colour_bytes.reserve(std::min<uint64_t>(element.count, kReserveLimit) * element_size);
            std::vector<char> row(element_size);
            unsigned char raw[8];
            for (uint64_t r = 0; r < element.count; ++r) {
                Mesh::VertexTypeP vertex;
                Mesh::VertexTypeT uv;
                int32_t page = 0;
                int channel = 0;
                for (size_t i = 0; i < n; ++i) {
                    const Property& p = element.properties[i];
                    switch (use[i]) {
                        case 1:
                            vertex.x = static_cast<float>(values.read(p.type));
                            break;
                        case 2:
                            vertex.y = static_cast<float>(values.read(p.type));
                            break;
                        case 3:
                            vertex.z = static_cast<float>(values.read(p.type));
                            break;
                        case 4: {
                            char* out = row.data() + sample * static_cast<size_t>(channel++);
                            if (p.list) {
                                values.skip(p);
                                storeColor(out, data_type, 0.0);
                            } else if (p.type == colour_type &&
                                       colorDataType(p.type) == data_type &&
                                       typeBytes(p.type) == static_cast<int>(sample) &&
                                       values.raw(p.type, raw)) {
                                std::memcpy(out, raw, sample);
                            } else {
                                storeColor(out, data_type, values.read(p.type));
                            }
                            break;
                        }
                        case 5:
                            uv.u = p.list ? (values.skip(p), 0.0f)
                                          : static_cast<float>(values.read(p.type));
                            break;
                        case 6:
                            uv.v = p.list ? (values.skip(p), 0.0f)
                                          : static_cast<float>(values.read(p.type));
                            break;
                        case 7:
                            page = p.list ? (values.skip(p), 0)
                                          : static_cast<int32_t>(values.read(p.type));
                            break;
                        default:
                            values.skip(p);
                            break;
                    }
                }
                if (values.ended()) return false;
                mesh.vertices.push_back(vertex);
                colour_bytes.insert(colour_bytes.end(), row.begin(), row.end());
                if (per_vertex_uv) {
                    vertex_uv.push_back(uv);
                    vertex_page.push_back(page);
                }
                if (++counter % 100 == 0)
                    progress.progress(100.0 * static_cast<double>(counter) / total);
            }
            mesh.colors.resize(0, layout, data_type);
            if (layout.count > 0) mesh.colors.setChannelLayout(layout);
            mesh.colors.bytes().swap(colour_bytes);
        } else if (element.name == "face") {
            int indices_at = -1, texcoord_at = -1, page_at = -1;
            for (size_t i = 0; i < element.properties.size(); ++i) {
                const std::string& name = element.properties[i].name;
                if (name == "vertex_indices") indices_at = static_cast<int>(i);
                if (name == "texcoord") texcoord_at = static_cast<int>(i);
                if (name == "texnumber") page_at = static_cast<int>(i);
            }
            per_corner_uv = texcoord_at >= 0;
            mesh.faces.reserve(std::min<uint64_t>(element.count, kReserveLimit));
            std::vector<uint32_t> polygon;
            std::vector<float> coords;
            for (uint64_t r = 0; r < element.count; ++r) {
                int32_t page = 0;
                polygon.clear();
                coords.clear();
                for (size_t i = 0; i < element.properties.size(); ++i) {
                    const Property& p = element.properties[i];
                    const int at = static_cast<int>(i);
                    if ((at == indices_at || at == texcoord_at) && p.list) {
                        const double count = values.read(p.countType);
                        const uint64_t c = count > 0 ? static_cast<uint64_t>(count) : 0;
                        for (uint64_t k = 0; k < c && !values.ended(); ++k) {
                            const double value = values.read(p.type);
                            if (at == indices_at)
                                polygon.push_back(
                                    static_cast<uint32_t>(static_cast<int64_t>(value)));
                            else
                                coords.push_back(static_cast<float>(value));
                        }
                    } else if (at == page_at && !p.list) {
                        page = static_cast<int32_t>(values.read(p.type));
                    } else {
                        values.skip(p);
                    }
                }
                if (values.ended()) return false;
                const size_t corners = polygon.size();
                if (corners > 2 && (!per_corner_uv || coords.size() == 2 * corners)) {
                    for (size_t k = 1; k + 1 < corners; ++k) {
                        Mesh::FaceTypeP face;
                        face.v[0] = polygon[0];
                        face.v[1] = polygon[k];
                        face.v[2] = polygon[k + 1];
                        mesh.faces.push_back(face);
                        if (per_corner_uv) {
                            for (size_t corner : {size_t(0), k, k + 1}) {
                                Mesh::VertexTypeT t;
                                t.u = coords[2 * corner];
                                t.v = coords[2 * corner + 1];
                                corner_uv.push_back(t);
                                corner_page.push_back(page);
                            }
                        }
                    }
                }
                if (++counter % 100 == 0)
                    progress.progress(100.0 * static_cast<double>(counter) / total);
            }
        } else {
            for (uint64_t r = 0; r < element.count; ++r) {
                for (const Property& p : element.properties) values.skip(p);
                if (values.ended()) return false;
            }
        }
    }

    const size_t vertex_count = mesh.vertices.size();
    if (per_vertex_uv && vertex_uv.size() == vertex_count) {
        mesh.texture.vertices = vertex_uv;
        mesh.texture.faces.resize(mesh.faces.size());
        for (size_t j = 0; j < mesh.faces.size(); ++j) {
            Mesh::FaceTypeT& t = mesh.texture.faces[j];
            for (int c = 0; c < 3; ++c) t.v[c] = mesh.faces[j].v[c];
            const uint32_t first = mesh.faces[j].v[0];
            t.page = first < vertex_page.size() ? vertex_page[first] : 0;
        }
        // Vertices repeated along texture seams become one; the texture faces keep the
        // numbering as read, so every vertex keeps its own coordinates. Faces naming a vertex
        // that does not exist are left as they are (the mesh's index repair resets them).
        if (!mesh.faces.empty() && vertex_count > 0 && !mesh.colors.channelCount()) {
            std::vector<uint32_t> remap;
            weld(
                mesh.vertices,
                remap,
                [](const Mesh::VertexTypeP& p) {
                    return WeldKey{uint64_t(orderKey(p.x)) << 32 | orderKey(p.y), orderKey(p.z), 0};
                },
                [](const Mesh::VertexTypeP& a, const Mesh::VertexTypeP& b) {
                    return a.x == b.x && a.y == b.y && a.z == b.z;
                });
            for (Mesh::FaceTypeP& f : mesh.faces)
                for (uint32_t& v : f.v)
                    if (v < remap.size()) v = remap[v];
        }
    }
    if (per_corner_uv) {
        mesh.texture.faces.resize(mesh.faces.size());
        for (size_t j = 0; j < mesh.faces.size(); ++j) {
            Mesh::FaceTypeT& t = mesh.texture.faces[j];
            for (uint32_t c = 0; c < 3; ++c) t.v[c] = static_cast<uint32_t>(3 * j + c);
            t.page = corner_page[3 * j];
        }
        mesh.texture.vertices.swap(corner_uv);
        if (!mesh.texture.faces.empty() && !mesh.texture.vertices.empty()) {
            std::vector<uint32_t> remap;
            weld(
                mesh.texture.vertices,
                remap,
                [](const Mesh::VertexTypeT& t) {
                    return WeldKey{uint64_t(orderKey(t.u)) << 32 | orderKey(t.v), 0, 0};
                },
                [](const Mesh::VertexTypeT& a, const Mesh::VertexTypeT& b) {
                    return a.u == b.u && a.v == b.v;
                });
            for (Mesh::FaceTypeT& t : mesh.texture.faces)
                for (uint32_t& v : t.v) v = remap[v];
        }
    }
    textureFiles = textures;
    return true;
}

}  // namespace quarvel
