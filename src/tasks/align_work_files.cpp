#include "tasks/align_work_files.h"

#include "align/camera_block.h"
#include "core/exceptions.h"
#include "core/file_utils.h"
#include "core/utf8_fstream.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>
#include <limits>
#include <stdexcept>

namespace quarvel {

namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "work files are written in the host byte order, which must be little-endian");

constexpr size_t kStreamBuffer = 10485760;
constexpr uint64_t kNoStation = std::numeric_limits<uint64_t>::max();

constexpr uint64_t kAntennaSize = 248;
constexpr uint64_t kSensorSize = 288;
constexpr uint64_t kStationSize = 36;
constexpr uint64_t kCameraSize = 320;
constexpr uint64_t kImageSize = 68;
constexpr uint64_t kControlPointSize = 144;
constexpr uint64_t kProjectionSize = 32;
constexpr uint64_t kScalebarSize = 32;
constexpr uint64_t kPointSize = 44;
constexpr uint64_t kTransformSize = 116;
constexpr uint64_t kMergingEntrySize = 4 + 16 * 8;

// A record built field by field in the order of the file, then written in one piece.
class Record {
public:
    template <class T>
    void put(const T& value) {
        const size_t at = bytes_.size();
        bytes_.resize(at + sizeof(T));
        std::memcpy(bytes_.data() + at, &value, sizeof(T));
    }
    void putFlag(bool value) { put<uint32_t>(value ? 1u : 0u); }
    void putVector(const vector3<double>& v) {
        for (int i = 0; i < 3; ++i) put<double>(v.e[i]);
    }
    void putMatrix(const matrix3x3<double>& m) {
        for (int i = 0; i < 9; ++i) put<double>(m.m[i]);
    }
    void clear() { bytes_.clear(); }
    bool writeTo(std::ostream& out) const {
        out.write(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
        return static_cast<bool>(out);
    }

private:
    std::vector<char> bytes_;
};

// Reads fields from a stream that never goes past limit, the end of the file's data.
class Reader {
public:
    Reader(std::istream& in, uint64_t limit) : in_(in), limit_(limit) {}

    bool seek(uint64_t position) {
        if (position > limit_) return false;
        in_.seekg(static_cast<std::streamoff>(position));
        return static_cast<bool>(in_);
    }
    uint64_t remaining() {
        const std::streamoff at = in_.tellg();
        if (at < 0 || static_cast<uint64_t>(at) > limit_) return 0;
        return limit_ - static_cast<uint64_t>(at);
    }
    // True when count records of size bytes fit in what is left; guards every allocation.
    bool fits(uint64_t count, uint64_t size) { return size == 0 || count <= remaining() / size; }
    bool read(void* data, uint64_t size) {
        if (size > remaining()) return false;
        in_.read(static_cast<char*>(data), static_cast<std::streamsize>(size));
        return static_cast<bool>(in_);
    }
    template <class T>
    bool get(T& value) {
        return read(&value, sizeof(T));
    }
    bool getFlag(bool& value) {
        uint32_t v = 0;
        if (!get(v)) return false;
        value = v != 0;
        return true;
    }
    bool getVector(vector3<double>& v) { return read(v.e, sizeof(v.e)); }
    bool getMatrix(matrix3x3<double>& m) { return read(m.m, sizeof(m.m)); }

private:
    std::istream& in_;
    uint64_t limit_;
};

double secondsSince(std::chrono::steady_clock::time_point start) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return std::max(0.0, seconds);
}

// Writes through a temporary beside the target and moves it into place once closed cleanly.
template <class Fill>
void writeWorkFile(const std::string& path, const char* save_message, Fill fill) {
    const std::string temporary = path + ".tmp";
    utf8::ofstream out(kStreamBuffer);
    try {
        out.open(temporary, std::ios_base::out | std::ios_base::binary | std::ios_base::trunc);
    } catch (const file_io_error&) {
        throw file_io_error("Can't create file: " + path);
    }
    if (!out) throw file_io_error("Can't create file: " + path);
    bool ok = false;
    try {
        ok = fill(out);
        out.close();
        ok = ok && !out.fail();
    } catch (const file_io_error&) {
        ok = false;
    }
    if (!ok) {
        removeFile(temporary);
        throw file_io_error(save_message + path);
    }
    replaceFile(path, temporary);
}

