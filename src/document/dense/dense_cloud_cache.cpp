#include "document/dense/dense_cloud_cache.h"

#include "core/progress.h"
#include "document/dense/dense_cloud.h"
#include "document/dense/dense_reader.h"

#include <algorithm>
#include <exception>
#include <iostream>

namespace quarvel {

namespace {

constexpr uint64_t kDefaultCapacity = 1024;

// Reads one node with the reader's node box; pending edits are applied by the reader.
std::shared_ptr<DenseTree::NodeData> readNode(DenseReader& reader, int node, int color) {
    auto data = std::make_shared<DenseTree::NodeData>();
    TreeIndex::NodeInfo info;
    info.index = node;
    info.slot = 0;
    const TreeIndex& index = reader.index();
    if (node < 0 || static_cast<size_t>(node) >= index.nodes.size())
        throw std::runtime_error("Can't read dense cloud: out of range node");
    info.box = index.nodeBounds(node);
    if (color != 0)
        reader.readNodeWithColorTransform(info, *data);
    else
        reader.readNode(info, *data);
    return data;
}

}  // namespace

DenseCloudCache::DenseCloudCache(const std::shared_ptr<DenseCloud>& cloud,
                                 int apply_color_transform)
    : cache_(kDefaultCapacity),
      reader_(std::make_shared<DenseReader>()),
      apply_color_transform_(apply_color_transform),
      cloud_(cloud) {
    reader_->setDenseCloud(cloud);
}

DenseCloudCache::DenseCloudCache(const std::shared_ptr<DenseReader>& reader,
                                 int apply_color_transform,
                                 uint64_t capacity)
    : cache_(capacity), reader_(reader), apply_color_transform_(apply_color_transform) {}

DenseCloudCache::~DenseCloudCache() = default;

std::shared_ptr<DenseTree::NodeData> DenseCloudCache::nodeData(int node) {
    MutexLock lock(mutex_);
    if (std::shared_ptr<DenseTree::NodeData> data = cache_.get(node)) return data;
    if (!reader_) return nullptr;
    try {
        std::shared_ptr<DenseTree::NodeData> data =
            readNode(*reader_, node, apply_color_transform_);
        cache_.put(node, data, 1);
        return data;
    } catch (const std::exception& e) {
        std::cerr << "Error: " << e.what() << std::endl;
        return nullptr;
    }
}

bool DenseCloudCache::isLoaded(int /*node*/) {
    return true;
}

bool DenseCloudCache::childrenLoaded(int node) {
    std::shared_ptr<DenseReader> r = reader();
    if (!r) return false;
    const TreeIndex& index = r->index();
    if (node < 0 || static_cast<size_t>(node) >= index.nodes.size()) return false;
    for (int child : index.nodes[static_cast<size_t>(node)].children)
        if (child >= 0 && !isLoaded(child)) return false;
    return true;
}

std::shared_ptr<DenseCloud> DenseCloudCache::denseCloud() const {
    return reader_ ? cloud_ : nullptr;
}

std::shared_ptr<DenseReader> DenseCloudCache::reader() const {
    MutexLock lock(mutex_);
    return reader_;
}

uint64_t DenseCloudCache::capacity() {
    MutexLock lock(mutex_);
    return cache_.capacity();
}

DenseCloudLoader::DenseCloudLoader(const std::shared_ptr<DenseReader>& reader)
    : DenseCloudCache(reader, 1, kDefaultCapacity), thread_(this) {
    thread_.start();
}

DenseCloudLoader::~DenseCloudLoader() {
    thread_.stop = true;
    thread_.join();
    if (progress_) progress_->progress(100);
}

sigslot::signal_list1<DenseCloudLoader*>& DenseCloudLoader::nodeLoaded() {
    static sigslot::signal_list1<DenseCloudLoader*> signal;
    return signal;
}

std::shared_ptr<DenseTree::NodeData> DenseCloudLoader::nodeData(int node) {
    MutexLock lock(mutex_);
    return cache_.get(node);
}

bool DenseCloudLoader::isLoaded(int node) {
    MutexLock lock(mutex_);
    const auto* record = cache_.find(node);
    return record != nullptr && record->value != nullptr;
}

void DenseCloudLoader::request(const std::vector<int>& nodes) {
    MutexLock lock(mutex_);
    if (cache_.capacity() < nodes.size()) {
        cache_.setCapacity(nodes.size());
        cache_.trim();
    }
    std::vector<int> missing;
    for (int node : nodes) {
        if (!cache_.contains(node)) {
            missing.push_back(node);
        } else if (!cache_.get(node)) {
            missing.push_back(node);
        }
    }
    for (int node : nodes)
        if (!cache_.contains(node)) cache_.put(node, nullptr, 1);
    // Taken from the back, so the first wanted comes first.
    queue_.assign(missing.rbegin(), missing.rend());
}

void DenseCloudLoader::clear() {
    MutexLock lock(mutex_);
    cache_.clear();
    queue_.clear();
    if (progress_) progress_->progress(100);
}

void DenseCloudLoader::setProgressCallback(const ProgressCallback* progress) {
    MutexLock lock(mutex_);
    progress_ = progress;
}

bool DenseCloudLoader::popRequest(int& node) {
    MutexLock lock(mutex_);
    if (queue_.empty()) return false;
    node = queue_.back();
    queue_.pop_back();
    return true;
}

size_t DenseCloudLoader::queueSize() {
    MutexLock lock(mutex_);
    return queue_.size();
}

void DenseCloudLoader::store(int node, const std::shared_ptr<DenseTree::NodeData>& data) {
    {
        MutexLock lock(mutex_);
        auto* record = cache_.find(node);
        // Evicted while it was read: nobody wants it any more.
        if (record == nullptr) return;
        record->value = data;
        if (progress_) progress_->progress(queue_.empty() ? 100 : 0);
    }
    nodeLoaded().emit(this);
}

void DenseCloudLoaderThread::run() {
    while (!stop) {
        int node = -1;
        if (!owner_->popRequest(node)) {
            Thread::sleep(100);
            continue;
        }
        const std::shared_ptr<DenseReader> reader = owner_->reader();
        if (!reader) continue;
        try {
            owner_->store(node, readNode(*reader, node, 1));
        } catch (const std::exception& e) {
            std::cerr << "Error: " << e.what() << std::endl;
        }
    }
}

}  // namespace quarvel
