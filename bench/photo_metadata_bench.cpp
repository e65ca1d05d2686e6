#include "core/file_utils.h"
#include "core/parallel.h"
#include "document/camera.h"
#include "document/camera_reference.h"
#include "document/meta_data.h"
#include "image/formats/image_format.h"
#include "support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace quarvel {
namespace {

constexpr int kPhotos = 1000;

const char* kXmp =
    "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
    "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description rdf:about='' "
    "xmlns:drone-dji='http://www.dji.com/drone-dji/1.0/' drone-dji:AbsoluteAltitude='+123.45' "
    "drone-dji:GimbalRollDegree='+0.00' drone-dji:GimbalYawDegree='-20.00' "
    "drone-dji:GimbalPitchDegree='-60.00' drone-dji:FlightYawDegree='-19.50' "
    "drone-dji:RtkStdLon='0.01' drone-dji:RtkStdLat='0.01' drone-dji:RtkStdHgt='0.02'/>"
    "</rdf:RDF></x:xmpmeta>";

// A folder of drone JPEGs (small pixels, full Exif, GPS and XMP), written once.
struct PhotoSet {
    test::TempDir dir;
    std::vector<std::string> paths;

    PhotoSet() {
        any_image image;
        image.allocate(320, 240, 3, kDataTypeUInt8);
        for (size_t y = 0; y < 240; ++y) {
            for (size_t x = 0; x < 960; ++x) image.row(y)[x] = static_cast<uint8_t>(x + y);
        }
        image.setChannelLayout(ChannelLayout(ChannelLayout::RGB));
        const std::string xmp(kXmp);
        MetadataMap tags;
        tags[MetaTag::Make] = Variant("DJI");
        tags[MetaTag::Model] = Variant("FC6310");
        tags[MetaTag::DateTimeOriginal] = Variant("2019:05:17 10:22:03");
        tags[MetaTag::FocalLength] = Variant(8.8);
        tags[MetaTag::FocalLengthIn35mmFilm] = Variant(std::vector<unsigned short>{24});
        tags[MetaTag::GPSLatitudeRef] = Variant("N");
        tags[MetaTag::GPSLatitude] = Variant(std::vector<double>{47, 30, 1.5});
        tags[MetaTag::GPSLongitude] = Variant(std::vector<double>{8, 15, 2.25});
        tags[MetaTag::GPSAltitude] = Variant(412.5);
        tags[MetaTag::XMLPacket] = Variant(std::vector<unsigned char>(xmp.begin(), xmp.end()));
        for (int i = 0; i < kPhotos; ++i) {
            paths.push_back(dir.file("DJI_" + std::to_string(i) + ".JPG"));
            if (!saveImage(paths.back(), image, tags)) throw std::runtime_error("write failed");
        }
    }
};

// Opening photos as adding them to a chunk does: header and tags only, no pixel decode, then
// the derived sensor and reference values; all cores.
void BM_OpenPhotos(benchmark::State& state) {
    static PhotoSet set;
    std::vector<Photo> photos(set.paths.size());
    std::vector<CameraBase::Reference> references(set.paths.size());
    for (auto _ : state) {
        parallelFor(static_cast<int64_t>(set.paths.size()), [&](int64_t i) {
            Photo& photo = photos[static_cast<size_t>(i)];
            photo.setMeta(MetaData());
            if (!photo.open(set.paths[static_cast<size_t>(i)], 0, ImageInfo(), FileInfo()))
                throw std::runtime_error("open failed");
            const MetaData meta = photo.metaData();
            benchmark::DoNotOptimize(meta.calibration());
            benchmark::DoNotOptimize(meta.pixelSize());
            referenceFromMetaData(references[static_cast<size_t>(i)], meta, true, true);
        });
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(set.paths.size()));
}
BENCHMARK(BM_OpenPhotos)->Unit(benchmark::kMillisecond)->UseRealTime();

// The XMP step alone, on one thread.
void BM_ReadXmp(benchmark::State& state) {
    const std::string packet(kXmp);
    for (auto _ : state) {
        MetaData meta;
        meta.readXmp(packet, true);
        benchmark::DoNotOptimize(meta.size());
    }
}
BENCHMARK(BM_ReadXmp);

}  // namespace
}  // namespace quarvel

BENCHMARK_MAIN();