// Opens the file and hands the reader the stream and the file size. open_message is used when
// the file cannot be opened (the load message when null).
template <class Read>
void readWorkFile(const std::string& path,
                  const char* open_message,
                  const char* load_message,
                  Read read) {
    utf8::ifstream in;
    try {
        in.open(path, std::ios_base::in | std::ios_base::binary);
    } catch (const file_io_error&) {
        throw file_io_error((open_message ? open_message : load_message) + path);
    }
    bool ok = false;
    try {
        in.seekg(0, std::ios_base::end);
        const std::streamoff size = in.tellg();
        in.seekg(0, std::ios_base::beg);
        ok = size >= 0 && in && read(in, static_cast<uint64_t>(size));
    } catch (const file_io_error&) {
        ok = false;
    }
    if (!ok) throw file_io_error(load_message + path);
}

// Count and offset table of a table-of-offsets file, records following directly.
bool writeOffsetTable(std::ostream& out, const std::vector<uint64_t>& sizes) {
    Record table;
    table.put<uint64_t>(sizes.size());
    uint64_t offset = 8 + 8 * sizes.size();
    for (uint64_t size : sizes) {
        table.put<uint64_t>(offset);
        offset += size;
    }
    return table.writeTo(out);
}

bool readOffsetTable(Reader& reader, std::vector<uint64_t>& offsets) {
    uint64_t count = 0;
    if (!reader.get(count) || !reader.fits(count, 8)) return false;
    offsets.resize(count);
    return reader.read(offsets.data(), count * 8);
}

// Seeks to record index of a table-of-offsets file; false when it is not in the file.
bool seekRecord(Reader& reader, uint64_t index, uint64_t* count_out) {
    uint64_t count = 0;
    if (!reader.seek(0) || !reader.get(count)) return false;
    if (count_out) *count_out = count;
    if (index >= count) return false;
    uint64_t offset = 0;
    return reader.seek(8 + 8 * index) && reader.get(offset) && reader.seek(offset);
}

bool readKeyGroup(Reader& reader, std::vector<uint32_t>& keys) {
    uint32_t n = 0;
    if (!reader.get(n) || !reader.fits(n, 4)) return false;
    keys.resize(n);
    return reader.read(keys.data(), uint64_t(n) * 4);
}

bool readMergingGroup(Reader& reader, MergingGroup& group) {
    uint32_t n = 0;
    if (!reader.get(n) || !reader.fits(n, kMergingEntrySize)) return false;
    group.resize(n);
    for (MergingEntry& entry : group)
        if (!reader.get(entry.block) || !reader.read(entry.matrix.m, sizeof(entry.matrix.m)))
            return false;
    return true;
}

uint64_t validPointCount(const CameraBlock& block) {
    uint64_t count = 0;
    for (const SFM::Point& p : block.points)
        if (p.flags & SFM::kPointValid) ++count;
    return count;
}

}  // namespace

void printTiming(const std::string& text, double seconds) {
    std::cout << text << std::max(0.0, seconds) << " sec" << std::endl;
}

void saveCameraPartition(const std::vector<std::vector<uint32_t>>& groups,
                         const std::string& path) {
    writeWorkFile(path, "Can't save partition: ", [&](std::ostream& out) {
        std::vector<uint64_t> sizes;
        for (const auto& group : groups) sizes.push_back(4 + 4 * uint64_t(group.size()));
        if (!writeOffsetTable(out, sizes)) return false;
        Record record;
        for (const auto& group : groups) {
            record.clear();
            record.put<uint32_t>(static_cast<uint32_t>(group.size()));
            for (uint32_t key : group) record.put(key);
            if (!record.writeTo(out)) return false;
        }
        return true;
    });
}

