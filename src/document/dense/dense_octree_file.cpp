#include "document/dense/dense_octree_file.h"

#include "core/file_utils.h"
#include "core/utf8_fstream.h"
#include "document/dense/tree_cursor.h"
#include "image/data_type.h"

#include <algorithm>
#include <cstring>
#include <istream>
#include <limits>
#include <ostream>
#include <stdexcept>

namespace quarvel {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the octree file is little-endian and is read and written by plain copies");

namespace {

constexpr uint32_t kTagProperties = 0x0201434F;
constexpr uint32_t kTagProperty = 0x0403434F;
constexpr uint32_t kTagIndex = 0x0605434F;
constexpr uint32_t kTagArray = 0x0807434F;
constexpr uint32_t kTagCrs = 0x0A09434F;
constexpr uint32_t kTagTrailer = 0x0C0B434F;

constexpr uint64_t kPropertyHeaderSize = 32;
constexpr uint64_t kPropertyRecordSize = 48;
constexpr uint64_t kIndexHeaderSize = 160;
constexpr uint64_t kArrayHeaderSize = 56;
constexpr uint64_t kCrsHeaderSize = 160;
constexpr uint64_t kTrailerSize = 32;
constexpr uint64_t kNodeHeadSize = 16;

constexpr uint32_t kIdTree = DenseOctreeFile::fourCC("TREE");
constexpr uint32_t kIdOffsets = DenseOctreeFile::fourCC("OFFS");
constexpr uint32_t kIdSizes = DenseOctreeFile::fourCC("SIZE");
constexpr uint32_t kIdNode = DenseOctreeFile::fourCC("NODE");

template <class T>
void put(char* at, T value) {
    std::memcpy(at, &value, sizeof(T));
}

template <class T>
T get(const char* at) {
    T value;
    std::memcpy(&value, at, sizeof(T));
    return value;
}

bool good(const std::ios& stream) {
    return !stream.fail() && !stream.bad();
}

// Bytes from the current position to the end of the stream; the position is kept.
uint64_t remaining(std::istream& in) {
    const std::streampos here = in.tellg();
    if (here < 0) return 0;
    in.seekg(0, std::ios::end);
    const std::streampos end = in.tellg();
    in.seekg(here);
    if (end < here) return 0;
    return static_cast<uint64_t>(end - here);
}

uint64_t streamLength(std::istream& in) {
    in.seekg(0, std::ios::end);
    const std::streampos end = in.tellg();
    return end < 0 ? 0 : static_cast<uint64_t>(end);
}

// The point count of a NODE record sits in a uint32: a larger node has no file form.
bool fitsRecord(size_t count) {
    return count <= std::numeric_limits<uint32_t>::max();
}

// Gathers byte `field` of every point into the scratch buffer.
void gatherPlane(const std::vector<DenseTree::Point>& points, size_t field, char* plane) {
    const char* base = reinterpret_cast<const char*>(points.data());
    const size_t n = points.size();
    for (size_t i = 0; i < n; ++i) plane[i] = base[i * sizeof(DenseTree::Point) + field];
}

void scatterPlane(std::vector<DenseTree::Point>& points, size_t field, const char* plane) {
    char* base = reinterpret_cast<char*>(points.data());
    const size_t n = points.size();
    for (size_t i = 0; i < n; ++i) base[i * sizeof(DenseTree::Point) + field] = plane[i];
}

struct ArrayRecord {
    uint32_t id;
    uint32_t bits;
    uint64_t count;
    const char* data;
};

bool writeArray(std::ostream& out, const ArrayRecord& record) {
    char head[kArrayHeaderSize] = {};
    const uint64_t payload = record.count * (record.bits / 8);
    put<uint32_t>(head, kTagArray);
    put<uint64_t>(head + 8, payload + kArrayHeaderSize);
    put<uint32_t>(head + 16, record.id);
    put<uint32_t>(head + 28, record.bits);
    put<uint64_t>(head + 32, record.count);
    out.write(head, sizeof(head));
    if (payload > 0) out.write(record.data, static_cast<std::streamsize>(payload));
    return good(out);
}

}  // namespace

void DenseOctreeFile::colorPropertyType(int data_type, uint32_t& value_type, uint32_t& bits) {
    switch (data_type) {
        case kDataTypeUInt8:
            value_type = 0, bits = 8;
            break;
        case kDataTypeInt16:
            value_type = 1, bits = 16;
            break;
        case kDataTypeUInt16:
            value_type = 0, bits = 16;
            break;
        case kDataTypeFloat16:
            value_type = 2, bits = 16;
            break;
        case kDataTypeInt32:
            value_type = 1, bits = 32;
            break;
        case kDataTypeUInt32:
            value_type = 0, bits = 32;
            break;
        case kDataTypeFloat32:
            value_type = 2, bits = 32;
            break;
        case kDataTypeInt64:
            value_type = 1, bits = 64;
            break;
        case kDataTypeUInt64:
            value_type = 0, bits = 64;
            break;
        case kDataTypeFloat64:
            value_type = 2, bits = 64;
            break;
        default:
            value_type = 1, bits = 8;
            break;
    }
}

int DenseOctreeFile::colorDataType(uint32_t value_type, uint32_t bits) {
    static const struct {
        uint32_t value_type, bits;
        int type;
    } kTable[] = {{0, 8, kDataTypeUInt8},
                  {1, 8, kDataTypeInt8},
                  {0, 16, kDataTypeUInt16},
                  {1, 16, kDataTypeInt16},
                  {2, 16, kDataTypeFloat16},
                  {0, 32, kDataTypeUInt32},
                  {1, 32, kDataTypeInt32},
                  {2, 32, kDataTypeFloat32},
                  {0, 64, kDataTypeUInt64},
                  {1, 64, kDataTypeInt64},
                  {2, 64, kDataTypeFloat64}};
    for (const auto& entry : kTable) {
        if (entry.value_type == value_type && entry.bits == bits) return entry.type;
    }
    return 0;
}

uint64_t DenseOctreeFile::pointRecordSize(const DenseTree::NodeData& attributes) {
    const ColorArray& colors = attributes.colors;
    const uint64_t color = colors.channelCount() > 0 ? colors.elementSize() : 0;
    return 4 + (attributes.hasNormals ? 3 : 0) + color;
}

bool DenseOctreeFile::writeProperties(std::ostream& out, const std::vector<Property>& properties) {
    char head[kPropertyHeaderSize] = {};
    put<uint32_t>(head, kTagProperties);
    put<uint64_t>(head + 8, kPropertyHeaderSize);
    put<uint32_t>(head + 16, static_cast<uint32_t>(properties.size()));
    out.write(head, sizeof(head));
    for (const Property& property : properties) {
        char record[kPropertyRecordSize] = {};
        put<uint32_t>(record, kTagProperty);
        put<uint64_t>(record + 8, kPropertyRecordSize);
        put<uint32_t>(record + 16, property.id);
        put<uint32_t>(record + 20, property.reserved);
        put<uint32_t>(record + 24, property.valueType);
        put<uint32_t>(record + 28, property.bits);
        out.write(record, sizeof(record));
    }
    return good(out);
}

bool DenseOctreeFile::readProperties(std::istream& in, std::vector<Property>& properties) {
    properties.clear();
    char head[kPropertyHeaderSize];
    if (!in.read(head, sizeof(head))) return false;
    if (get<uint32_t>(head) != kTagProperties || get<uint32_t>(head + 4) != 0 ||
        get<uint64_t>(head + 8) != kPropertyHeaderSize)
        return false;
    const uint32_t count = get<uint32_t>(head + 16);
    if (count > remaining(in) / kPropertyRecordSize) return false;
    properties.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        char record[kPropertyRecordSize];
        if (!in.read(record, sizeof(record))) return false;
        Property property;
        property.id = get<uint32_t>(record + 16);
        property.reserved = get<uint32_t>(record + 20);
        property.valueType = get<uint32_t>(record + 24);
        property.bits = get<uint32_t>(record + 28);
        properties.push_back(property);
    }
    return good(in);
}

