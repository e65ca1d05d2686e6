#pragma once

#include "core/cache_lru.h"
#include "core/mutex.h"
#include "core/thread.h"
#include "document/dense/dense_tree.h"
#include "document/sigslot.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace quarvel {

class DenseCloud;
class DenseReader;
class ProgressCallback;

// Decoded nodes of one dense cloud tile by node index, read through a shared reader and kept
// in least-recently-used order. The base reads a missing node on the caller's thread; the
// loader below never does. One mutex guards the cache.
class DenseCloudCache {
public:
    // A cache of 1024 nodes with a reader of its own, bound to the cloud's first tile.
    DenseCloudCache(const std::shared_ptr<DenseCloud>& cloud, int apply_color_transform);
    // An empty cache of that capacity sharing the reader.
    DenseCloudCache(const std::shared_ptr<DenseReader>& reader,
                    int apply_color_transform,
                    uint64_t capacity);
    virtual ~DenseCloudCache();
    DenseCloudCache(const DenseCloudCache&) = delete;
    DenseCloudCache& operator=(const DenseCloudCache&) = delete;

    // The node's points: from the cache, else read now (pending edits applied) and kept. A read
    // error is printed as "Error: <message>" and gives an empty pointer.
    virtual std::shared_ptr<DenseTree::NodeData> nodeData(int node);
    virtual bool isLoaded(int node);
    // True when every child of the node holds data here; false without a reader.
    bool childrenLoaded(int node);
    std::shared_ptr<DenseCloud> denseCloud() const;
    std::shared_ptr<DenseReader> reader() const;
    uint64_t capacity();

protected:
    CacheLRU<int, std::shared_ptr<DenseTree::NodeData>> cache_;
    std::shared_ptr<DenseReader> reader_;
    int apply_color_transform_;
    std::shared_ptr<DenseCloud> cloud_;
    mutable Mutex mutex_;
};

class DenseCloudLoader;

class DenseCloudLoaderThread : public Thread {
public:
    explicit DenseCloudLoaderThread(DenseCloudLoader* owner) : owner_(owner) {}
    void run() override;

    std::atomic<bool> stop{false};

private:
    DenseCloudLoader* owner_;
};

// The display side of a dense cloud: the 3D view says each frame which nodes it wants, most
// wanted first; the loader answers from memory and reads the missing ones on its own thread,
// announcing each arrival through nodeLoaded so that the views repaint.
class DenseCloudLoader : public DenseCloudCache {
public:
    // Capacity 1024 nodes; the thread starts at once.
    explicit DenseCloudLoader(const std::shared_ptr<DenseReader>& reader);
    // Stops and joins the thread first.
    ~DenseCloudLoader() override;

    // Never reads: the cached data, or empty.
    std::shared_ptr<DenseTree::NodeData> nodeData(int node) override;
    // A record with data exists; recency untouched.
    bool isLoaded(int node) override;
    // The nodes wanted now, most wanted first: capacity grows to the request's size, missing
    // nodes are recorded and queued in request order, replacing the previous queue.
    void request(const std::vector<int>& nodes);
    // Forgets every node and the queue; progress 100.
    void clear();
    // Told 0 while nodes are queued and 100 when the queue empties; not owned, may be null.
    void setProgressCallback(const ProgressCallback* progress);

    bool popRequest(int& node);
    void store(int node, const std::shared_ptr<DenseTree::NodeData>& data);
    size_t queueSize();

    // Emitted (from the loader thread) after each node that arrives, with the loader.
    static sigslot::signal_list1<DenseCloudLoader*>& nodeLoaded();

private:
    DenseCloudLoaderThread thread_;
    std::vector<int> queue_;
    const ProgressCallback* progress_ = nullptr;
};

}  // namespace quarvel
