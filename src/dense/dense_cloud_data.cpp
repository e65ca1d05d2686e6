#include "core/exceptions.h"
#include "core/file_utils.h"
#include "core/utf8_fstream.h"
#include "dense/dense_cloud_builder.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <type_traits>

namespace quarvel {

namespace {

// One camera volume as stored: 288 bytes, key first, the depth limit before the rectangle.
constexpr size_t kVolumeRecordSize = 288;
constexpr size_t kOutputBuffer = 10485760;

template <class T>
void put(char* at, T value) {
    static_assert(std::is_trivially_copyable<T>::value, "plain values only");
    std::memcpy(at, &value, sizeof(T));
}

template <class T>
T get(const char* at) {
    T value;
    std::memcpy(&value, at, sizeof(T));
    return value;
}

template <class T>
void write(std::ostream& out, T value) {
    out.write(reinterpret_cast<const char*>(&value), sizeof(T));
}

template <class T>
bool read(std::istream& in, T& value) {
    return static_cast<bool>(in.read(reinterpret_cast<char*>(&value), sizeof(T)));
}

// Bytes between the read position and the end of the stream; 0 when it cannot be told.
uint64_t bytesLeft(std::istream& in) {
    const std::streampos here = in.tellg();
    if (here < 0) return 0;
    in.seekg(0, std::ios::end);
    const std::streampos end = in.tellg();
    in.seekg(here);
    if (end < here || !in) return 0;
    return static_cast<uint64_t>(end - here);
}

void writeVolume(char* r, unsigned key, const DenseCloudBuilder::CameraVolume& v) {
    std::memset(r, 0, kVolumeRecordSize);
    put<uint32_t>(r, key);
    put<float>(r + 4, v.maxDepth);
    put<float>(r + 8, v.x0);
    put<float>(r + 12, v.y0);
    put<float>(r + 16, v.x1);
    put<float>(r + 20, v.y1);
    for (int i = 0; i < 16; ++i) put<double>(r + 24 + 8 * i, v.transform[static_cast<size_t>(i)]);
    const Calibration& k = v.calibration;
    put<int32_t>(r + 152, k.type);
    put<uint64_t>(r + 160, k.width);
    put<uint64_t>(r + 168, k.height);
    const double intrinsics[5] = {k.f, k.cx, k.cy, k.b1, k.b2};
    for (int i = 0; i < 5; ++i) put<double>(r + 176 + 8 * i, intrinsics[i]);
    const double radial[4] = {k.brown.k1, k.brown.k2, k.brown.k3, k.brown.k4};
    const double tangential[4] = {k.brown.p1, k.brown.p2, k.brown.p3, k.brown.p4};
    for (int i = 0; i < 4; ++i) put<double>(r + 216 + 8 * i, radial[i]);
    for (int i = 0; i < 4; ++i) put<double>(r + 248 + 8 * i, tangential[i]);
    put<double>(r + 280, k.brown.r2max);
}

void readVolume(const char* r, DenseCloudBuilder::CameraVolume& v) {
    v.maxDepth = get<float>(r + 4);
    v.x0 = get<float>(r + 8);
    v.y0 = get<float>(r + 12);
    v.x1 = get<float>(r + 16);
    v.y1 = get<float>(r + 20);
    for (int i = 0; i < 16; ++i) v.transform[static_cast<size_t>(i)] = get<double>(r + 24 + 8 * i);
    Calibration k;
    k.type = get<int32_t>(r + 152);
    k.width = get<uint64_t>(r + 160);
    k.height = get<uint64_t>(r + 168);
    k.f = get<double>(r + 176);
    k.cx = get<double>(r + 184);
    k.cy = get<double>(r + 192);
    k.b1 = get<double>(r + 200);
    k.b2 = get<double>(r + 208);
    k.brown.k1 = get<double>(r + 216);
    k.brown.k2 = get<double>(r + 224);
    k.brown.k3 = get<double>(r + 232);
    k.brown.k4 = get<double>(r + 240);
    k.brown.p1 = get<double>(r + 248);
    k.brown.p2 = get<double>(r + 256);
    k.brown.p3 = get<double>(r + 264);
    k.brown.p4 = get<double>(r + 272);
    k.brown.r2max = get<double>(r + 280);
    k.brownEnabled = true;
    k.ebnerEnabled = false;
    v.calibration = k;
}

bool finite(double value) {
    return std::isfinite(value);
}

}  // namespace

void DenseCloudBuilder::writeData(std::ostream& out) const {
    for (int i = 0; i < 9; ++i) write<double>(out, region.rotation.m[i]);
    for (int i = 0; i < 3; ++i) write<double>(out, region.center[i]);
    for (int i = 0; i < 3; ++i) write<double>(out, region.size[i]);
    write<uint32_t>(out, filterDepth ? 1 : 0);
    write<double>(out, resolution);
    write<double>(out, density);
    write<int32_t>(out, maxNeighbors);
    write<uint32_t>(out, pointColors ? 1 : 0);
    write<int32_t>(out, colorLayout.count);
    for (int i = 0; i < ChannelRoles::kRoleCount; ++i) write<int32_t>(out, colorLayout.roles[i]);
    for (int i = 0; i < ChannelRoles::kRoleCount; ++i) write<int32_t>(out, colorLayout.sources[i]);
    write<uint32_t>(out, static_cast<uint32_t>(bands.size()));
    for (const Band& band : bands) {
        write<uint32_t>(out, static_cast<uint32_t>(band.label.size()));
        out.write(band.label.data(), static_cast<std::streamsize>(band.label.size()));
    }
    write<int32_t>(out, colorDataType);
    write<uint32_t>(out, static_cast<uint32_t>(cameraVolumes.size()));
    std::vector<char> records(cameraVolumes.size() * kVolumeRecordSize);
    size_t at = 0;
    for (const auto& entry : cameraVolumes) {
        writeVolume(records.data() + at, entry.first, entry.second);
        at += kVolumeRecordSize;
    }
    out.write(records.data(), static_cast<std::streamsize>(records.size()));
}

void DenseCloudBuilder::saveData(const std::string& path) const {
    const auto start = std::chrono::steady_clock::now();
    // Written beside the target and moved over it, so a failed save never leaves a truncated
    // file where a later subtask would read it.
    const std::string temporary = path + ".tmp";
    {
        utf8::ofstream out(
            temporary, std::ios::binary | std::ios::out | std::ios::trunc, kOutputBuffer);
        if (!out) throw file_io_error("Can't create file: " + path);
        writeData(out);
        out.close();
        if (!out) {
            removeFile(temporary);
            throw file_io_error("Can't save dense cloud data: " + path);
        }
    }
    replaceFile(path, temporary);
    const double seconds = std::max(
        0.0, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    std::cout << "saved dense cloud data in " << seconds << " sec" << std::endl;
}

bool DenseCloudBuilder::readData(std::istream& in) {
    if (!in) return false;
    oriented_bbox3<double> box;
    for (int i = 0; i < 9; ++i) read(in, box.rotation.m[i]);
    for (int i = 0; i < 3; ++i) read(in, box.center[i]);
    for (int i = 0; i < 3; ++i) read(in, box.size[i]);
    uint32_t filter = 0, colors = 0, band_count = 0, volume_count = 0;
    double res = 0, dens = 0;
    int32_t neighbors = 0, data_type = 0, channel_count = 0;
    read(in, filter);
    read(in, res);
    read(in, dens);
    read(in, neighbors);
    read(in, colors);
    ChannelLayout layout;
    read(in, channel_count);
    layout.count = channel_count;
    for (int i = 0; i < ChannelRoles::kRoleCount; ++i) read(in, layout.roles[i]);
    for (int i = 0; i < ChannelRoles::kRoleCount; ++i) read(in, layout.sources[i]);
    if (!read(in, band_count)) return false;
    // Every count must fit in what the file still holds before it sizes anything.
    if (uint64_t(band_count) * 4 > bytesLeft(in)) return false;
    std::vector<Band> new_bands(band_count);
    for (Band& band : new_bands) {
        uint32_t length = 0;
        if (!read(in, length) || length > bytesLeft(in)) return false;
        band.label.resize(length);
        if (!in.read(&band.label[0], length)) return false;
    }
    read(in, data_type);
    if (!read(in, volume_count)) return false;
    if (uint64_t(volume_count) * kVolumeRecordSize > bytesLeft(in)) return false;
    std::vector<char> records(uint64_t(volume_count) * kVolumeRecordSize);
    if (!in.read(records.data(), static_cast<std::streamsize>(records.size()))) return false;

    // Values no build can use are damage too: they would size grids and tiles later.
    bool usable = finite(res) && res >= 0 && finite(dens) && dens > 0 && channel_count >= 0 &&
                  channel_count <= 64 && data_type >= 0 && data_type <= 11;
    for (int i = 0; i < 9; ++i) usable = usable && finite(box.rotation.m[i]);
    for (int i = 0; i < 3; ++i)
        usable = usable && finite(box.center[i]) && finite(box.size[i]) && box.size[i] >= 0;
    if (!usable) return false;

    region = box;
    filterDepth = filter != 0;
    resolution = res;
    density = dens;
    maxNeighbors = neighbors;
    pointColors = colors != 0;
    colorLayout = layout;
    bands = new_bands;
    colorDataType = data_type;
    cameraVolumes.clear();
    for (uint32_t i = 0; i < volume_count; ++i) {
        const char* r = records.data() + uint64_t(i) * kVolumeRecordSize;
        readVolume(r, cameraVolumes[get<uint32_t>(r)]);
    }
    return true;
}

void DenseCloudBuilder::loadData(const std::string& path) {
    const auto start = std::chrono::steady_clock::now();
    utf8::ifstream in;
    in.open(path, std::ios::binary | std::ios::in);
    if (!readData(in)) throw file_io_error("Can't load dense cloud data: " + path);
    const double seconds = std::max(
        0.0, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    std::cout << "loaded dense cloud data in " << seconds << " sec" << std::endl;
}

}  // namespace quarvel