bool DenseOctreeFile::writeLayout(const DenseOctreeData& tree, std::ostream& out) {
    const ColorArray& colors = tree.attributes.colors;
    if (colors.dataType() > kDataTypeFloat64) return false;
    std::vector<Property> properties;
    for (uint32_t id : {fourCC("POSX"), fourCC("POSY"), fourCC("POSZ")})
        properties.push_back({id, 0, 8, 0});
    if (tree.attributes.hasNormals) {
        for (uint32_t id : {fourCC("NRMX"), fourCC("NRMY"), fourCC("NRMZ")})
            properties.push_back({id, 1, 8, 0});
    }
    uint32_t value_type = 0;
    uint32_t bits = 0;
    colorPropertyType(colors.dataType(), value_type, bits);
    const ChannelRoles& roles = colors.roles();
    for (int i = 0; i < colors.channelCount(); ++i) {
        uint32_t id = fourCC("CLRX");
        if (i == roles.red)
            id = fourCC("CLRR");
        else if (i == roles.green)
            id = fourCC("CLRG");
        else if (i == roles.blue)
            id = fourCC("CLRB");
        else if (i == roles.nir)
            id = fourCC("CLRN");
        properties.push_back({id, value_type, bits, 0});
    }
    properties.push_back({fourCC("CLAS"), 0, 8, 0});
    return writeProperties(out, properties);
}

