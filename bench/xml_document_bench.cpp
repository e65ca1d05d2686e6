#include "core/xml_document.h"

#include <benchmark/benchmark.h>

namespace {

// A document shaped like a chunk description: many camera elements with a few attributes and
// a transform value each.
void fillCameras(quarvel::XML::Document& doc, int count) {
    doc.root = std::make_unique<quarvel::XML::Node>("chunk");
    quarvel::XML::Node* cameras = doc.root->addChild("cameras");
    for (int i = 0; i < count; ++i) {
        quarvel::XML::Node* camera = cameras->addChild("camera");
        camera->setProperty("id", quarvel::Variant(i));
        camera->setProperty("sensor_id", quarvel::Variant(0));
        camera->setProperty("label", quarvel::Variant("IMG_" + std::to_string(i) + ".JPG"));
        camera->addChild("transform",
                         "9.9e-01 1.2e-02 -3.4e-02 1.5e+01 -1.1e-02 9.9e-01 2.2e-02 -4.1e+00 "
                         "3.4e-02 -2.2e-02 9.9e-01 2.5e+01 0 0 0 1");
    }
}

void BM_XmlEncode(benchmark::State& state) {
    quarvel::XML::Document doc;
    fillCameras(doc, static_cast<int>(state.range(0)));
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = doc.toString();
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_XmlEncode)->Arg(10000);

void BM_XmlParse(benchmark::State& state) {
    quarvel::XML::Document source;
    fillCameras(source, static_cast<int>(state.range(0)));
    const std::string text = source.toString();
    for (auto _ : state) {
        quarvel::XML::Document doc;
        doc.parse(text);
        benchmark::DoNotOptimize(doc.root.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_XmlParse)->Arg(10000);

}  // namespace
