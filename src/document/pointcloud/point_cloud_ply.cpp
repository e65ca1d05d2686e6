#include "document/pointcloud/point_cloud_ply.h"

#include "core/exceptions.h"
#include "core/progress.h"

#include <Imath/half.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace quarvel {

namespace {

// PLY scalar types, numbered as the image sample type codes so colours keep their type.
struct PlyType {
    const char* name;
    const char* alias;
    int code;
    int size;
};

constexpr PlyType kPlyTypes[] = {{"int8", "char", 1, 1},
                                 {"uint8", "uchar", 2, 1},
                                 {"int16", "short", 3, 2},
                                 {"uint16", "ushort", 4, 2},
                                 {"float16", "half", 5, 2},
                                 {"int32", "int", 6, 4},
                                 {"uint32", "uint", 7, 4},
                                 {"float32", "float", 8, 4},
                                 {"float64", "double", 11, 8}};

const PlyType* findType(const std::string& name) {
    for (const PlyType& t : kPlyTypes)
        if (name == t.name || name == t.alias) return &t;
    return nullptr;
}

const PlyType* typeOfCode(int code) {
    for (const PlyType& t : kPlyTypes)
        if (t.code == code) return &t;
    return nullptr;
}

enum class PlyFormat { Ascii, BinaryLittle, BinaryBig };

struct PlyProperty {
    std::string name;
    const PlyType* type = nullptr;
    size_t offset = 0;
};

struct PlyElement {
    std::string name;
    uint64_t count = 0;
    std::vector<PlyProperty> properties;
    size_t recordSize = 0;