bool DenseOctreeFile::readLayout(DenseOctreeData& tree, std::istream& in) {
    std::vector<Property> properties;
    if (!readProperties(in, properties)) return false;
    ChannelLayout layout;
    int channel = 0;
    int data_type = 0;
    bool normals = false;
    for (const Property& property : properties) {
        int* role = nullptr;
        if (property.id == fourCC("CLRR"))
            role = &layout.roles.red;
        else if (property.id == fourCC("CLRG"))
            role = &layout.roles.green;
        else if (property.id == fourCC("CLRB"))
            role = &layout.roles.blue;
        else if (property.id == fourCC("CLRN"))
            role = &layout.roles.nir;
        const bool color = role != nullptr || property.id == fourCC("CLRX");
        if (color) {
            if (role != nullptr) *role = channel;
            ++channel;
            data_type = colorDataType(property.valueType, property.bits);
        } else if (property.id == fourCC("NRMX") || property.id == fourCC("NRMY") ||
                   property.id == fourCC("NRMZ")) {
            normals = true;
        }
    }
    // A colour channel of unknown sample type has no size: the node records could not be
    // sized from it.
    if (channel > 0 && data_type == 0) return false;
    layout.count = channel;
    ColorArray colors;
    colors.resize(0, layout, data_type);
    tree.attributes.colors.swap(colors);
    tree.attributes.hasNormals = normals;
    return true;
}

bool DenseOctreeFile::writeColors(std::ostream& out,
                                  const ColorArray& colors,
                                  std::vector<char>& scratch) {
    if (colors.bytes().empty()) return true;
    const int channels = colors.channelCount();
    if (channels <= 0) return false;
    const size_t sample = colors.sampleSize();
    const size_t element = colors.elementSize();
    if (element == 0) return false;
    const size_t n = colors.bytes().size() / element;
    if (scratch.size() < n * sample) scratch.resize(n * sample);
    const char* source = colors.bytes().data();
    for (int c = 0; c < channels; ++c) {
        for (size_t i = 0; i < n; ++i)
            std::memcpy(scratch.data() + i * sample, source + i * element + c * sample, sample);
        out.write(scratch.data(), static_cast<std::streamsize>(n * sample));
    }
    return good(out);
}

bool DenseOctreeFile::readColors(std::istream& in, ColorArray& colors, std::vector<char>& scratch) {
    const int channels = colors.channelCount();
    const size_t sample = colors.sampleSize();
    const size_t element = colors.elementSize();
    if (channels <= 0 || element == 0) return true;
    const size_t n = colors.bytes().size() / element;
    if (scratch.size() < n * sample) scratch.resize(n * sample);
    char* target = colors.bytes().data();
    for (int c = 0; c < channels; ++c) {
        if (!in.read(scratch.data(), static_cast<std::streamsize>(n * sample))) return false;
        for (size_t i = 0; i < n; ++i)
            std::memcpy(target + i * element + c * sample, scratch.data() + i * sample, sample);
    }
    return good(in);
}

