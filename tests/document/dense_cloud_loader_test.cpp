#include "core/cache_lru.h"
#include "core/progress.h"
#include "dense_cloud_fixture.h"
#include "document/dense/dense_cloud_cache.h"
#include "document/dense/dense_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quarvel {
namespace {

TEST(CacheLRU, EvictsTheLeastRecentlyUsed) {
    CacheLRU<int, int> cache(3);
    for (int k : {1, 2, 3}) cache.put(k, k * 10, 1);
    cache.put(4, 40, 1);
    EXPECT_FALSE(cache.contains(1));
    EXPECT_TRUE(cache.contains(2));

    CacheLRU<int, int> touched(3);
    for (int k : {1, 2, 3}) touched.put(k, k * 10, 1);
    EXPECT_EQ(touched.get(1), 10);
    touched.put(4, 40, 1);
    EXPECT_TRUE(touched.contains(1));
    EXPECT_FALSE(touched.contains(2));
    EXPECT_EQ(touched.total(), 3u);

    // Replacing a record adjusts the total by the size difference.
    touched.put(4, 41, 3);
    EXPECT_EQ(touched.total(), 3u);
    EXPECT_EQ(touched.size(), 1u);
    touched.clear();
    EXPECT_EQ(touched.total(), 0u);
    EXPECT_EQ(touched.get(4), 0);
}

// Progress reports of the loader, as a view's status line would take them.
struct Reports : ProgressCallback {
    mutable std::atomic<int> last{-1};
    void progress(double percent) const override { last = static_cast<int>(percent); }
};

class DenseCloudLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        cloud = std::make_shared<DenseCloud>();
        auto tile = std::make_shared<DenseCloud::Tile>();
        tile->points = test::denseBlock(7300, 4);
        cloud->addTile(tile);
        reader = std::make_shared<DenseReader>();
        reader->setDenseCloud(cloud);
    }

    // Waits (at most a few seconds) until every node is loaded.
    static bool waitFor(DenseCloudLoader& loader, const std::vector<int>& nodes) {
        for (int i = 0; i < 500; ++i) {
            bool all = true;
            for (int n : nodes) all = all && loader.isLoaded(n);
            if (all) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::shared_ptr<DenseCloud> cloud;
    std::shared_ptr<DenseReader> reader;
};

TEST_F(DenseCloudLoaderTest, LoadsRequestedNodesInTheBackground) {
    std::atomic<int> arrivals{0};
    struct Listener {
        std::atomic<int>* count;
        void on(DenseCloudLoader*) { ++*count; }
    } listener{&arrivals};
    DenseCloudLoader::nodeLoaded().connect(&listener, &Listener::on);
    Reports reports;
    {
        DenseCloudLoader loader(reader);
        loader.setProgressCallback(&reports);
        const std::vector<int> wanted = {0, 1, 9, 10};
        loader.request(wanted);
        ASSERT_TRUE(waitFor(loader, wanted));
        for (int n : wanted) {
            const std::shared_ptr<DenseTree::NodeData> data = loader.nodeData(n);
            ASSERT_NE(data, nullptr);
            DenseTree::NodeData direct;
            TreeIndex::NodeInfo info;
            info.index = n;
            info.slot = 0;
            info.box = reader->index().nodeBounds(n);
            DenseReader own;
            own.setDenseCloud(cloud);
            own.readNode(info, direct);
            EXPECT_EQ(data->points.size(), direct.points.size());
        }
        EXPECT_EQ(reports.last, 100);
        // Node 9 is a leaf; of node 1's eight children only node 9 is there.
        EXPECT_TRUE(loader.childrenLoaded(9));
        EXPECT_FALSE(loader.childrenLoaded(1));

        // Everything already there: nothing is queued.
        loader.request(wanted);
        EXPECT_EQ(loader.queueSize(), 0u);
        loader.clear();
        EXPECT_FALSE(loader.isLoaded(0));
        EXPECT_EQ(loader.nodeData(0), nullptr);
    }
    DenseCloudLoader::nodeLoaded().disconnect(&listener);
    EXPECT_EQ(arrivals, 4);
}

TEST_F(DenseCloudLoaderTest, CapacityGrowsWithTheLargestRequestOnly) {
    DenseCloudLoader loader(std::shared_ptr<DenseReader>{});
    EXPECT_EQ(loader.capacity(), 1024u);
    std::vector<int> many(2000);
    for (int i = 0; i < 2000; ++i) many[i] = i;
    loader.request(many);
    EXPECT_EQ(loader.capacity(), 2000u);
    loader.request({1, 2, 3});
    EXPECT_EQ(loader.capacity(), 2000u);
    // Without a reader nothing arrives; the requested nodes stay empty.
    EXPECT_FALSE(loader.isLoaded(1));
    EXPECT_EQ(loader.nodeData(1), nullptr);
}

TEST_F(DenseCloudLoaderTest, FailedNodeIsAskedForAgain) {
    DenseCloudLoader loader(reader);
    testing::internal::CaptureStderr();
    // Node 500 does not exist: its read fails and leaves it requested. Requests are served in
    // order, so once the node after it has arrived the failure has been reported.
    loader.request({500, 0});
    ASSERT_TRUE(waitFor(loader, {0}));
    EXPECT_FALSE(loader.isLoaded(500));
    loader.request({500, 1});
    ASSERT_TRUE(waitFor(loader, {1}));
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors,
              "Error: Can't read dense cloud: out of range node\n"
              "Error: Can't read dense cloud: out of range node\n");
}

TEST_F(DenseCloudLoaderTest, BaseCacheReadsOnDemand) {
    DenseCloudCache cache(cloud, 0);
    const std::shared_ptr<DenseTree::NodeData> data = cache.nodeData(3);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(cache.nodeData(3), data);
    EXPECT_TRUE(cache.isLoaded(77));
    EXPECT_EQ(cache.denseCloud(), cloud);
    EXPECT_EQ(cache.nodeData(9999), nullptr);
}

}  // namespace
}  // namespace quarvel