std::vector<std::vector<uint32_t>> loadCameraPartition(const std::string& path) {
    std::vector<std::vector<uint32_t>> groups;
    readWorkFile(
        path, "Can't open file: ", "Can't load partition: ", [&](std::istream& in, uint64_t size) {
            Reader reader(in, size);
            std::vector<uint64_t> offsets;
            if (!readOffsetTable(reader, offsets)) return false;
            groups.resize(offsets.size());
            for (size_t g = 0; g < offsets.size(); ++g)
                if (!reader.seek(offsets[g]) || !readKeyGroup(reader, groups[g])) return false;
            return true;
        });
    return groups;
}

std::vector<uint32_t> loadCameraPartitionGroup(uint64_t index, const std::string& path) {
    std::vector<uint32_t> keys;
    readWorkFile(
        path, "Can't open file: ", "Can't load partition: ", [&](std::istream& in, uint64_t size) {
            Reader reader(in, size);
            uint64_t count = 0;
            if (!reader.get(count)) return false;
            if (index >= count)
                throw std::runtime_error("Can't load partition: out of range group index");
            return seekRecord(reader, index, nullptr) && readKeyGroup(reader, keys);
        });
    return keys;
}

std::vector<std::set<uint32_t>> loadCameraPartitionTimed(const std::string& path) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::set<uint32_t>> sets;
    for (const auto& group : loadCameraPartition(path))
        sets.emplace_back(group.begin(), group.end());
    printTiming("loaded camera partition in ", secondsSince(start));
    return sets;
}

void saveMergingGroups(const std::vector<MergingGroup>& groups, const std::string& path) {
    const auto start = std::chrono::steady_clock::now();
    writeWorkFile(path, "Can't save merging groups: ", [&](std::ostream& out) {
        std::vector<uint64_t> sizes;
        for (const auto& group : groups) sizes.push_back(4 + kMergingEntrySize * group.size());
        if (!writeOffsetTable(out, sizes)) return false;
        Record record;
        for (const auto& group : groups) {
            record.clear();
            record.put<uint32_t>(static_cast<uint32_t>(group.size()));
            for (const MergingEntry& entry : group) {
                record.put<int32_t>(entry.block);
                for (double v : entry.matrix.m) record.put(v);
            }
            if (!record.writeTo(out)) return false;
        }
        return true;
    });
    printTiming("saved partition in ", secondsSince(start));
}

std::vector<MergingGroup> loadMergingGroups(const std::string& path) {
    std::vector<MergingGroup> groups;
    readWorkFile(path, nullptr, "Can't load groups: ", [&](std::istream& in, uint64_t size) {
        Reader reader(in, size);
        std::vector<uint64_t> offsets;
        if (!readOffsetTable(reader, offsets)) return false;
        groups.resize(offsets.size());
        for (size_t g = 0; g < offsets.size(); ++g)
            if (!reader.seek(offsets[g]) || !readMergingGroup(reader, groups[g])) return false;
        return true;
    });
    return groups;
}

MergingGroup loadMergingGroup(uint64_t index, const std::string& path) {
    MergingGroup group;
    readWorkFile(path, nullptr, "Can't load group: ", [&](std::istream& in, uint64_t size) {
        Reader reader(in, size);
        return seekRecord(reader, index, nullptr) && readMergingGroup(reader, group);
    });
    return group;
}

void saveMatchCounts(const MatchCounts& counts, const std::string& path) {
    writeWorkFile(path, "Can't save match counts: ", [&](std::ostream& out) {
        Record record;
        record.put<uint64_t>(counts.size());
        for (const auto& entry : counts) {
            record.put<uint32_t>(std::min(entry.first.first, entry.first.second));
            record.put<uint32_t>(std::max(entry.first.first, entry.first.second));
            record.put<uint32_t>(entry.second);
        }
        return record.writeTo(out);
    });
}