bool DenseOctreeFile::writeNode(const DenseTree::NodeData& node,
                                std::ostream& out,
                                std::vector<char>& scratch) {
    const size_t n = node.points.size();
    if (!fitsRecord(n)) return false;
    char head[kNodeHeadSize] = {};
    put<uint32_t>(head, kIdNode);
    put<uint32_t>(head + 8, static_cast<uint32_t>(n));
    out.write(head, sizeof(head));
    if (n == 0) return good(out);
    if (scratch.size() < n) scratch.resize(n);
    const size_t normal_fields = node.hasNormals ? 6 : 3;
    for (size_t field = 0; field < normal_fields; ++field) {
        gatherPlane(node.points, field, scratch.data());
        out.write(scratch.data(), static_cast<std::streamsize>(n));
    }
    writeColors(out, node.colors, scratch);
    gatherPlane(node.points, 6, scratch.data());
    out.write(scratch.data(), static_cast<std::streamsize>(n));
    return good(out);
}

bool DenseOctreeFile::writeNode(const DenseTree::NodeData& node, std::ostream& out) {
    std::vector<char> scratch;
    return writeNode(node, out, scratch);
}

bool DenseOctreeFile::readNode(DenseTree::NodeData& node,
                               std::istream& in,
                               std::vector<char>& scratch) {
    char head[kNodeHeadSize];
    if (!in.read(head, sizeof(head))) return false;
    if (get<uint32_t>(head) != kIdNode || get<uint32_t>(head + 4) != 0 ||
        get<uint32_t>(head + 12) != 0)
        return false;
    const uint64_t n = get<uint32_t>(head + 8);
    // The count sizes the point and colour storage: it must fit in what the stream still holds.
    if (n > 0 && n > remaining(in) / pointRecordSize(node)) return false;
    node.points.assign(n, DenseTree::Point());
    ColorArray& colors = node.colors;
    colors.resize(colors.channelCount() > 0 ? n : 0, colors.channelLayout(), colors.dataType());
    if (scratch.size() < n) scratch.resize(n);
    if (n == 0) return true;
    for (size_t field = 0; field < 3; ++field) {
        if (!in.read(scratch.data(), static_cast<std::streamsize>(n))) return false;
        scatterPlane(node.points, field, scratch.data());
    }
    if (node.hasNormals) {
        for (size_t field = 3; field < 6; ++field) {
            if (!in.read(scratch.data(), static_cast<std::streamsize>(n))) return false;
            scatterPlane(node.points, field, scratch.data());
        }
    }
    if (!readColors(in, colors, scratch)) return false;
    if (!in.read(scratch.data(), static_cast<std::streamsize>(n))) return false;
    scatterPlane(node.points, 6, scratch.data());
    return good(in);
}

bool DenseOctreeFile::readNode(DenseTree::NodeData& node, std::istream& in) {
    std::vector<char> scratch;
    return readNode(node, in, scratch);
}