    int find(const char* property) const {
        for (size_t i = 0; i < properties.size(); ++i)
            if (properties[i].name == property) return static_cast<int>(i);
        return -1;
    }
};

// A parsed header, and how many bytes of data may follow it.
struct PlyHeader {
    PlyFormat format = PlyFormat::BinaryLittle;
    std::vector<PlyElement> elements;
    uint64_t remaining = 0;
};

constexpr size_t kMaxHeaderBytes = 1 << 16;

// Bytes left in the stream after its current position; the stream must be seekable (archive
// entries and files are).
bool bytesLeft(std::istream& in, uint64_t& left) {
    const std::streampos here = in.tellg();
    if (here == std::streampos(-1)) return false;
    in.seekg(0, std::ios::end);
    const std::streampos end = in.tellg();
    in.seekg(here);
    if (end == std::streampos(-1) || !in || end < here) return false;
    left = static_cast<uint64_t>(end - here);
    return true;
}

bool parseCount(const std::string& text, uint64_t& value) {
    if (text.empty() || text.size() > 19) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

bool readHeader(std::istream& in, uint64_t limit, PlyHeader& header) {
    // A stream that cannot tell its size (an archive entry stream may not seek) is bounded by
    // the caller's limit alone; with neither, no count could be checked, so nothing is read.
    uint64_t stream_left = std::numeric_limits<uint64_t>::max();
    if (!bytesLeft(in, stream_left)) {
        in.clear();
        stream_left = std::numeric_limits<uint64_t>::max();
        if (limit == std::numeric_limits<uint64_t>::max()) return false;
    }
    std::string line;
    size_t used = 0;
    bool first = true;
    bool have_format = false;
    while (true) {
        line.clear();
        char c;
        while (in.get(c) && c != '\n') {
            if (++used > kMaxHeaderBytes) return false;
            line.push_back(c);
        }
        if (!in) return false;
        ++used;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (first) {
            if (word != "ply") return false;
            first = false;
            continue;
        }
        if (word == "format") {
            std::string name;
            words >> name;
            if (name == "ascii")
                header.format = PlyFormat::Ascii;
            else if (name == "binary_little_endian")
                header.format = PlyFormat::BinaryLittle;
            else if (name == "binary_big_endian")
                header.format = PlyFormat::BinaryBig;
            else
                return false;
            have_format = true;
        } else if (word == "element") {
            PlyElement element;
            std::string count;
            words >> element.name >> count;
            if (element.name.empty() || !parseCount(count, element.count)) return false;
            header.elements.push_back(std::move(element));
        } else if (word == "property") {
            if (header.elements.empty()) return false;
            std::string type, name;
            words >> type >> name;
            // List properties belong to faces; the point cloud entries have none.
            const PlyType* t = findType(type);
            if (t == nullptr || name.empty()) return false;
            PlyElement& element = header.elements.back();
            element.properties.push_back({name, t, element.recordSize});
            element.recordSize += static_cast<size_t>(t->size);
        } else if (word == "end_header") {
            break;
        } else if (word != "comment" && word != "obj_info" && !word.empty()) {
            return false;
        }
    }
    if (!have_format) return false;
    const uint64_t after = stream_left - std::min<uint64_t>(stream_left, used);
    const uint64_t entry_left = limit - std::min<uint64_t>(limit, used);
    header.remaining = std::min(after, entry_left);
    return true;
}

// The smallest number of data bytes one record can take, to bound counts before allocating.
uint64_t minRecordBytes(const PlyHeader& header, const PlyElement& element) {
    if (header.format == PlyFormat::Ascii)
        return 2 * std::max<size_t>(1, element.properties.size());
    return std::max<size_t>(1, element.recordSize);
}

bool countFits(const PlyHeader& header, const PlyElement& element, uint64_t& budget) {
    const uint64_t per = minRecordBytes(header, element);
    if (element.count > budget / per) return false;
    budget -= element.count * per;
    return true;
}

template <typename T>
double load(const char* bytes) {
    T v;
    std::memcpy(&v, bytes, sizeof(T));
    return static_cast<double>(v);
}

double decode(const char* p, const PlyType& type, bool swap) {
    char b[8];
    std::memcpy(b, p, static_cast<size_t>(type.size));
    if (swap) std::reverse(b, b + type.size);
    switch (type.code) {
        case 1:
            return load<int8_t>(b);
        case 2:
            return load<uint8_t>(b);
        case 3:
            return load<int16_t>(b);
        case 4:
            return load<uint16_t>(b);
        case 5: {
            uint16_t v;
            std::memcpy(&v, b, 2);
            half h;
            h.setBits(v);
            return static_cast<float>(h);
        }
        case 6:
            return load<int32_t>(b);
        case 7:
            return load<uint32_t>(b);
        case 8:
            return load<float>(b);
        default:
            return load<double>(b);
    }
}

// Walks the records of one element, calling row(values) with one double per property. Binary
// data are read in blocks so that large entries stream without a copy of the whole entry.
template <typename Row>
bool forEachRecord(std::istream& in, const PlyHeader& header, const PlyElement& element, Row row) {
    const size_t n = element.properties.size();
    std::vector<double> values(n);
    if (header.format == PlyFormat::Ascii) {
        std::string token;
        for (uint64_t r = 0; r < element.count; ++r) {
            for (size_t k = 0; k < n; ++k) {
                if (!(in >> token)) return false;
                char* end = nullptr;
                values[k] = std::strtod(token.c_str(), &end);
                if (end == token.c_str()) return false;
            }
            row(r, values.data());
        }
        // The binary readers leave the stream after the record; ASCII leaves the line end.
        return true;
    }
    const bool swap = header.format == PlyFormat::BinaryBig;
    const size_t record = element.recordSize;
    if (record == 0) return true;
    constexpr uint64_t kBlock = 4096;
    std::vector<char> buffer(static_cast<size_t>(std::min<uint64_t>(kBlock, element.count)) *
                             record);
    for (uint64_t first = 0; first < element.count; first += kBlock) {
        const uint64_t rows = std::min<uint64_t>(kBlock, element.count - first);
        if (!in.read(buffer.data(), static_cast<std::streamsize>(rows * record))) return false;
        for (uint64_t r = 0; r < rows; ++r) {
            const char* p = buffer.data() + r * record;
            for (size_t k = 0; k < n; ++k)
                values[k] =
                    decode(p + element.properties[k].offset, *element.properties[k].type, swap);
            row(first + r, values.data());
        }
    }
    return true;
}

// Skips the elements before "vertex" and returns it; null when the file has none (not an error).
const PlyElement* seekVertex(std::istream& in, PlyHeader& header, bool& ok) {
    ok = true;
    uint64_t budget = header.remaining;
    for (const PlyElement& element : header.elements) {
        if (!countFits(header, element, budget)) {
            ok = false;
            return nullptr;
        }
        if (element.name == "vertex") return &element;
        if (!forEachRecord(in, header, element, [](uint64_t, const double*) {})) {
            ok = false;
            return nullptr;
        }
    }
    return nullptr;
}

int32_t toInt32(double v) {
    if (!(v >= -2147483648.0 && v <= 4294967295.0)) return 0;
    return static_cast<int32_t>(static_cast<int64_t>(v));
}

void writeHeader(std::ostream& out, uint64_t count, const std::string& properties) {
    out << "ply\nformat binary_little_endian 1.0\nelement vertex " << count << '\n'
        << properties << "end_header\n";
}

template <typename T>
void put(std::vector<char>& buffer, size_t& at, T value) {
    std::memcpy(buffer.data() + at, &value, sizeof(T));
    at += sizeof(T);
}

}  // namespace

void writeTracksPly(const PointCloud::Tracks* tracks,
                    const ProgressCallback& progress,
                    std::ostream& out) {
    if (tracks == nullptr) throw null_point_cloud_tracks();
    const ColorArray& colors = tracks->colors;
    const int code = colors.dataType();
    const PlyType* type = (code == 9 || code == 10) ? nullptr : typeOfCode(code);
    if (type == nullptr) throw std::runtime_error("tracks_export_ply(): incorrect color type");
    const uint64_t n = colors.size();
    std::string properties;
    const ChannelRoles& roles = colors.roles();
    for (int c = 0; c < colors.channelCount(); ++c) {
        const char* name = c == roles.red     ? "red"
                           : c == roles.green ? "green"
                           : c == roles.blue  ? "blue"
                                              : "color";
        properties += std::string("property ") + type->alias + " " + name + "\n";
    }
    writeHeader(out, n, properties);
    const size_t element = colors.elementSize();
    for (uint64_t i = 0; i < n; i += 100) {
        const uint64_t rows = std::min<uint64_t>(100, n - i);
        out.write(colors.at(i), static_cast<std::streamsize>(rows * element));
        progress.progress(static_cast<double>(i) * 100.0 / static_cast<double>(n));
    }
}

void writePointsPly(const PointCloud::Points* points,
                    const ProgressCallback& progress,
                    std::ostream& out) {
    if (points == nullptr) throw null_point_cloud_points();
    const std::vector<PointCloud::Point>& data = points->data;
    uint64_t valid = 0;
    bool with_w = false;
    for (const PointCloud::Point& p : data) {
        if (p.flags & 1u) ++valid;
        if (p.w != 1.0f) with_w = true;
    }
    std::string properties = "property float x\nproperty float y\nproperty float z\n";
    if (with_w) properties += "property float w\n";
    properties += "property uint id\n";
    writeHeader(out, valid, properties);
    const size_t record = with_w ? 20 : 16;
    std::vector<char> buffer(100 * record);
    size_t at = 0;
    for (size_t i = 0; i < data.size(); ++i) {
        const PointCloud::Point& p = data[i];
        if (p.flags & 1u) {
            put(buffer, at, p.x);
            put(buffer, at, p.y);
            put(buffer, at, p.z);
            if (with_w) put(buffer, at, p.w);
            put(buffer, at, p.track);
            if (at == buffer.size()) {
                out.write(buffer.data(), static_cast<std::streamsize>(at));
                at = 0;
            }
        }
        if (i % 100 == 0)
            progress.progress(static_cast<double>(i) * 100.0 / static_cast<double>(data.size()));
    }
    out.write(buffer.data(), static_cast<std::streamsize>(at));
}

void writeProjectionsPly(const PointCloud::Projections* projections,
                         std::ostream& out,
                         bool with_keypoint) {
    if (projections == nullptr) throw null_point_cloud_projections();
    const std::vector<PointCloud::Projection>& data = projections->data;
    // NaN compares unequal to 0, so a NaN size also keeps the column.
    const bool with_size =
        std::any_of(data.begin(), data.end(), [](const PointCloud::Projection& p) {
            return !(p.size == 0.0f);
        });
    std::string properties = "property float x\nproperty float y\n";
    if (with_size) properties += "property float size\n";
    properties += "property int id\n";
    if (with_keypoint) properties += "property int keypoint\n";
    writeHeader(out, data.size(), properties);
    const size_t record = 12 + (with_size ? 4 : 0) + (with_keypoint ? 4 : 0);
    std::vector<char> buffer(256 * record);
    size_t at = 0;
    for (const PointCloud::Projection& p : data) {
        put(buffer, at, p.x);
        put(buffer, at, p.y);
        if (with_size) put(buffer, at, p.size);
        put(buffer, at, p.track);
        if (with_keypoint) put(buffer, at, p.keypoint);
        if (at == buffer.size()) {
            out.write(buffer.data(), static_cast<std::streamsize>(at));
            at = 0;
        }
    }
    out.write(buffer.data(), static_cast<std::streamsize>(at));
}

bool readTracksPly(PointCloud::Tracks* tracks,
                   const ProgressCallback& progress,
                   std::istream& in,
                   uint64_t limit) {
    if (tracks == nullptr) throw null_point_cloud_tracks();
    PlyHeader header;
    if (!readHeader(in, limit, header)) return false;
    bool ok = true;
    const PlyElement* vertex = seekVertex(in, header, ok);
    if (!ok) return false;
    ColorArray colors;
    if (vertex == nullptr) {
        colors.resize(0, ChannelLayout(ChannelLayout::RGB), 2);
        tracks->colors.swap(colors);
        return true;
    }
    std::vector<int> channel_property;
    ChannelLayout layout;
    for (size_t k = 0; k < vertex->properties.size(); ++k) {
        const std::string& name = vertex->properties[k].name;
        const int c = static_cast<int>(channel_property.size());
        if (name == "red")
            layout.roles.red = c;
        else if (name == "green")
            layout.roles.green = c;
        else if (name == "blue")
            layout.roles.blue = c;
        else if (name == "nir")
            layout.roles.nir = c;
        else if (name != "color")
            continue;
        channel_property.push_back(static_cast<int>(k));
    }
    if (channel_property.empty()) return false;
    layout.count = static_cast<int>(channel_property.size());
    const int code = vertex->properties[static_cast<size_t>(channel_property[0])].type->code;
    colors.resize(vertex->count, layout, code);
    const uint64_t n = vertex->count;
    const bool read = forEachRecord(in, header, *vertex, [&](uint64_t r, const double* values) {
        for (size_t c = 0; c < channel_property.size(); ++c)
            colors.setValue(r, static_cast<int>(c), values[channel_property[c]]);
        if (r % 256 == 0)
            progress.progress(static_cast<double>(r) * 100.0 / static_cast<double>(n));
    });
    if (!read) return false;
    tracks->colors.swap(colors);
    return true;
}

bool readPointsPly(PointCloud::Points* points,
                   const ProgressCallback& progress,
                   std::istream& in,
                   uint64_t limit) {
    if (points == nullptr) throw null_point_cloud_points();
    PlyHeader header;
    if (!readHeader(in, limit, header)) return false;
    bool ok = true;
    const PlyElement* vertex = seekVertex(in, header, ok);
    if (!ok) return false;
    std::vector<PointCloud::Point> data;
    if (vertex != nullptr) {
        const int ix = vertex->find("x"), iy = vertex->find("y"), iz = vertex->find("z");
        const int iw = vertex->find("w"), id = vertex->find("id");
        data.resize(static_cast<size_t>(vertex->count));
        const uint64_t n = vertex->count;
        const bool read = forEachRecord(in, header, *vertex, [&](uint64_t r, const double* v) {
            PointCloud::Point& p = data[static_cast<size_t>(r)];
            p.x = ix >= 0 ? static_cast<float>(v[ix]) : 0.0f;
            p.y = iy >= 0 ? static_cast<float>(v[iy]) : 0.0f;
            p.z = iz >= 0 ? static_cast<float>(v[iz]) : 0.0f;
            p.w = iw >= 0 ? static_cast<float>(v[iw]) : 1.0f;
            p.track = id >= 0 ? static_cast<uint32_t>(toInt32(v[id])) : 0u;
            p.flags = 1;
            if (r % 256 == 0)
                progress.progress(static_cast<double>(r) * 100.0 / static_cast<double>(n));
        });
        if (!read) return false;
    }
    points->data.swap(data);
    return true;
}

bool readProjectionsPly(PointCloud::Projections* projections, std::istream& in, uint64_t limit) {
    if (projections == nullptr) throw null_point_cloud_projections();
    PlyHeader header;
    if (!readHeader(in, limit, header)) return false;
    bool ok = true;
    const PlyElement* vertex = seekVertex(in, header, ok);
    if (!ok) return false;
    std::vector<PointCloud::Projection> data;
    if (vertex != nullptr) {
        const int ix = vertex->find("x"), iy = vertex->find("y"), is = vertex->find("size");
        const int id = vertex->find("id"), ik = vertex->find("keypoint");
        data.resize(static_cast<size_t>(vertex->count));
        const bool read = forEachRecord(in, header, *vertex, [&](uint64_t r, const double* v) {
            PointCloud::Projection& p = data[static_cast<size_t>(r)];
            p.x = ix >= 0 ? static_cast<float>(v[ix]) : 0.0f;
            p.y = iy >= 0 ? static_cast<float>(v[iy]) : 0.0f;
            p.size = is >= 0 ? static_cast<float>(v[is]) : 0.0f;
            p.track = id >= 0 ? toInt32(v[id]) : 0;
            p.keypoint = ik >= 0 ? toInt32(v[ik]) : -1;
        });
        if (!read) return false;
    }
    projections->data.swap(data);
    return true;
}

}  // namespace quarvel