MatchCounts loadMatchCounts(const std::string& path) {
    MatchCounts counts;
    readWorkFile(path, nullptr, "Can't load match counts: ", [&](std::istream& in, uint64_t size) {
        Reader reader(in, size);
        uint64_t n = 0;
        if (!reader.get(n) || !reader.fits(n, 12)) return false;
        std::vector<uint32_t> values(n * 3);
        if (!reader.read(values.data(), n * 12)) return false;
        for (uint64_t i = 0; i < n; ++i)
            counts[{values[3 * i], values[3 * i + 1]}] = values[3 * i + 2];
        return true;
    });
    return counts;
}

void saveBlockIndex(const BlockIndex& index, const std::string& path) {
    writeWorkFile(path, "Can't save block index: ", [&](std::ostream& out) {
        Record record;
        record.put<uint64_t>(index.size());
        for (const auto& entry : index) {
            record.put<int32_t>(entry.first);
            record.put<int32_t>(entry.second);
        }
        return record.writeTo(out);
    });
}

BlockIndex loadBlockIndex(const std::string& path) {
    BlockIndex index;
    readWorkFile(path, nullptr, "Can't load block index: ", [&](std::istream& in, uint64_t size) {
        Reader reader(in, size);
        uint64_t n = 0;
        if (!reader.get(n) || !reader.fits(n, 8)) return false;
        index.resize(n);
        for (auto& entry : index) {
            if (!reader.get(entry.first) || !reader.get(entry.second)) return false;
            if (entry.first < 0 || entry.second < 0) return false;
        }
        return true;
    });
    return index;
}

uint64_t cameraBlockSerializedSize(const CameraBlock& block) {
    const uint64_t points = validPointCount(block);
    uint64_t projections = 0;
    for (const auto& cp : block.controlPoints) projections += cp.projections.size();
    return 196 + kAntennaSize * block.antennas.size() + kSensorSize * block.sensors.size() +
           kStationSize * block.stations.size() + kCameraSize * block.cameras.size() +
           kImageSize * block.images.size() + kControlPointSize * block.controlPoints.size() +
           kProjectionSize * projections + kScalebarSize * block.scalebars.size() +
           kPointSize * points;
}