bool DenseOctreeFile::writeIndex(const DenseOctreeData& tree, std::ostream& out) {
    const std::streampos start_pos = out.tellp();
    if (start_pos < 0) return false;
    const uint64_t index_start = static_cast<uint64_t>(start_pos);

    std::vector<uint8_t> masks;
    std::vector<uint64_t> offsets;
    std::vector<uint32_t> sizes;
    const size_t node_count = tree.index.nodes.size();
    masks.reserve(node_count);
    for (TreeCursor cursor(tree.index); !cursor.ended(); cursor.advance()) {
        const int node = cursor.current().index;
        uint8_t mask = 0;
        for (int o = 0; o < 8; ++o)
            if (tree.index.nodes[node].children[o] >= 0) mask |= static_cast<uint8_t>(1u << o);
        masks.push_back(mask);
        if (!tree.offsets.empty())
            offsets.push_back(static_cast<size_t>(node) < tree.offsets.size() ? tree.offsets[node]
                                                                              : 0);
        if (!tree.sizes.empty())
            sizes.push_back(static_cast<size_t>(node) < tree.sizes.size() ? tree.sizes[node] : 0);
    }
    std::vector<ArrayRecord> arrays;
    if (!masks.empty()) {
        arrays.push_back({kIdTree, 8, masks.size(), reinterpret_cast<const char*>(masks.data())});
        if (!offsets.empty())
            arrays.push_back(
                {kIdOffsets, 64, offsets.size(), reinterpret_cast<const char*>(offsets.data())});
        if (!sizes.empty())
            arrays.push_back(
                {kIdSizes, 32, sizes.size(), reinterpret_cast<const char*>(sizes.data())});
    }

    char head[kIndexHeaderSize] = {};
    put<uint32_t>(head, kTagIndex);
    put<uint64_t>(head + 8, kIndexHeaderSize);
    put<uint32_t>(head + 16, 1);
    put<uint32_t>(head + 20, static_cast<uint32_t>(arrays.size()));
    put<int32_t>(head + 24, tree.index.levels);
    for (int axis = 0; axis < 3; ++axis) {
        put<double>(head + 64 + 8 * axis, tree.index.origin[axis]);
        put<double>(head + 88 + 8 * axis, tree.index.size[axis]);
        put<double>(head + 112 + 8 * axis, tree.index.dataMin[axis]);
        put<double>(head + 136 + 8 * axis, tree.index.dataMax[axis]);
    }
    out.write(head, sizeof(head));
    for (const ArrayRecord& array : arrays)
        if (!writeArray(out, array)) return false;
    if (!writeCrs(tree, out)) return false;
    return writeTrailer(index_start, out);
}

bool DenseOctreeFile::writeCrs(const DenseOctreeData& tree, std::ostream& out) {
    const std::string wkt = tree.crs.isValid() ? tree.crs.wkt(false) : std::string();
    char head[kCrsHeaderSize] = {};
    put<uint32_t>(head, kTagCrs);
    put<uint64_t>(head + 8, kCrsHeaderSize + wkt.size());
    put<uint32_t>(head + 16, static_cast<uint32_t>(wkt.size()));
    for (int i = 0; i < 16; ++i) put<double>(head + 32 + 8 * i, tree.transform.m[i]);
    out.write(head, sizeof(head));
    out.write(wkt.data(), static_cast<std::streamsize>(wkt.size()));
    return good(out);
}

bool DenseOctreeFile::readCrs(DenseOctreeData& tree, std::istream& in, uint64_t limit) {
    char head[kCrsHeaderSize];
    if (!in.read(head, sizeof(head))) return false;
    if (get<uint32_t>(head) != kTagCrs || get<uint32_t>(head + 4) != 0) return false;
    const uint32_t length = get<uint32_t>(head + 16);
    if (length > limit) return false;
    CoordinateSystem crs;
    crs.init("LOCAL");
    if (length > 0) {
        std::string text(length, '\0');
        if (!in.read(&text[0], length)) return false;
        // An unreadable definition leaves the local system, as older files expect.
        (void)crs.init(text);
    }
    tree.crs = crs;
    for (int i = 0; i < 16; ++i) tree.transform.m[i] = get<double>(head + 32 + 8 * i);
    return true;
}

bool DenseOctreeFile::writeTrailer(uint64_t index_start, std::ostream& out) {
    const std::streampos here = out.tellp();
    if (here < 0 || static_cast<uint64_t>(here) < index_start) return false;
    char trailer[kTrailerSize] = {};
    put<uint32_t>(trailer, kTagTrailer);
    put<uint64_t>(trailer + 8, kTrailerSize);
    put<uint64_t>(trailer + 16, index_start);
    put<uint64_t>(trailer + 24, static_cast<uint64_t>(here) - index_start);
    out.write(trailer, sizeof(trailer));
    return good(out);
}

