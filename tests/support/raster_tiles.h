#pragma once

#include "document/raster/elevation.h"
#include "document/raster/orthomosaic.h"
#include "image/formats/tiff_writer.h"
#include "image/typed_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarvel::test {

// Raster products stored the way the builders store them: tile files of several pages, one page
// per pyramid level (plus a mask page per level for orthomosaics), every sample a known function
// of its level and its pixel in that level, so that reads can be checked sample by sample.

// One page of a tile file: a header and a function giving the bytes of pixel (column, row).
struct TilePage {
    ImageInfo header;
    std::function<void(uint64_t, uint64_t, unsigned char*)> pixel;
};

// Writes a multi-page TIFF, in TIFF tiles of tiff_tile x tiff_tile when tiled is set (small by
// default, so that small rasters still span several), else in strips.
inline void writeTilePages(const std::string& path,
                           const std::vector<TilePage>& pages,
                           bool tiled,
                           unsigned tiff_tile = 16) {
    std::fstream out(path, std::ios::in | std::ios::out | std::ios::trunc | std::ios::binary);
    ImageWriterTIFF writer;
    for (size_t i = 0; i < pages.size(); ++i) {
        ImageInfo header = pages[i].header;
        if (tiled) {
            header.metadata[MetaTag::TileWidth] = Variant(tiff_tile);
            header.metadata[MetaTag::TileLength] = Variant(tiff_tile);
        }
        const bool opened = i == 0 ? writer.open(out, header) : writer.nextPage(header);
        if (!opened) throw std::runtime_error("test tile page refused: " + path);
        const ImageInfo& kept = writer.info();
        const size_t pixel = kept.pixelSize();
        if (kept.isTiled()) {
            const uint64_t tw = static_cast<uint64_t>(kept.tile_width);
            const uint64_t th = static_cast<uint64_t>(kept.tile_height);
            std::vector<unsigned char> tile(tw * th * pixel, 0);
            for (uint64_t ty = 0; ty < header.height; ty += th)
                for (uint64_t tx = 0; tx < header.width; tx += tw) {
                    std::fill(tile.begin(), tile.end(), 0);
                    for (uint64_t y = ty; y < std::min(ty + th, header.height); ++y)
                        for (uint64_t x = tx; x < std::min(tx + tw, header.width); ++x)
                            pages[i].pixel(x, y, &tile[((y - ty) * tw + (x - tx)) * pixel]);
                    if (!writer.writeTile(static_cast<int>(tx), static_cast<int>(ty), tile.data()))
                        throw std::runtime_error("test tile not written: " + path);
                }
        } else {
            std::vector<unsigned char> row(header.width * pixel);
            for (uint64_t y = 0; y < header.height; ++y) {
                for (uint64_t x = 0; x < header.width; ++x) pages[i].pixel(x, y, &row[x * pixel]);
                if (!writer.writeScanline(static_cast<int>(y), row.data()))
                    throw std::runtime_error("test row not written: " + path);
            }
        }
    }
    if (!writer.close()) throw std::runtime_error("test tile not closed: " + path);
}

inline uint64_t ceilShift(uint64_t value, int shift) {
    return (value + (uint64_t(1) << shift) - 1) >> shift;
}

// The tiles of a pyramid: for each stored level s (0, k, 2k, ...) and each tile of its grid,
// the level-0 box and the levels the tile file holds. f(level, column, row) of that level's
// pixel grid gives the sample.
struct PyramidTile {
    uint64_t x, y;
    int stored;
    int last;  // one past the finest-to-coarsest range of levels held
    uint64_t x0, y0, w0, h0;
};

inline std::vector<PyramidTile> pyramidTiles(
    uint64_t width, uint64_t height, uint64_t tile, int levels, int per_file) {
    std::vector<PyramidTile> tiles;
    for (int s = 0; s < levels; s += per_file) {
        const uint64_t span = tile << s;
        for (uint64_t ty = 0; ty * span < height; ++ty)
            for (uint64_t tx = 0; tx * span < width; ++tx) {
                PyramidTile t;
                t.x = tx;
                t.y = ty;
                t.stored = s;
                t.last = std::min(levels, s + per_file);
                t.x0 = tx * span;
                t.y0 = ty * span;
                t.w0 = std::min(span, width - t.x0);
                t.h0 = std::min(span, height - t.y0);
                tiles.push_back(t);
            }
    }
    return tiles;
}

// Heights of the test models: distinct per level and pixel, exact in float, with no-data holes.
inline float elevationSample(int level, uint64_t column, uint64_t row, float nodata) {
    if ((column * 7 + row * 3 + static_cast<uint64_t>(level)) % 23 == 0) return nodata;
    return static_cast<float>(level) * 100000.0f + static_cast<float>(row) * 300.0f +
           static_cast<float>(column) + 0.25f;
}

