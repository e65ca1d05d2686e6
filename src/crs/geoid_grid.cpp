#include "crs/geoid_grid.h"

#include "core/exceptions.h"
#include "crs/wkt_node.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>

namespace quarvel {

namespace {

constexpr uint32_t kTagModelPixelScale = 33550;
constexpr uint32_t kTagModelTiepoint = 33922;
constexpr uint32_t kTagGeoKeyDirectory = 34735;
constexpr uint32_t kTagGeoDoubleParams = 34736;
constexpr uint32_t kTagGeoAsciiParams = 34737;
constexpr uint32_t kTagGdalNoData = 42113;

// libtiff keeps tags it does not know as anonymous fields whose values come with a 32-bit count.
template <typename T>
std::vector<T> anonymousArray(TIFF* tif, uint32_t tag) {
    uint32_t count = 0;
    T* values = nullptr;
    if (TIFFGetField(tif, tag, &count, &values) != 1 || !values) return {};
    return std::vector<T>(values, values + count);
}

std::string anonymousText(TIFF* tif, uint32_t tag) {
    uint32_t count = 0;
    char* values = nullptr;
    if (TIFFGetField(tif, tag, &count, &values) != 1 || !values) return {};
    std::string text(values, count);
    const std::size_t nul = text.find('\0');
    if (nul != std::string::npos) text.resize(nul);
    return text;
}

struct TiffFile {
    explicit TiffFile(const std::string& path) {
        TIFFSetWarningHandler(nullptr);
        tif = TIFFOpen(path.c_str(), "r");
        if (!tif) throw file_io_error("Can't open file: " + path);
    }
    ~TiffFile() {
        if (tif) TIFFClose(tif);
    }
    TiffFile(const TiffFile&) = delete;
    TiffFile& operator=(const TiffFile&) = delete;
    TIFF* tif = nullptr;
};

}  // namespace

bool GeoidGrid::read(const std::string& file_path) {
    TiffFile file(file_path);
    TIFF* tif = file.tif;
    uint16_t format = 1, bits = 0, channels_read = 1, planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &channels_read);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    if (format != SAMPLEFORMAT_IEEEFP || bits != 32) return false;
    char* description = nullptr;
    if (TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &description) != 1 || !description ||
        !*description)
        return false;
    const WKT::Node root = WKT::parse(description);
    if (root.keyword() != "VERT_DATUM" || root.size() < 1) return false;
    // Tiles address the samples; strip files and separate planes are not installed grids.
    uint32_t w = 0, h = 0, tw = 0, th = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    if (!TIFFIsTiled(tif) || planar != PLANARCONFIG_CONTIG) return false;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    // Geoid grids have one band (heights) or three (grid shifts). A tile is read whole into
    // memory, so its size read from the file is bounded before anything is allocated for it.
    constexpr uint64_t kMaxTileSamples = uint64_t(1) << 24;
    if (w == 0 || h == 0 || tw == 0 || th == 0 || (channels_read != 1 && channels_read != 3) ||
        uint64_t(tw) * th * channels_read > kMaxTileSamples)
        return false;

    GeoidGrid g;
    g.path = file_path;
    g.name = root[0].text();
    const WKT::Node& a = root.child("AUTHORITY");
    if (a.size() >= 2) g.authority = a[0].text() + "::" + a[1].text();
    g.width = w;
    g.height = h;
    g.tile_width = tw;
    g.tile_height = th;
    g.channels = channels_read;
    const std::vector<double> scale = anonymousArray<double>(tif, kTagModelPixelScale);
    const std::vector<double> tie = anonymousArray<double>(tif, kTagModelTiepoint);
    if (scale.size() == 3 && tie.size() == 6) {
        g.left = tie[3];
        g.top = tie[4];
        g.right = g.left + static_cast<double>(w) * scale[0];
        g.bottom = g.top - static_cast<double>(h) * scale[1];
    }
    const std::vector<uint16_t> keys = anonymousArray<uint16_t>(tif, kTagGeoKeyDirectory);
    const std::vector<double> doubles = anonymousArray<double>(tif, kTagGeoDoubleParams);
    const std::string ascii = anonymousText(tif, kTagGeoAsciiParams);
    CoordinateSystem crs;
    if (crs.initFromGeoKeys(keys, doubles, ascii)) g.crs = crs;
    g.no_data =
        static_cast<float>(std::strtod(anonymousText(tif, kTagGdalNoData).c_str(), nullptr));
    *this = std::move(g);
    return true;
}

bool GeoidGrid::operator==(const GeoidGrid& o) const {
    return name == o.name && authority == o.authority && width == o.width && height == o.height &&
           tile_width == o.tile_width && tile_height == o.tile_height && left == o.left &&
           top == o.top && right == o.right && bottom == o.bottom && no_data == o.no_data &&
           crs == o.crs && channels == o.channels;
}

