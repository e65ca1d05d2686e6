// Adding 10,000 photos to a chunk: on all cores every file's header and tags are read (no pixel
// decode), its photo record filled and its sensor key built; then, in order, each photo becomes a
// camera with its photo attached, its sensor found or created from the metadata and its label
// set. The photo files are written once, outside the timing.

#include "core/file_utils.h"
#include "core/parallel.h"
#include "core/utf8_fstream.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/sensor_lookup.h"
#include "image/formats/image_format.h"
#include "support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace quarvel {
namespace {

constexpr int kPhotos = 10000;

// Small JPEGs with the Exif of a drone camera; three bodies so the lookup has keys to tell apart.
struct PhotoSet {
    test::TempDir dir;
    std::vector<std::string> paths;

    PhotoSet() {
        any_image image;
        image.allocate(64, 48, 3, kDataTypeUInt8);
        for (size_t y = 0; y < 48; ++y) {
            for (size_t x = 0; x < 192; ++x) image.row(y)[x] = static_cast<uint8_t>(x * y);
        }
        image.setChannelLayout(ChannelLayout(ChannelLayout::RGB));
        const char* models[] = {"FC6310", "FC6520", "L1D-20c"};
        paths.resize(kPhotos);
        parallelFor(kPhotos, [&](int64_t i) {
            MetadataMap tags;
            tags[MetaTag::Make] = Variant("DJI");
            tags[MetaTag::Model] = Variant(models[i % 3]);
            tags[MetaTag::DateTimeOriginal] = Variant("2019:05:17 10:22:03");
            tags[MetaTag::ExposureTime] = Variant(0.002);
            tags[MetaTag::FNumber] = Variant(5.6);
            tags[MetaTag::FocalLength] = Variant(8.8);
            tags[MetaTag::FocalLengthIn35mmFilm] = Variant(std::vector<unsigned short>{24});
            tags[MetaTag::GPSLatitudeRef] = Variant("N");
            tags[MetaTag::GPSLatitude] = Variant(std::vector<double>{47, 30, 1.5 + i * 1e-3});
            tags[MetaTag::GPSLongitude] = Variant(std::vector<double>{8, 15, 2.25});
            tags[MetaTag::GPSAltitude] = Variant(412.5);
            const std::string path = dir.file("DJI_" + std::to_string(i) + ".JPG");
            if (!saveImage(path, image, tags)) throw std::runtime_error("Can't write " + path);
            paths[static_cast<size_t>(i)] = path;
        });
    }
};

struct Header {
    std::vector<ImageInfo> info;
    std::shared_ptr<Photo> photo;
    SensorLookup::SensorKey key;
};

void BM_AddPhotos(benchmark::State& state) {
    static PhotoSet set;
    std::vector<Header> headers(set.paths.size());
    for (auto _ : state) {
        auto chunk = Chunk::create();
        auto frame = chunk->addFrame();
        parallelFor(static_cast<int64_t>(set.paths.size()), [&](int64_t i) {
            Header& h = headers[static_cast<size_t>(i)];
            const std::string& path = set.paths[static_cast<size_t>(i)];
            h.info.assign(1, ImageInfo());
            h.photo.reset();
            FileInfo file;
            utf8::ifstream stream(path, std::ios::in | std::ios::binary);
            if (!stream || !readImageInfo(stream, 0, 0, h.info[0]) || !fileInfo(path, file)) return;
            auto photo = std::make_shared<Photo>();
            if (!photo->open(path, 0, h.info[0], file)) return;
            h.key = SensorLookup::keyForImages(h.info);
            h.photo = std::move(photo);
        });
        SensorLookup lookup;
        lookup.init(chunk);
        for (size_t i = 0; i < set.paths.size(); ++i) {
            const Header& h = headers[i];
            if (!h.photo) throw std::runtime_error("Can't read " + set.paths[i]);
            auto base = chunk->addCamera();
            frame->camera(base->key())->setPhoto(h.photo);
            base->setSensor(lookup.sensors(h.key, h.info).front());
            base->setLabel(h.photo->defaultLabel());
        }
        if (chunk->sensorCount(0) != 3) throw std::runtime_error("photos grouped wrongly");
        benchmark::DoNotOptimize(chunk->cameraCount(0));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(set.paths.size()));
}
BENCHMARK(BM_AddPhotos)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quarvel

BENCHMARK_MAIN();