// An elevation model of width x height samples with tiles of tile x tile, levels levels stored
// per_file to a tile file, written into folder. The model is in memory (not yet archived).
inline std::shared_ptr<Elevation> pyramidElevation(const std::string& folder,
                                                   uint64_t width,
                                                   uint64_t height,
                                                   uint64_t tile,
                                                   int levels,
                                                   int per_file,
                                                   bool tiled = true,
                                                   unsigned tiff_tile = 16) {
    auto model = std::make_shared<Elevation>();
    model->setExtent({500000.0, 4200000.0},
                     {500000.0 + 0.5 * static_cast<double>(width),
                      4200000.0 - 0.5 * static_cast<double>(height)});
    model->setSize(width, height);
    model->setTileSize(tile, tile);
    model->setLevelCount(levels);
    model->setTileLevelCount(per_file);
    model->setNodataValue(-32767.0f);
    model->setValueRange(0.25f, static_cast<float>(levels) * 100000.0f);
    for (const PyramidTile& t : pyramidTiles(width, height, tile, levels, per_file)) {
        std::vector<TilePage> pages;
        for (int level = t.stored; level < t.last; ++level) {
            TilePage page;
            page.header.width = ceilShift(t.w0, level);
            page.header.height = ceilShift(t.h0, level);
            page.header.channels = 1;
            page.header.data_type = 8;
            const uint64_t left = t.x0 >> level;
            const uint64_t top = t.y0 >> level;
            page.pixel = [=](uint64_t c, uint64_t r, unsigned char* out) {
                const float v = elevationSample(level, left + c, top + r, -32767.0f);
                std::memcpy(out, &v, sizeof v);
            };
            pages.push_back(page);
        }
        Elevation::Tile record;
        record.x = t.x;
        record.y = t.y;
        record.level = t.stored;
        record.path = folder + "/tile-" + std::to_string(t.stored) + "-" + std::to_string(t.x) +
                      "-" + std::to_string(t.y) + ".tif";
        writeTilePages(record.path, pages, tiled, tiff_tile);
        model->addTile(record);
    }
    return model;
}

// Colour, mask and partition samples of the test orthomosaics.
inline unsigned char orthoSample(int level, uint64_t column, uint64_t row, int channel) {
    return static_cast<unsigned char>((level * 50 + column * 3 + row * 7 + channel * 85) & 0xFF);
}
inline unsigned char orthoMask(int level, uint64_t column, uint64_t row) {
    return (column + row + static_cast<uint64_t>(level)) % 5 == 0 ? 0 : 255;
}
inline uint32_t orthoKey(uint64_t column, uint64_t row) {
    if ((column / 3 + row / 3) % 4 == 3) return Orthomosaic::kNoImage;
    return static_cast<uint32_t>(column / 5 + (row / 5) * 1000);
}

// An RGB orthomosaic laid out like pyramidElevation; level-0 tiles also get partition files.
inline std::shared_ptr<Orthomosaic> pyramidOrthomosaic(const std::string& folder,
                                                       uint64_t width,
                                                       uint64_t height,
                                                       uint64_t tile,
                                                       int levels,
                                                       int per_file,
                                                       bool tiled = false,
                                                       unsigned tiff_tile = 16) {
    auto mosaic = std::make_shared<Orthomosaic>();
    mosaic->setExtent(
        {10.0, 20.0},
        {10.0 + 0.1 * static_cast<double>(width), 20.0 - 0.1 * static_cast<double>(height)});
    mosaic->setSize(width, height);
    mosaic->setTileSize(tile, tile);
    mosaic->setLevelCount(levels);
    mosaic->setTileLevelCount(per_file);
    for (const PyramidTile& t : pyramidTiles(width, height, tile, levels, per_file)) {
        std::vector<TilePage> pages;
        // Coarsest level first: image then mask page of each level.
        for (int level = t.last - 1; level >= t.stored; --level) {
            const uint64_t left = t.x0 >> level;
            const uint64_t top = t.y0 >> level;
            TilePage image;
            image.header.width = ceilShift(t.w0, level);
            image.header.height = ceilShift(t.h0, level);
            image.header.channels = 3;
            image.header.data_type = 2;
            image.header.setChannelLayout(ChannelLayout(ChannelLayout::RGB));
            image.pixel = [=](uint64_t c, uint64_t r, unsigned char* out) {
                for (int ch = 0; ch < 3; ++ch) out[ch] = orthoSample(level, left + c, top + r, ch);
            };
            TilePage mask;
            mask.header = image.header;
            mask.header.channels = 1;
            mask.header.setChannelLayout(ChannelLayout(ChannelLayout::Gray));
            mask.pixel = [=](uint64_t c, uint64_t r, unsigned char* out) {
                out[0] = orthoMask(level, left + c, top + r);
            };
            pages.push_back(image);
            pages.push_back(mask);
        }
        Orthomosaic::Tile record;
        record.x = t.x;
        record.y = t.y;
        record.level = t.stored;
        const std::string name =
            std::to_string(t.stored) + "-" + std::to_string(t.x) + "-" + std::to_string(t.y);
        record.path = folder + "/ortho-" + name + ".tif";
        writeTilePages(record.path, pages, tiled, tiff_tile);
        if (t.stored == 0) {
            TilePage keys;
            keys.header.width = t.w0;
            keys.header.height = t.h0;
            keys.header.channels = 1;
            keys.header.data_type = 7;
            const uint64_t left = t.x0;
            const uint64_t top = t.y0;
            keys.pixel = [=](uint64_t c, uint64_t r, unsigned char* out) {
                const uint32_t key = orthoKey(left + c, top + r);
                std::memcpy(out, &key, sizeof key);
            };
            record.mask = folder + "/partition-" + name + ".tif";
            writeTilePages(record.mask, {keys}, !tiled, tiff_tile);
        }
        mosaic->addTile(record);
    }
    return mosaic;
}

