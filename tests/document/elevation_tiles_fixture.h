#pragma once

#include "document/raster/elevation.h"
#include "image/formats/tiff_writer.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quarvel::test {

// Writes one single-channel float TIFF of w x h samples, value(column, row) each.
inline void writeFloatTiff(const std::string& path,
                           uint64_t w,
                           uint64_t h,
                           const std::function<float(uint64_t, uint64_t)>& value) {
    std::fstream out(path, std::ios::in | std::ios::out | std::ios::trunc | std::ios::binary);
    ImageInfo header;
    header.width = w;
    header.height = h;
    header.channels = 1;
    header.data_type = 8;  // float32
    ImageWriterTIFF writer;
    ASSERT_TRUE(writer.open(out, header));
    std::vector<float> row(w);
    for (uint64_t r = 0; r < h; ++r) {
        for (uint64_t c = 0; c < w; ++c) row[c] = value(c, r);
        ASSERT_TRUE(writer.writeScanline(static_cast<int>(r), row.data()));
    }
    ASSERT_TRUE(writer.close());
}

// A small north-up model of w x h samples, one unit per sample, its top-left corner at
// (left, top), stored as tiles of tile x tile samples (the last ones clipped), heights from
// value(column, row).
inline std::shared_ptr<Elevation> syntheticModel(
    const TempDir& dir,
    uint64_t w,
    uint64_t h,
    uint64_t tile,
    double left,
    double top,
    const std::function<float(uint64_t, uint64_t)>& value) {
    auto model = std::make_shared<Elevation>();
    model->setExtent({left, top}, {left + static_cast<double>(w), top - static_cast<double>(h)});
    model->setSize(w, h);
    model->setTileSize(tile, tile);
    model->setLevelCount(1);
    model->setTileLevelCount(1);
    model->setNodataValue(-9999.0f);
    for (uint64_t ty = 0; ty * tile < h; ++ty) {
        for (uint64_t tx = 0; tx * tile < w; ++tx) {
            Elevation::Tile t;
            t.x = tx;
            t.y = ty;
            t.level = 0;
            t.path = dir.file("tile-" + std::to_string(tx) + "-" + std::to_string(ty) + ".tif");
            const uint64_t x0 = tx * tile;
            const uint64_t y0 = ty * tile;
            writeFloatTiff(t.path,
                           std::min(tile, w - x0),
                           std::min(tile, h - y0),
                           [&](uint64_t c, uint64_t r) { return value(x0 + c, y0 + r); });
            model->addTile(t);
        }
    }
    return model;
}

}  // namespace quarvel::test