Geoids::Geoids(std::size_t max_tiles) : max_tiles_(max_tiles == 0 ? 1 : max_tiles) {}

Geoids& Geoids::instance() {
    static Geoids geoids(128);
    return geoids;
}

int Geoids::addFile(const std::string& path) {
    GeoidGrid g;
    if (!g.read(path)) return -1;
    MutexLock lock(mutex_);
    for (std::size_t i = 0; i < grids_.size(); ++i)
        if (grids_[i] == g) return static_cast<int>(i);
    grids_.push_back(std::move(g));
    return static_cast<int>(grids_.size() - 1);
}

int Geoids::indexOf(const std::string& name,
                    const std::string& authority,
                    const CoordinateSystem& crs) const {
    MutexLock lock(mutex_);
    for (std::size_t i = 0; i < grids_.size(); ++i) {
        const GeoidGrid& g = grids_[i];
        if (!(g.crs == crs) || g.authority != authority) continue;
        if (!authority.empty() || g.name == name) return static_cast<int>(i);
    }
    return -1;
}

std::vector<int> Geoids::compatibleGrids(const CoordinateSystem& crs) const {
    MutexLock lock(mutex_);
    std::vector<int> result;
    for (std::size_t i = 0; i < grids_.size(); ++i)
        if (grids_[i].crs == crs) result.push_back(static_cast<int>(i));
    return result;
}

std::vector<GeoidGrid> Geoids::grids() const {
    MutexLock lock(mutex_);
    return grids_;
}

GeoidGrid Geoids::grid(int index) const {
    MutexLock lock(mutex_);
    if (index < 0 || static_cast<std::size_t>(index) >= grids_.size()) return GeoidGrid();
    return grids_[static_cast<std::size_t>(index)];
}

bool Geoids::interpolate(int index, double* out, int channels, double x, double y) {
    MutexLock lock(mutex_);
    if (index < 0 || static_cast<std::size_t>(index) >= grids_.size()) return false;
    const GeoidGrid& g = grids_[static_cast<std::size_t>(index)];
    if (x < g.left && g.crs.isGeographic()) x += 360;
    if (g.right == g.left || g.bottom == g.top) return false;
    const double col = (x - g.left) * static_cast<double>(g.width) / (g.right - g.left) - 0.5;
    if (!(col >= 0)) return false;
    const double row = (y - g.top) * static_cast<double>(g.height) / (g.bottom - g.top) - 0.5;
    if (!(row >= 0)) return false;
    if (col >= static_cast<double>(g.width) || row >= static_cast<double>(g.height)) return false;
    const auto c0 = static_cast<uint64_t>(col);
    const auto r0 = static_cast<uint64_t>(row);
    if (c0 + 1 >= g.width || r0 + 1 >= g.height) return false;
    if (channels != g.channels) return false;
    const double fx = col - static_cast<double>(c0), fy = row - static_cast<double>(r0);
    const double w00 = (1 - fx) * (1 - fy), w01 = fx * (1 - fy), w10 = (1 - fx) * fy, w11 = fx * fy;
    if (c0 % g.tile_width + 1 < g.tile_width && r0 % g.tile_height + 1 < g.tile_height) {
        const auto t = tile(
            {index, static_cast<int>(c0 / g.tile_width), static_cast<int>(r0 / g.tile_height)});
        if (!t) return false;
        const uint64_t lc = c0 % g.tile_width, lr = r0 % g.tile_height;
        const auto at = [&](uint64_t r, uint64_t c, int ch) {
            return t->samples[(r * t->width + c) * static_cast<uint64_t>(t->channels) +
                              static_cast<uint64_t>(ch)];
        };
        for (int ch = 0; ch < channels; ++ch) {
            const float s00 = at(lr, lc, ch), s01 = at(lr, lc + 1, ch), s10 = at(lr + 1, lc, ch),
                        s11 = at(lr + 1, lc + 1, ch);
            if (s00 == g.no_data || s01 == g.no_data || s10 == g.no_data || s11 == g.no_data)
                return false;
            out[ch] = w00 * s00 + w01 * s01 + w10 * s10 + w11 * s11;
        }
        return true;
    }
    for (int ch = 0; ch < channels; ++ch) out[ch] = 0;
    return addSample(index, c0, r0, out, channels, w00) &&
           addSample(index, c0 + 1, r0, out, channels, w01) &&
           addSample(index, c0, r0 + 1, out, channels, w10) &&
           addSample(index, c0 + 1, r0 + 1, out, channels, w11);
}