bool writeCameraBlock(std::ostream& out, const CameraBlock& block) {
    Record r;
    r.put<uint64_t>(block.antennas.size());
    for (const SFM::Antenna& a : block.antennas) {
        r.putVector(a.location);
        r.putMatrix(a.rotation);
        r.putVector(a.referenceLocation);
        r.putMatrix(a.referenceRotation);
        r.putVector(a.locationWeights);
        r.putVector(a.rotationWeights);
        r.put<int32_t>(static_cast<int32_t>(a.sensorKey));
        r.putFlag(a.fixed);
    }
    r.put<uint64_t>(block.sensors.size());
    for (const SFM::Sensor& s : block.sensors) {
        const Calibration& c = s.calibration;
        r.put<int32_t>(c.type);
        r.put<uint32_t>(0);
        r.put<int64_t>(static_cast<int64_t>(c.width));
        r.put<int64_t>(static_cast<int64_t>(c.height));
        for (double v : {c.f, c.cx, c.cy, c.b1, c.b2}) r.put(v);
        const BrownCorrection& b = c.brown;
        for (double v : {b.k1, b.k2, b.k3, b.k4, b.p1, b.p2, b.p3, b.p4, b.r2max}) r.put(v);
        for (double v : s.imageRegion) r.put(v);
        r.putVector(s.planeLocation);
        r.putMatrix(s.planeRotation);
        r.put<int32_t>(static_cast<int32_t>(s.key));
        r.putFlag(s.planeRotationFixed);
        r.putFlag(s.planeLocationFixed);
        r.putFlag(s.calibrationFixed);
        r.putFlag(s.initialized);
        r.put<int32_t>(static_cast<int32_t>(s.fitFlags));
    }
    r.put<uint64_t>(block.stations.size());
    for (const SFM::Station& s : block.stations) {
        r.putVector(s.center);
        r.put<int32_t>(static_cast<int32_t>(s.key));
        r.putFlag(s.fixed);
        r.putFlag(s.positioned);
    }
    r.put<uint64_t>(block.cameras.size());
    for (const SFM::Camera& c : block.cameras) {
        r.putMatrix(c.rotation);
        r.put<int32_t>(static_cast<int32_t>(c.antennaIndex));
        r.put<int32_t>(c.stationIndex < block.stations.size() ? static_cast<int32_t>(c.stationIndex)
                                                              : -1);
        r.put<int32_t>(c.key);
        r.putFlag(c.fixed);
        r.putFlag(c.aligned);
        r.putFlag(c.hasLocationReference);
        r.putFlag(c.hasRotationReference);
        r.put<int32_t>(c.angleConvention);
        r.putVector(c.referenceAngles);
        r.putVector(c.rotationWeights);
        r.putMatrix(c.referenceFrame);
        r.putVector(c.referenceLocation);
        r.putMatrix(c.locationWeight);
    }
    r.put<uint64_t>(block.images.size());
    for (const SFM::Image& i : block.images) {
        r.put<int32_t>(static_cast<int32_t>(i.cameraIndex));
        r.put<int32_t>(static_cast<int32_t>(i.sensorIndex));
        r.put<int32_t>(i.key);
        r.putFlag(i.rollingShutterFixed[0]);
        r.putFlag(i.rollingShutterFixed[1]);
        r.putVector(i.rollingShutter.r);
        r.putVector(i.rollingShutter.O);
    }
    r.put<uint64_t>(block.controlPoints.size());
    for (const SFM::ControlPoint& p : block.controlPoints) {
        r.putVector(p.position);
        // The block keeps no marker keys; the field is kept for the record's layout.
        r.put<int32_t>(-1);
        r.put<uint32_t>(static_cast<uint32_t>(p.projections.size()));
        r.putFlag(p.triangulated);
        r.putFlag(p.isDirection);
        r.putFlag(p.singularWeight);
        r.putFlag(p.hasReference);
        r.putVector(p.referenceLocation);
        r.putMatrix(p.locationWeight);
    }
    for (const SFM::ControlPoint& p : block.controlPoints) {
        for (const auto& projection : p.projections) {
            r.put<uint32_t>(static_cast<uint32_t>(projection.image));
            r.put<uint32_t>(0);
            r.put<double>(projection.point.e[0]);
            r.put<double>(projection.point.e[1]);
            r.put<double>(projection.weight);
        }
    }
    r.put<uint64_t>(block.scalebars.size());
    for (const SFM::Scalebar& s : block.scalebars) {
        r.put<int32_t>(s.kind1);
        r.put<int32_t>(s.kind2);
        r.put<uint32_t>(static_cast<uint32_t>(s.index1));
        r.put<uint32_t>(static_cast<uint32_t>(s.index2));
        r.put<double>(s.distance);
        r.put<double>(s.weight);
    }
    r.put<uint64_t>(validPointCount(block));
    for (const SFM::Point& p : block.points) {
        if (!(p.flags & SFM::kPointValid)) continue;
        r.put<uint32_t>(p.track < block.tracks.size() ? block.tracks[p.track].id : p.track);
        r.putFlag(p.isDirection);
        r.put<int32_t>(static_cast<int32_t>(p.flags));
        r.putVector(p.position);
        r.put<double>(p.pixelSize);
    }
    r.putVector(block.chunkTranslation);
    r.putMatrix(block.chunkRotation);
    r.put<double>(block.chunkScale);
    r.putFlag(block.hasChunkTranslation);
    r.putFlag(block.hasChunkRotation);
    r.putFlag(block.hasChunkScale);
    r.put<double>(block.tiePointWeight);
    r.put<double>(block.sigma0);
    return r.writeTo(out);
}