bool DenseOctreeFile::readTrailer(std::istream& in, uint64_t& index_start, uint64_t& index_length) {
    const uint64_t length = streamLength(in);
    if (length < kTrailerSize) return false;
    in.seekg(static_cast<std::streamoff>(length - kTrailerSize));
    char trailer[kTrailerSize];
    if (!in.read(trailer, sizeof(trailer))) return false;
    if (get<uint32_t>(trailer) != kTagTrailer) return false;
    index_start = get<uint64_t>(trailer + 16);
    index_length = get<uint64_t>(trailer + 24);
    // The index must lie between the property table and the trailer.
    return index_start >= kPropertyHeaderSize &&
           index_start + kIndexHeaderSize <= length - kTrailerSize;
}

bool DenseOctreeFile::readIndex(DenseOctreeData& tree, std::istream& in) {
    uint64_t index_start = 0;
    uint64_t index_length = 0;
    if (!readTrailer(in, index_start, index_length)) return false;
    const uint64_t end = streamLength(in) - kTrailerSize;
    in.seekg(static_cast<std::streamoff>(index_start));
    char head[kIndexHeaderSize];
    if (!in.read(head, sizeof(head))) return false;
    if (get<uint32_t>(head) != kTagIndex || get<uint32_t>(head + 4) != 0) return false;
    const uint32_t array_count = get<uint32_t>(head + 20);
    const int32_t levels = get<int32_t>(head + 24);
    if (levels < 0 || levels > kMaxDenseLevels) return false;
    uint64_t position = index_start + kIndexHeaderSize;
    if (array_count > (end - position) / kArrayHeaderSize) return false;
    tree.index.levels = levels;
    for (int axis = 0; axis < 3; ++axis) {
        tree.index.origin[axis] = get<double>(head + 64 + 8 * axis);
        tree.index.size[axis] = get<double>(head + 88 + 8 * axis);
        tree.index.dataMin[axis] = get<double>(head + 112 + 8 * axis);
        tree.index.dataMax[axis] = get<double>(head + 136 + 8 * axis);
    }

    PackedTreeIndex packed;
    std::vector<uint64_t> offsets;
    std::vector<uint32_t> sizes;
    bool has_offsets = false;
    bool has_sizes = false;
    for (uint32_t a = 0; a < array_count; ++a) {
        char record[kArrayHeaderSize];
        if (position + kArrayHeaderSize > end || !in.read(record, sizeof(record))) return false;
        position += kArrayHeaderSize;
        if (get<uint32_t>(record) != kTagArray || get<uint32_t>(record + 4) != 0) return false;
        const uint32_t id = get<uint32_t>(record + 16);
        const uint32_t reserved = get<uint32_t>(record + 20);
        const uint32_t value_type = get<uint32_t>(record + 24);
        const uint32_t bits = get<uint32_t>(record + 28);
        const uint64_t count = get<uint64_t>(record + 32);
        const uint64_t value_size = bits / 8;
        // The recorded size must equal count x value size + header; checked by division so
        // that a huge count cannot wrap around.
        const uint64_t recorded = get<uint64_t>(record + 8);
        if (recorded < kArrayHeaderSize) return false;
        const uint64_t payload = recorded - kArrayHeaderSize;
        if (value_size == 0 ? payload != 0
                            : (payload % value_size != 0 || payload / value_size != count))
            return false;
        if (id != kIdTree && id != kIdOffsets && id != kIdSizes) continue;
        const uint32_t want_bits = id == kIdTree ? 8 : id == kIdOffsets ? 64 : 32;
        if (value_type != 0 || bits != want_bits || reserved != 0) return false;
        if (payload > end - position) return false;
        char* target = nullptr;
        if (id == kIdTree) {
            packed.bytes.resize(count);
            target = reinterpret_cast<char*>(packed.bytes.data());
        } else if (id == kIdOffsets) {
            offsets.resize(count);
            target = reinterpret_cast<char*>(offsets.data());
            has_offsets = true;
        } else {
            sizes.resize(count);
            target = reinterpret_cast<char*>(sizes.data());
            has_sizes = true;
        }
        if (payload > 0 && !in.read(target, static_cast<std::streamsize>(payload))) return false;
        position += payload;
    }
    const uint64_t node_count = packed.bytes.size();
    // One offset and one size per node: shorter or longer arrays would index past the nodes.
    if ((has_offsets && offsets.size() != node_count) || (has_sizes && sizes.size() != node_count))
        return false;
    if (!readCrs(tree, in, end - std::min(end, position + kCrsHeaderSize))) return false;
    TreeIndex rebuilt = tree.index;
    if (!rebuilt.fromPacked(std::move(packed))) return false;
    // No node may lie deeper than the levels the file declares.
    if (!rebuilt.nodes.empty()) {
        for (TreeCursor cursor(rebuilt); !cursor.ended(); cursor.advance())
            if (cursor.depth() >= levels) return false;
    }
    tree.index.nodes.swap(rebuilt.nodes);
    tree.offsets.swap(offsets);
    tree.sizes.swap(sizes);
    return true;
}