bool Geoids::addSample(
    int index, uint64_t column, uint64_t row, double* out, int channels, double weight) {
    const GeoidGrid& g = grids_[static_cast<std::size_t>(index)];
    if (channels != g.channels || column >= g.width || row >= g.height) return false;
    const auto t = tile(
        {index, static_cast<int>(column / g.tile_width), static_cast<int>(row / g.tile_height)});
    if (!t) return false;
    const uint64_t lc = column % g.tile_width, lr = row % g.tile_height;
    for (int ch = 0; ch < channels; ++ch) {
        const float s = t->samples[(lr * t->width + lc) * static_cast<uint64_t>(t->channels) +
                                   static_cast<uint64_t>(ch)];
        if (s == g.no_data) return false;
        out[ch] += weight * s;
    }
    return true;
}

std::shared_ptr<const Geoids::Tile> Geoids::tile(const TileKey& key) {
    const auto it = tiles_.find(key);
    if (it != tiles_.end()) {
        recency_.splice(recency_.end(), recency_, it->second.second);
        return it->second.first;
    }
    std::shared_ptr<const Tile> loaded = loadTile(key);
    if (loaded) insertTile(key, loaded);
    return loaded;
}

std::shared_ptr<const Geoids::Tile> Geoids::loadTile(const TileKey& key) const {
    if (key.grid < 0 || static_cast<std::size_t>(key.grid) >= grids_.size()) return nullptr;
    const GeoidGrid& g = grids_[static_cast<std::size_t>(key.grid)];
    TiffFile file(g.path);
    TIFF* tif = file.tif;
    uint32_t tw = 0, th = 0, w = 0, h = 0;
    uint16_t channels = 1;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &channels);
    // The file must still be the grid that was registered.
    if (tw != g.tile_width || th != g.tile_height || w != g.width || h != g.height ||
        channels != g.channels)
        return nullptr;
    const uint64_t x0 = static_cast<uint64_t>(key.column) * tw;
    const uint64_t y0 = static_cast<uint64_t>(key.row) * th;
    if (x0 >= w || y0 >= h) return nullptr;
    const uint64_t full = static_cast<uint64_t>(tw) * th * channels;
    if (TIFFTileSize64(tif) != full * sizeof(float)) return nullptr;
    std::vector<float> buffer(full);
    if (TIFFReadTile(
            tif, buffer.data(), static_cast<uint32_t>(x0), static_cast<uint32_t>(y0), 0, 0) < 0)
        return nullptr;
    auto t = std::make_shared<Tile>();
    t->width = std::min<uint64_t>(tw, w - x0);
    t->height = std::min<uint64_t>(th, h - y0);
    t->channels = channels;
    t->samples.resize(t->width * t->height * channels);
    for (uint64_t r = 0; r < t->height; ++r)
        std::memcpy(t->samples.data() + r * t->width * channels,
                    buffer.data() + r * tw * channels,
                    t->width * channels * sizeof(float));
    return t;
}

void Geoids::insertTile(const TileKey& key, std::shared_ptr<const Tile> t) {
    if (tiles_.size() >= max_tiles_) evictTile();
    recency_.push_back(key);
    tiles_[key] = {std::move(t), std::prev(recency_.end())};
}

void Geoids::evictTile() {
    if (recency_.empty()) return;
    tiles_.erase(recency_.front());
    recency_.pop_front();
}

bool addGeoidFile(const std::string& path, int* index) {
    const int i = Geoids::instance().addFile(path);
    if (index) *index = i;
    return i >= 0;
}

int findGeoid(const std::string& name, const std::string& authority, const CoordinateSystem& crs) {
    return Geoids::instance().indexOf(name, authority, crs);
}

bool geoidHeight(int index, double* out, double x, double y) {
    double v[1];
    if (!Geoids::instance().interpolate(index, v, 1, x, y)) return false;
    out[0] = v[0];
    return true;
}

bool geoidShift(int index, double* out, double x, double y) {
    double v[3];
    if (!Geoids::instance().interpolate(index, v, 3, x, y)) return false;
    for (int i = 0; i < 3; ++i) out[i] = v[i];
    return true;
}

std::vector<GeoidGrid> geoidGrids() {
    return Geoids::instance().grids();
}

GeoidGrid geoidGrid(int index) {
    return Geoids::instance().grid(index);
}

std::vector<int> geoidsForCrs(const CoordinateSystem& crs) {
    return Geoids::instance().compatibleGrids(crs);
}

int loadGeoidFolder(const std::string& folder) {
    std::error_code ec;
    std::vector<std::string> paths;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string ext = it->path().extension().string();
        if (it->is_regular_file(ec) && (ext == ".tif" || ext == ".tiff"))
            paths.push_back(it->path().string());
    }
    std::sort(paths.begin(), paths.end());
    int loaded = 0;
    for (const std::string& path : paths) {
        try {
            if (addGeoidFile(path))
                ++loaded;
            else
                std::cerr << "Can't load geoid: " << path << '\n';
        } catch (const std::exception& e) {
            std::cerr << "Can't load geoid: " << e.what() << '\n';
        }
    }
    return loaded;
}

}  // namespace quarvel