bool writeCameraBlocks(std::ostream& out, const std::vector<std::shared_ptr<CameraBlock>>& blocks) {
    std::vector<uint64_t> sizes;
    for (const auto& block : blocks) {
        if (!block) return false;
        sizes.push_back(cameraBlockSerializedSize(*block));
    }
    if (!writeOffsetTable(out, sizes)) return false;
    for (const auto& block : blocks)
        if (!writeCameraBlock(out, *block)) return false;
    return true;
}

bool readCameraBlock(std::istream& in, uint64_t limit, CameraBlock& result) {
    Reader r(in, limit);
    CameraBlock b;
    uint64_t n = 0;

    if (!r.get(n) || !r.fits(n, kAntennaSize)) return false;
    b.antennas.resize(n);
    for (SFM::Antenna& a : b.antennas) {
        int32_t key = 0;
        if (!r.getVector(a.location) || !r.getMatrix(a.rotation) ||
            !r.getVector(a.referenceLocation) || !r.getMatrix(a.referenceRotation) ||
            !r.getVector(a.locationWeights) || !r.getVector(a.rotationWeights) || !r.get(key) ||
            !r.getFlag(a.fixed))
            return false;
        a.sensorKey = static_cast<uint64_t>(static_cast<int64_t>(key));
    }

    if (!r.get(n) || !r.fits(n, kSensorSize)) return false;
    b.sensors.resize(n);
    for (SFM::Sensor& s : b.sensors) {
        Calibration& c = s.calibration;
        int32_t type = 0;
        uint32_t zero = 0;
        int64_t width = 0;
        int64_t height = 0;
        int32_t key = 0;
        int32_t fit = 0;
        BrownCorrection& br = c.brown;
        if (!r.get(type) || !r.get(zero) || !r.get(width) || !r.get(height)) return false;
        if (width < 0 || height < 0) return false;
        c.type = type;
        c.width = static_cast<uint64_t>(width);
        c.height = static_cast<uint64_t>(height);
        for (double* v : {&c.f,
                          &c.cx,
                          &c.cy,
                          &c.b1,
                          &c.b2,
                          &br.k1,
                          &br.k2,
                          &br.k3,
                          &br.k4,
                          &br.p1,
                          &br.p2,
                          &br.p3,
                          &br.p4,
                          &br.r2max})
            if (!r.get(*v)) return false;
        if (!r.read(s.imageRegion, sizeof(s.imageRegion)) || !r.getVector(s.planeLocation) ||
            !r.getMatrix(s.planeRotation) || !r.get(key) || !r.getFlag(s.planeRotationFixed) ||
            !r.getFlag(s.planeLocationFixed) || !r.getFlag(s.calibrationFixed) ||
            !r.getFlag(s.initialized) || !r.get(fit))
            return false;
        s.key = static_cast<uint32_t>(key);
        s.fitFlags = static_cast<uint32_t>(fit);
    }

    if (!r.get(n) || !r.fits(n, kStationSize)) return false;
    b.stations.resize(n);
    for (SFM::Station& s : b.stations) {
        int32_t key = 0;
        if (!r.getVector(s.center) || !r.get(key) || !r.getFlag(s.fixed) ||
            !r.getFlag(s.positioned))
            return false;
        s.key = key;
    }

    if (!r.get(n) || !r.fits(n, kCameraSize)) return false;
    b.cameras.resize(n);
    for (SFM::Camera& c : b.cameras) {
        int32_t antenna = 0;
        int32_t station = 0;
        bool location = false;
        bool rotation = false;
        int32_t convention = 0;
        vector3<double> angles;
        vector3<double> angle_weights;
        matrix3x3<double> frame;
        vector3<double> position;
        matrix3x3<double> weight;
        if (!r.getMatrix(c.rotation) || !r.get(antenna) || !r.get(station) || !r.get(c.key) ||
            !r.getFlag(c.fixed) || !r.getFlag(c.aligned) || !r.getFlag(location) ||
            !r.getFlag(rotation) || !r.get(convention) || !r.getVector(angles) ||
            !r.getVector(angle_weights) || !r.getMatrix(frame) || !r.getVector(position) ||
            !r.getMatrix(weight))
            return false;
        // An aligned camera needs its antenna; a station is optional (-1).
        if (antenna < 0 || (c.aligned && uint64_t(antenna) >= b.antennas.size())) return false;
        if (station < -1 || (station >= 0 && uint64_t(station) >= b.stations.size())) return false;
        c.antennaIndex = static_cast<uint64_t>(antenna);
        c.stationIndex = station < 0 ? kNoStation : static_cast<uint64_t>(station);
        c.hasLocationReference = location;
        c.hasRotationReference = rotation;
        if (location) {
            c.referenceLocation = position;
            c.locationWeight = weight;
        }
        if (rotation) {
            c.angleConvention = convention;
            c.referenceAngles = angles;
            c.rotationWeights = angle_weights;
            c.referenceFrame = frame;
        }
    }

    if (!r.get(n) || !r.fits(n, kImageSize)) return false;
    b.images.resize(n);
    for (SFM::Image& i : b.images) {
        int32_t camera = 0;
        int32_t sensor = 0;
        vector3<double> rate;
        vector3<double> velocity;
        if (!r.get(camera) || !r.get(sensor) || !r.get(i.key) ||
            !r.getFlag(i.rollingShutterFixed[0]) || !r.getFlag(i.rollingShutterFixed[1]) ||
            !r.getVector(rate) || !r.getVector(velocity))
            return false;
        if (camera < 0 || uint64_t(camera) >= b.cameras.size() || sensor < 0 ||
            uint64_t(sensor) >= b.sensors.size())
            return false;
        i.cameraIndex = static_cast<uint64_t>(camera);
        i.sensorIndex = static_cast<uint64_t>(sensor);
        i.rollingShutter = RollingShutter(rate, velocity);
    }

    if (!r.get(n) || !r.fits(n, kControlPointSize)) return false;
    b.controlPoints.resize(n);
    std::vector<uint32_t> projection_counts(n);
    uint64_t projections = 0;
    for (size_t k = 0; k < b.controlPoints.size(); ++k) {
        SFM::ControlPoint& p = b.controlPoints[k];
        int32_t key = 0;
        bool reference = false;
        vector3<double> position;
        matrix3x3<double> weight;
        if (!r.getVector(p.position) || !r.get(key) || !r.get(projection_counts[k]) ||
            !r.getFlag(p.triangulated) || !r.getFlag(p.isDirection) ||
            !r.getFlag(p.singularWeight) || !r.getFlag(reference) || !r.getVector(position) ||
            !r.getMatrix(weight))
            return false;
        p.hasReference = reference;
        if (reference) {
            p.referenceLocation = position;
            p.locationWeight = weight;
        }
        projections += projection_counts[k];
    }
    if (!r.fits(projections, kProjectionSize)) return false;
    for (size_t k = 0; k < b.controlPoints.size(); ++k) {
        auto& list = b.controlPoints[k].projections;
        list.resize(projection_counts[k]);
        for (auto& projection : list) {
            uint32_t image = 0;
            uint32_t zero = 0;
            if (!r.get(image) || !r.get(zero) || !r.get(projection.point.e[0]) ||
                !r.get(projection.point.e[1]) || !r.get(projection.weight))
                return false;
            if (image >= b.images.size()) return false;
            projection.image = image;
        }
    }

    if (!r.get(n) || !r.fits(n, kScalebarSize)) return false;
    b.scalebars.resize(n);
    for (SFM::Scalebar& s : b.scalebars) {
        uint32_t end1 = 0;
        uint32_t end2 = 0;
        if (!r.get(s.kind1) || !r.get(s.kind2) || !r.get(end1) || !r.get(end2) ||
            !r.get(s.distance) || !r.get(s.weight))
            return false;
        for (auto end : {std::make_pair(s.kind1, end1), std::make_pair(s.kind2, end2)}) {
            if (end.first != 0 && end.first != 1) return false;
            const uint64_t limit = end.first == 0 ? b.controlPoints.size() : b.stations.size();
            if (end.second != 0xffffffffu && end.second >= limit) return false;
        }
        s.index1 = static_cast<int32_t>(end1);
        s.index2 = static_cast<int32_t>(end2);
    }

    if (!r.get(n) || !r.fits(n, kPointSize)) return false;
    b.points.resize(n);
    b.tracks.resize(n);
    for (size_t k = 0; k < b.points.size(); ++k) {
        SFM::Point& p = b.points[k];
        int32_t flags = 0;
        if (!r.get(b.tracks[k].id) || !r.getFlag(p.isDirection) || !r.get(flags) ||
            !r.getVector(p.position) || !r.get(p.pixelSize))
            return false;
        p.flags = static_cast<uint32_t>(flags);
        p.track = static_cast<uint32_t>(k);
    }
    // No observations travel with the block: every track starts with an empty run.
    b.ofs.assign(b.tracks.size() + 1, 0);

    vector3<double> translation;
    matrix3x3<double> rotation;
    double scale = 1;
    bool has_translation = false;
    bool has_rotation = false;
    bool has_scale = false;
    if (!r.getVector(translation) || !r.getMatrix(rotation) || !r.get(scale) ||
        !r.getFlag(has_translation) || !r.getFlag(has_rotation) || !r.getFlag(has_scale) ||
        !r.get(b.tiePointWeight) || !r.get(b.sigma0))
        return false;
    b.hasChunkTranslation = has_translation;
    b.hasChunkRotation = has_rotation;
    b.hasChunkScale = has_scale;
    if (has_translation) b.chunkTranslation = translation;
    if (has_rotation) b.chunkRotation = rotation;
    if (has_scale) b.chunkScale = scale;
    result = std::move(b);
    return true;
}

