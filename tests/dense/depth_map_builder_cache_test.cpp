#include "dense/depthmaps/depth_map_builder_cache.h"

#include "core/exceptions.h"
#include "core/memory_info.h"
#include "core/progress.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/sensor.h"
#include "image/formats/image_format.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quarvel {
namespace {

constexpr std::size_t kWidth = 40;
constexpr std::size_t kHeight = 30;

// A chunk whose cameras' photos are small files written by the test: each photo's pixels carry
// its camera key, so a returned image tells which file it came from.
struct PhotoChunk {
    test::TempDir dir;
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame(0);
    std::shared_ptr<Sensor> sensor = chunk->addSensor();

    PhotoChunk() {
        sensor->setType(kCameraFrame);
        sensor->setResolution(kWidth, kHeight);
    }

    std::shared_ptr<Camera> addRgb(int key,
                                   std::size_t width = kWidth,
                                   std::size_t height = kHeight) {
        typed_image<unsigned char> image(width, height, 3);
        image.roles.red = 0;
        image.roles.green = 1;
        image.roles.blue = 2;
        for (std::size_t y = 0; y < height; ++y)
            for (std::size_t x = 0; x < 3 * width; ++x)
                image.row(y)[x] = static_cast<unsigned char>(key * 10 + (x + y) % 7);
        return attach(
            key, "photo" + std::to_string(key) + ".png", any_image::fromTypedImage(image));
    }

    std::shared_ptr<Camera> addInt16(int key) {
        typed_image<short> image(kWidth, kHeight, 1);
        for (std::size_t y = 0; y < kHeight; ++y)
            for (std::size_t x = 0; x < kWidth; ++x)
                image.row(y)[x] = static_cast<short>(x * 100 - 2000);
        return attach(
            key, "signed" + std::to_string(key) + ".tif", any_image::fromTypedImage(image));
    }

