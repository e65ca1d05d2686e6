#include "document/dense/dense_cloud.h"

#include "core/file_utils.h"
#include "core/mutex.h"
#include "crs/coordinate_transform.h"
#include "document/chunk.h"
#include "document/chunk_transform.h"
#include "document/dense/dense_reader.h"
#include "document/frame.h"
#include "image/channel_layout.h"
#include "image/data_type.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace quarvel {

void DenseCloud::Statistics::add(const DenseTree::Point& point) {
    ++totalCount;
    if (point.removed()) return;
    ++validCount;
    ++pointCount[point.cls & DenseTree::Point::kClassMask];
}

DenseCloud::DenseCloud(const std::shared_ptr<Frame>& frame)
    : Asset(AssetType::DenseCloud, -1, frame),
      bands_(bandsForLayout(ChannelLayout(ChannelLayout::RGB))),
      data_type_(kDataTypeUInt8) {
    setLoaded(true);
    Asset::setModified(true, 0);
}

DenseCloud::DenseCloud(const std::string& path, const std::shared_ptr<Frame>& frame)
    : DenseCloud(frame) {
    setPath(path);
    setLoaded(false);
    Asset::setModified(false, 0);
}

DenseCloud::~DenseCloud() = default;

sigslot::signal_list1<DenseCloud*>& DenseCloud::statisticsChanged() {
    static sigslot::signal_list1<DenseCloud*> signal;
    return signal;
}

sigslot::signal_list1<DenseCloud*>& DenseCloud::filterChanged() {
    static sigslot::signal_list1<DenseCloud*> signal;
    return signal;
}

CoordinateSystem DenseCloud::crs() const {
    MutexLock lock(mutex());
    return crs_;
}

void DenseCloud::setCrs(const CoordinateSystem& crs) {
    MutexLock lock(mutex());
    crs_ = crs;
}

matrix4x4<double> DenseCloud::storedTransform() const {
    MutexLock lock(mutex());
    return transform_;
}

void DenseCloud::setTransform(const matrix4x4<double>& m) {
    MutexLock lock(mutex());
    transform_ = m;
}

void DenseCloud::addTile(const std::shared_ptr<Tile>& tile) {
    if (!tile) return;
    MutexLock lock(mutex());
    tiles_.push_back(tile);
}

std::shared_ptr<DenseCloud::Tile> DenseCloud::firstTile() const {
    MutexLock lock(mutex());
    return tiles_.empty() ? nullptr : tiles_.front();
}

std::vector<std::shared_ptr<DenseCloud::Tile>> DenseCloud::tiles() const {
    MutexLock lock(mutex());
    return tiles_;
}

uint64_t DenseCloud::pointCount() const {
    MutexLock lock(mutex());
    return current_statistics_.validCount;
}

DenseCloud::Statistics DenseCloud::statistics() const {
    MutexLock lock(mutex());
    return current_statistics_;
}

DenseCloud::Statistics DenseCloud::storedStatistics() const {
    MutexLock lock(mutex());
    return stored_statistics_;
}

bool DenseCloud::statisticsValid() const {
    MutexLock lock(mutex());
    return current_statistics_.valid;
}

void DenseCloud::setStatistics(const Statistics& statistics, bool stored) {
    {
        MutexLock lock(mutex());
        (stored ? stored_statistics_ : current_statistics_) = statistics;
    }
    // Announced after the lock is released, so listeners may read the cloud.
    if (!stored && !signalsBlocked()) statisticsChanged().emit(this);
}

void DenseCloud::setClassFilter(const std::set<int>& classes) {
    class_filter_ = classes;
    if (!signalsBlocked()) filterChanged().emit(this);
}

bool DenseCloud::filteredClasses(const std::set<int>& requested, std::set<int>& result) const {
    const std::set<int> filter = class_filter_;
    result.clear();
    if (filter.empty()) {
        result = requested;
        return true;
    }
    if (requested.empty()) {
        result = filter;
        return true;
    }
    std::set_intersection(filter.begin(),
                          filter.end(),
                          requested.begin(),
                          requested.end(),
                          std::inserter(result, result.end()));
    return !result.empty();
}

matrix4x4<double> DenseCloud::transformMatrix() const {
    const matrix4x4<double> m = storedTransform();
    const CoordinateSystem own = crs();
    if (!own.isValid()) return m;
    const std::shared_ptr<Frame> owner = frame();
    const std::shared_ptr<Chunk> chunk = owner ? owner->chunk() : nullptr;
    if (!chunk) return m;
    const matrix4x4<double> datum = CoordinateSystem::datumTransformation(
        CoordinateSystem::geocentricSystem(own), chunk->worldCrs());
    matrix4x4<double> chunk_from_world;
    chunk->transform().matrix().inverse(chunk_from_world);
    return chunk_from_world * datum * m;
}