bool DenseOctreeFile::checkRecords(const DenseOctreeData& tree,
                                   uint64_t properties_end,
                                   std::istream& in) {
    uint64_t index_start = 0;
    uint64_t index_length = 0;
    if (!readTrailer(in, index_start, index_length)) return false;
    const uint64_t point_size = pointRecordSize(tree.attributes);
    for (size_t i = 0; i < tree.offsets.size(); ++i) {
        const uint64_t offset = tree.offsets[i];
        if (offset < properties_end || offset > index_start || index_start - offset < kNodeHeadSize)
            return false;
        const uint64_t room = index_start - offset - kNodeHeadSize;
        if (!tree.sizes.empty() && tree.sizes[i] > 0 && tree.sizes[i] > room / point_size)
            return false;
    }
    // Without offsets no node can be reached; a tree with nodes must have them.
    return tree.index.nodes.empty() || !tree.offsets.empty();
}

// --- reading whole files -------------------------------------------------------------------

struct DenseOctreeReader::Impl {
    utf8::ifstream stream;
};

DenseOctreeReader::DenseOctreeReader(const std::string& path)
    : path_(path), impl_(std::make_unique<Impl>()) {
    const std::runtime_error damaged("Can't open dense cloud: " + path);
    try {
        impl_->stream.open(path, std::ios::in | std::ios::binary);
    } catch (const std::exception&) {
        throw damaged;
    }
    std::istream& in = impl_->stream;
    in.seekg(0);
    if (!DenseOctreeFile::readLayout(tree_, in)) throw damaged;
    const uint64_t properties_end = static_cast<uint64_t>(in.tellg());
    if (!DenseOctreeFile::readIndex(tree_, in)) throw damaged;
    if (!DenseOctreeFile::checkRecords(tree_, properties_end, in)) throw damaged;
}

DenseOctreeReader::~DenseOctreeReader() = default;

void DenseOctreeReader::readNode(int node, DenseTree::NodeData& out) {
    TreeIndex::NodeInfo info;
    info.index = node;
    info.slot = 0;
    if (node >= 0 && node < nodeCount()) info.box = tree_.index.nodeBounds(node);
    readNode(info, out);
}

void DenseOctreeReader::readNode(const TreeIndex::NodeInfo& info, DenseTree::NodeData& out) {
    if (info.index < 0 || info.slot < 0) {
        out = DenseTree::NodeData();
        throw std::runtime_error("Can't read dense cloud: invalid node: " + path_);
    }
    if (static_cast<size_t>(info.index) >= tree_.offsets.size())
        throw std::runtime_error("Can't read dense cloud: out of range node: " + path_);
    out.colors.copyFormat(tree_.attributes.colors);
    out.hasNormals = tree_.attributes.hasNormals;
    std::istream& in = impl_->stream;
    in.clear();
    in.seekg(static_cast<std::streamoff>(tree_.offsets[info.index]));
    bool ok = DenseOctreeFile::readNode(out, in, scratch_);
    if (ok && !tree_.sizes.empty()) ok = out.points.size() == tree_.sizes[info.index];
    if (!ok) throw std::runtime_error("Can't read dense cloud: bad stream: " + path_);
    out.info = info;
}

// --- writing whole files -------------------------------------------------------------------