// Reads every level block by block (blocks of block x block pixels, so reads cross tile
// borders) and checks each sample against the functions above; counts the samples checked.
inline uint64_t expectElevationMatches(const Elevation& model, uint64_t block) {
    uint64_t checked = 0;
    typed_image<float> image;
    for (int level = 0; level < model.levelCount(); ++level) {
        const uint64_t w = model.width(level);
        const uint64_t h = model.height(level);
        for (uint64_t y = 0; y < h + block / 2; y += block)
            for (uint64_t x = 0; x < w + block / 2; x += block) {
                model.read(level, x, y, block, block, image);
                for (uint64_t r = 0; r < block; ++r)
                    for (uint64_t c = 0; c < block; ++c) {
                        const bool inside = x + c < w && y + r < h;
                        const float expected =
                            inside ? elevationSample(level, x + c, y + r, model.nodataValue())
                                   : model.nodataValue();
                        const float got = image.data[r * image.stride + c];
                        if (got != expected) {
                            ADD_FAILURE() << "level " << level << " pixel " << x + c << "," << y + r
                                          << ": " << got << " != " << expected;
                            return checked;
                        }
                        ++checked;
                    }
            }
    }
    return checked;
}

inline uint64_t expectOrthomosaicMatches(const Orthomosaic& mosaic, uint64_t block) {
    uint64_t checked = 0;
    any_image image;
    typed_image<unsigned char> mask;
    for (int level = 0; level < mosaic.levelCount(); ++level) {
        const uint64_t w = mosaic.width(level);
        const uint64_t h = mosaic.height(level);
        for (uint64_t y = 0; y < h + block / 2; y += block)
            for (uint64_t x = 0; x < w + block / 2; x += block) {
                mosaic.read(level, x, y, block, block, image, mask);
                for (uint64_t r = 0; r < block; ++r)
                    for (uint64_t c = 0; c < block; ++c) {
                        const bool inside = x + c < w && y + r < h;
                        for (int ch = 0; ch < 3; ++ch) {
                            const unsigned char expected =
                                inside ? orthoSample(level, x + c, y + r, ch) : 0;
                            const unsigned char got = image.row(r)[c * 3 + ch];
                            if (got != expected) {
                                ADD_FAILURE() << "level " << level << " pixel " << x + c << ","
                                              << y + r << " channel " << ch;
                                return checked;
                            }
                        }
                        const unsigned char expected_mask =
                            inside ? orthoMask(level, x + c, y + r) : 0;
                        if (mask.data[r * mask.stride + c] != expected_mask) {
                            ADD_FAILURE()
                                << "mask level " << level << " pixel " << x + c << "," << y + r;
                            return checked;
                        }
                        ++checked;
                    }
            }
    }
    typed_image<unsigned int> keys;
    const uint64_t w = mosaic.width(0);
    const uint64_t h = mosaic.height(0);
    for (uint64_t y = 0; y < h + block / 2; y += block)
        for (uint64_t x = 0; x < w + block / 2; x += block) {
            mosaic.readPartition(x, y, block, block, keys);
            for (uint64_t r = 0; r < block; ++r)
                for (uint64_t c = 0; c < block; ++c) {
                    const bool inside = x + c < w && y + r < h;
                    const uint32_t expected =
                        inside ? orthoKey(x + c, y + r) : Orthomosaic::kNoImage;
                    if (keys.data[r * keys.stride + c] != expected) {
                        ADD_FAILURE() << "key " << x + c << "," << y + r;
                        return checked;
                    }
                    ++checked;
                }
        }
    return checked;
}

}  // namespace quarvel::test