matrix4x4<double> DenseCloud::worldMatrix() const {
    const matrix4x4<double> m = storedTransform();
    if (crs().isValid()) return m;
    const std::shared_ptr<Frame> owner = frame();
    const std::shared_ptr<Chunk> chunk = owner ? owner->chunk() : nullptr;
    return chunk ? chunk->transform().matrix() * m : m;
}

CoordinateSystem DenseCloud::worldCrs() const {
    const CoordinateSystem own = crs();
    if (own.isValid()) return CoordinateSystem::geocentricSystem(own);
    const std::shared_ptr<Frame> owner = frame();
    const std::shared_ptr<Chunk> chunk = owner ? owner->chunk() : nullptr;
    return chunk ? chunk->worldCrs() : own;
}

void DenseCloud::transform(const matrix4x4<double>& m) {
    MutexLock lock(mutex());
    transform_ = m * transform_;
}

namespace {

// The region carried through a similarity (or any affine) matrix: the centre with the projective
// divide, each axis through the linear part, scaled by its stretch.
oriented_bbox3<double> mapRegion(const oriented_bbox3<double>& region, const matrix4x4<double>& m) {
    oriented_bbox3<double> out;
    const vector3<double>& c = region.center;
    double q[4];
    for (int r = 0; r < 4; ++r) q[r] = m(r, 0) * c[0] + m(r, 1) * c[1] + m(r, 2) * c[2] + m(r, 3);
    // A centre sent to infinity leaves no region; size zero would mean "everything", so the
    // centre is kept and the region made unreachable instead.
    if (q[3] == 0.0 || !std::isfinite(q[3])) {
        out.center = vector3<double>(NAN, NAN, NAN);
        out.size = vector3<double>(1, 1, 1);
        return out;
    }
    out.center = vector3<double>(q[0] / q[3], q[1] / q[3], q[2] / q[3]);
    for (int axis = 0; axis < 3; ++axis) {
        vector3<double> v;
        for (int r = 0; r < 3; ++r) {
            v[r] = m(r, 0) * region.rotation(0, axis) + m(r, 1) * region.rotation(1, axis) +
                   m(r, 2) * region.rotation(2, axis);
        }
        const double stretch = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        for (int r = 0; r < 3; ++r) out.rotation(r, axis) = stretch > 0 ? v[r] / stretch : 0.0;
        out.size[axis] = region.size[axis] * stretch;
    }
    return out;
}

}  // namespace

bbox3<double> DenseCloud::boundingBox(const CoordinateTransform& transform,
                                      const oriented_bbox3<double>& region) const {
    if (!firstTile()) return bbox3<double>();
    const matrix4x4<double> stored_to_chunk = transformMatrix();
    matrix4x4<double> chunk_to_stored;
    stored_to_chunk.inverse(chunk_to_stored);
    CoordinateTransform from_stored = transform;
    from_stored.prependMatrix(stored_to_chunk);
    const bool whole = region.size[0] == 0 && region.size[1] == 0 && region.size[2] == 0;
    const oriented_bbox3<double> stored_region =
        whole ? region : mapRegion(region, chunk_to_stored);
    DenseReader reader;
    reader.setDenseCloud(std::const_pointer_cast<DenseCloud>(
        std::static_pointer_cast<const DenseCloud>(shared_from_this())));
    return reader.boundingBox(from_stored, stored_region);
}

bbox3<double> DenseCloud::boundingBox(const matrix4x4<double>& m,
                                      const oriented_bbox3<double>& region) const {
    return boundingBox(CoordinateTransform(m), region);
}

uint64_t DenseCloud::dataSize() const {
    uint64_t size = 1;
    for (const std::shared_ptr<Tile>& tile : tiles()) {
        if (!tile->path.empty()) {
            FileInfo info;
            if (fileInfo(tile->path, info)) size += info.size;
        } else if (!tile->data.empty()) {
            size += tile->data.size();
        } else if (tile->points) {
            size += tile->points->pointCount() * sizeof(DenseTree::Point);
        }
    }
    return size;
}

uint64_t DenseCloud::unsavedDataSize() const {
    uint64_t size = isModified() ? 1 : 0;
    for (const std::shared_ptr<Tile>& tile : tiles()) {
        if (!tile->path.empty()) continue;
        size += tile->data.size();
        if (tile->points) size += tile->points->pointCount() * sizeof(DenseTree::Point);
    }
    return size;
}

std::vector<char> classMask(const std::set<int>& classes) {
    std::vector<char> mask;
    if (classes.empty()) return mask;
    mask.assign(256, 0);
    for (int k : classes)
        if (k >= 0 && k < 256) mask[k] = 1;
    return mask;
}

}  // namespace quarvel