struct DenseOctreeWriter::Impl {
    std::string path;
    std::string temporary;
    TemporaryFiles cleanup;
    utf8::ofstream stream;
    DenseOctreeData tree;
    std::vector<char> scratch;
    std::vector<uint64_t> offsets;
    std::vector<uint32_t> sizes;
    std::vector<uint8_t> written;
};

DenseOctreeWriter::DenseOctreeWriter(const std::string& path, const DenseTree::NodeData& attributes)
    : impl_(std::make_unique<Impl>()) {
    impl_->path = path;
    impl_->temporary = path + ".tmp";
    impl_->tree.attributes.colors.copyFormat(attributes.colors);
    impl_->tree.attributes.hasNormals = attributes.hasNormals;
    impl_->cleanup.add(impl_->temporary);
    impl_->stream.open(impl_->temporary, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!DenseOctreeFile::writeLayout(impl_->tree, impl_->stream))
        throw std::runtime_error("Can't write dense cloud: " + path);
}

DenseOctreeWriter::~DenseOctreeWriter() = default;

void DenseOctreeWriter::writeNode(int index, const DenseTree::NodeData& node) {
    if (index < 0)
        throw std::runtime_error("Can't write dense cloud: invalid node: " + impl_->path);
    if (node.hasNormals != impl_->tree.attributes.hasNormals)
        throw std::runtime_error("Can't write dense cloud: " + impl_->path);
    const size_t at = static_cast<size_t>(index);
    if (impl_->offsets.size() <= at) {
        impl_->offsets.resize(at + 1, 0);
        impl_->sizes.resize(at + 1, 0);
        impl_->written.resize(at + 1, 0);
    }
    const std::streampos here = impl_->stream.tellp();
    if (here < 0 || !fitsRecord(node.points.size()))
        throw std::runtime_error("Can't write dense cloud: " + impl_->path);
    // Colours must be the file's format and one per point, else the planes would not line up.
    const ColorArray& colors = node.colors;
    const ColorArray& format = impl_->tree.attributes.colors;
    const bool colors_ok = colors.bytes().empty()
                               ? format.channelCount() == 0 || node.points.empty()
                               : colors.dataType() == format.dataType() &&
                                     colors.channelCount() == format.channelCount() &&
                                     colors.size() == node.points.size();
    if (!colors_ok)
        throw std::runtime_error("Can't write dense cloud: wrong point count: " + impl_->path);
    impl_->offsets[at] = static_cast<uint64_t>(here);
    impl_->sizes[at] = static_cast<uint32_t>(node.points.size());
    impl_->written[at] = 1;
    if (!DenseOctreeFile::writeNode(node, impl_->stream, impl_->scratch))
        throw std::runtime_error("Can't write dense cloud: bad stream: " + impl_->path);
}

void DenseOctreeWriter::finish(const TreeIndex& index,
                               const matrix4x4<double>& transform,
                               const CoordinateSystem& crs) {
    Impl& impl = *impl_;
    const size_t node_count = index.nodes.size();
    if (impl.offsets.size() > node_count)
        throw std::runtime_error("Can't write dense cloud: out of range node: " + impl.path);
    impl.offsets.resize(node_count, 0);
    impl.sizes.resize(node_count, 0);
    impl.written.resize(node_count, 0);
    // Nodes never written get an empty record so that every offset names a real record.
    DenseTree::NodeData empty;
    empty.hasNormals = impl.tree.attributes.hasNormals;
    for (size_t i = 0; i < node_count; ++i) {
        if (impl.written[i]) continue;
        impl.offsets[i] = static_cast<uint64_t>(impl.stream.tellp());
        impl.sizes[i] = 0;
        DenseOctreeFile::writeNode(empty, impl.stream, impl.scratch);
    }
    impl.tree.index = index;
    impl.tree.transform = transform;
    impl.tree.crs = crs;
    impl.tree.offsets.swap(impl.offsets);
    impl.tree.sizes.swap(impl.sizes);
    if (!DenseOctreeFile::writeIndex(impl.tree, impl.stream))
        throw std::runtime_error("Can't write dense cloud: bad stream: " + impl.path);
    impl.stream.close();
    replaceFile(impl.path, impl.temporary);
    impl.cleanup.clear();
}

}  // namespace quarvel