    std::shared_ptr<Camera> attach(int key, const std::string& name, const any_image& image) {
        const std::string path = dir.file(name);
        EXPECT_TRUE(saveImage(path, image, {}));
        auto base = chunk->addCamera(key, nullptr);
        base->setSensor(sensor);
        auto photo = std::make_shared<Photo>();
        photo->setPath(path);
        auto camera = frame->camera(key);
        camera->setPhoto(photo);
        return camera;
    }
};

// Counts loads, so a test sees whether a photo came from the cache.
class CountingCache : public DepthMapBuilderCache {
public:
    using DepthMapBuilderCache::DepthMapBuilderCache;
    std::atomic<int> loads{0};

protected:
    any_image load(const std::shared_ptr<Camera>& camera) override {
        ++loads;
        return DepthMapBuilderCache::load(camera);
    }
};

TEST(DepthMapBuilderCache, EvictsTheLeastRecentlyUsedPhoto) {
    PhotoChunk c;
    auto p = c.addRgb(1), q = c.addRgb(2), r = c.addRgb(3);
    CountingCache cache(0, 2 * kWidth * kHeight * 3);  // room for two 8-bit photos
    // The size is known from the header, before anything is loaded.
    EXPECT_EQ(cache.sizeOf(p), kWidth * kHeight * 3);
    EXPECT_EQ(cache.loads, 0);
    cache.get(p);
    cache.get(q);
    cache.get(p);
    cache.get(r);
    EXPECT_TRUE(cache.contains(p));
    EXPECT_FALSE(cache.contains(q));
    EXPECT_TRUE(cache.contains(r));
    EXPECT_EQ(cache.totalBytes(), 2 * kWidth * kHeight * 3);
    EXPECT_EQ(cache.loads, 3);
    const any_image image = cache.get(p);
    EXPECT_EQ(cache.loads, 3);
    EXPECT_EQ(image.type, kDataTypeUInt8);
    EXPECT_EQ(image.row(0)[0], 10);
    // Handles share the cached pixels.
    EXPECT_EQ(cache.get(p).data, image.data);
}

TEST(DepthMapBuilderCache, PhotoLargerThanTheBudgetIsReturnedButNotKept) {
    PhotoChunk c;
    auto p = c.addRgb(1), q = c.addRgb(2);
    CountingCache cache(0, kWidth * kHeight * 3 - 1);
    EXPECT_FALSE(cache.get(p).empty());
    EXPECT_FALSE(cache.get(p).empty());
    EXPECT_EQ(cache.loads, 2);
    EXPECT_EQ(cache.entryCount(), 0u);
    EXPECT_EQ(cache.totalBytes(), 0u);
}

TEST(DepthMapBuilderCache, BudgetZeroIsHalfThePhysicalMemory) {
    DepthMapBuilderCache cache(0, 0);
    EXPECT_EQ(cache.maxBytes(), static_cast<std::size_t>(totalMemory() / 2));
}

TEST(DepthMapBuilderCache, DownscalesAndFlipsSignedSamples) {
    PhotoChunk c;
    auto p = c.addRgb(1);
    auto s = c.addInt16(2);
    DepthMapBuilderCache cache(2, 1 << 20);
    const any_image small = cache.get(p);
    EXPECT_EQ(small.width, kWidth / 2);
    EXPECT_EQ(small.height, kHeight / 2);
    const any_image flipped = cache.get(s);
    ASSERT_EQ(flipped.type, kDataTypeUInt16);
    // Estimated at 12 bytes per pixel of the reduced size, whatever the real type.
    EXPECT_EQ(cache.totalBytes(), (kWidth / 2) * (kHeight / 2) * (3 + 12));

    DepthMapBuilderCache full(0, 1 << 20);
    const any_image unsigned16 = full.get(s);
    ASSERT_EQ(unsigned16.type, kDataTypeUInt16);
    const auto* row = reinterpret_cast<const unsigned short*>(unsigned16.row(0));
    EXPECT_EQ(row[0], 32768 - 2000);
    EXPECT_EQ(row[30 * unsigned16.channels], 32768 + 1000);
}

TEST(DepthMapBuilderCache, BadPhotosGiveTheirMessages) {
    PhotoChunk c;
    auto wrong_size = c.addRgb(1, kWidth + 2, kHeight);
    auto missing = c.addRgb(2);
    missing->photo()->setPath(c.dir.file("nowhere.png"));
    auto no_photo = c.addRgb(3);
    no_photo->resetPhoto();
    DepthMapBuilderCache cache(0, 1 << 20);
    struct Case {
        const char* name;
        std::shared_ptr<Camera> camera;
        std::string message;
    };
    const Case cases[] = {
        {"size", wrong_size, "Image size mismatch: " + c.dir.file("photo1.png")},
        {"missing", missing, "Can't load image: " + c.dir.file("nowhere.png")},
        {"no photo", no_photo, "Null photo"},
        {"null camera", nullptr, "Null camera"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        try {
            cache.get(k.camera);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), k.message);
        }
        EXPECT_EQ(cache.entryCount(), 0u);
    }
}

TEST(DepthMapBuilderCache, ConcurrentRequestsLoadEachPhotoOnce) {
    PhotoChunk c;
    std::vector<std::shared_ptr<Camera>> cameras;
    for (int k = 0; k < 6; ++k) cameras.push_back(c.addRgb(k));
    CountingCache cache(0, 1 << 20);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&cache, &cameras, t] {
            for (int i = 0; i < 24; ++i) cache.get(cameras[static_cast<std::size_t>((i + t) % 6)]);
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(cache.loads, 6);
}

class AbortAfter : public ProgressCallback {
public:
    explicit AbortAfter(int calls) : left_(calls) {}
    void progress(double percent) const override {
        last = percent;
        if (--left_ < 0) throw aborted();
    }
    mutable std::atomic<int> left_;
    mutable double last = 0;
};

TEST(DepthMapBuilderCache, PreloadReportsProgressAndRethrowsTheFirstFailure) {
    PhotoChunk c;
    std::vector<std::shared_ptr<Camera>> cameras;
    for (int k = 0; k < 5; ++k) cameras.push_back(c.addRgb(k));
    CountingCache cache(0, 1 << 20);
    AbortAfter progress(100);
    cache.preload({}, progress);
    EXPECT_EQ(cache.loads, 0);
    cache.preload(cameras, progress);
    EXPECT_EQ(cache.entryCount(), 5u);
    EXPECT_EQ(progress.last, 100.0);

    CountingCache second(0, 1 << 20);
    AbortAfter stop(0);
    EXPECT_THROW(second.preload(cameras, stop), aborted);
    EXPECT_LT(second.loads, 5 + 1);

    cameras[2]->resetPhoto();
    CountingCache third(0, 1 << 20);
    try {
        third.preload(cameras, progress);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Null photo");
    }
}

}  // namespace
}  // namespace quarvel
