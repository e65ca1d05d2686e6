#pragma once

#include "core/mutex.h"
#include "core/vector.h"
#include "document/dense/dense_tree.h"

#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <vector>

namespace quarvel {

class DenseCloud;
class DenseReader;

// Shared, bounded access to the node data of a dense cloud's octree: nodes are read on demand
// and the most recently used ones (a number of nodes, 1024 by default) stay in memory. Node
// data handed out are shared and never changed, so eviction only drops the cache's reference.
// Every operation may be called from any thread; reads are serialised by one mutex. The
// picking queries walk the octree through nodeData and isNodeReady, so a loader that reads in
// the background can override both and let the queries use only what is in memory.
class DenseCloudCache {
public:
    // Its own reader bound to the cloud; color_transform reads colours through the chunk's
    // colour settings.
    DenseCloudCache(const std::shared_ptr<DenseCloud>& cloud, int color_transform);
    // Shares a reader bound elsewhere.
    DenseCloudCache(const std::shared_ptr<DenseReader>& reader,
                    int color_transform,
                    size_t capacity);
    virtual ~DenseCloudCache();
    DenseCloudCache(const DenseCloudCache&) = delete;
    DenseCloudCache& operator=(const DenseCloudCache&) = delete;

    // Empty when the node cannot be read (the error is written to the standard error stream;
    // nothing is cached, so the next call tries again).
    virtual std::shared_ptr<DenseTree::NodeData> nodeData(int node);
    virtual bool isNodeReady(int node);
    // The cloud given to the first constructor; empty for a shared reader.
    std::shared_ptr<DenseCloud> denseCloud() const { return cloud_; }
    size_t cachedNodes() const;

    // Where the ray from p0 through p1 first passes within a node's point spacing of a cloud
    // point (a point of the ray, in chunk coordinates). False, output unchanged, when it misses.
    bool pickPoint(const vector3<double>& p0, const vector3<double>& p1, vector3<double>& out);
    // The k cloud points nearest q in chunk coordinates, nearest first.
    std::vector<vector3<double>> nearestPoints(const vector3<double>& q, size_t k);
    // The least-squares plane of the 200 points nearest the picked point.
    bool pickPlane(const vector3<double>& p0, const vector3<double>& p1, vector4<double>& plane);

private:
    struct Entry {
        std::shared_ptr<DenseTree::NodeData> data;
        std::list<int>::iterator use;
    };

    std::shared_ptr<DenseCloud> cloud_;
    std::shared_ptr<DenseReader> reader_;
    int color_transform_;
    size_t capacity_;
    std::map<int, Entry> entries_;
    std::list<int> uses_;  // least recently used first
    mutable Mutex mutex_;
};

// The slab test of a ray against a box; a comparison with a NaN counts as a hit.
bool rayHitsBox(const TreeIndex::Box& box,
                const vector3<double>& origin,
                const vector3<double>& direction);

}  // namespace quarvel