bool readCameraBlockAt(std::istream& in, uint64_t limit, uint64_t index, CameraBlock& block) {
    Reader reader(in, limit);
    return seekRecord(reader, index, nullptr) && readCameraBlock(in, limit, block);
}

bool readCameraBlocks(std::istream& in,
                      uint64_t limit,
                      std::vector<std::shared_ptr<CameraBlock>>& blocks) {
    Reader reader(in, limit);
    std::vector<uint64_t> offsets;
    if (!readOffsetTable(reader, offsets)) return false;
    blocks.clear();
    for (uint64_t offset : offsets) {
        auto block = std::make_shared<CameraBlock>();
        if (!reader.seek(offset) || !readCameraBlock(in, limit, *block)) return false;
        blocks.push_back(std::move(block));
    }
    return true;
}

void saveCameraBlocks(const std::vector<std::shared_ptr<CameraBlock>>& blocks,
                      const std::string& path) {
    writeWorkFile(path, "Can't save blocks: ", [&](std::ostream& out) {
        return writeCameraBlocks(out, blocks);
    });
}

std::vector<std::shared_ptr<CameraBlock>> loadCameraBlocks(const std::string& path) {
    std::vector<std::shared_ptr<CameraBlock>> blocks;
    readWorkFile(path, nullptr, "Can't load blocks: ", [&](std::istream& in, uint64_t size) {
        return readCameraBlocks(in, size, blocks);
    });
    return blocks;
}

void loadCameraBlock(const std::string& path, uint64_t position, CameraBlock& block) {
    readWorkFile(path, nullptr, "Can't load block: ", [&](std::istream& in, uint64_t size) {
        return readCameraBlockAt(in, size, position, block);
    });
}

}  // namespace quarvel
