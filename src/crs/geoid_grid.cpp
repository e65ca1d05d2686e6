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
#include <mutex>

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
    std::unique_lock lock(mutex_);
    for (std::size_t i = 0; i < grids_.size(); ++i)
        if (grids_[i] == g) return static_cast<int>(i);
    grids_.push_back(std::move(g));
    return static_cast<int>(grids_.size() - 1);
}

int Geoids::indexOf(const std::string& name,
                    const std::string& authority,
                    const CoordinateSystem& crs) const {
    std::shared_lock lock(mutex_);
    for (std::size_t i = 0; i < grids_.size(); ++i) {
        const GeoidGrid& g = grids_[i];
        if (!(g.crs == crs) || g.authority != authority) continue;
        if (!authority.empty() || g.name == name) return static_cast<int>(i);
    }
    return -1;
}

std::vector<int> Geoids::compatibleGrids(const CoordinateSystem& crs) const {
    std::shared_lock lock(mutex_);
    std::vector<int> result;
    for (std::size_t i = 0; i < grids_.size(); ++i)
        if (grids_[i].crs == crs) result.push_back(static_cast<int>(i));
    return result;
}

std::vector<GeoidGrid> Geoids::grids() const {
    std::shared_lock lock(mutex_);
    return grids_;
}

GeoidGrid Geoids::grid(int index) const {
    std::shared_lock lock(mutex_);
    if (index < 0 || static_cast<std::size_t>(index) >= grids_.size()) return GeoidGrid();
    return grids_[static_cast<std::size_t>(index)];
}

bool Geoids::locate(int index, int channels, double x, double y, Stencil& stencil) const {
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
    const double weights[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
    for (int k = 0; k < 4; ++k) {
        const uint64_t c = c0 + static_cast<uint64_t>(k & 1),
                       r = r0 + static_cast<uint64_t>(k >> 1);
        stencil.keys[k] = {
            index, static_cast<int>(c / g.tile_width), static_cast<int>(r / g.tile_height)};
        stencil.columns[k] = c % g.tile_width;
        stencil.rows[k] = r % g.tile_height;
        stencil.weights[k] = weights[k];
    }
    stencil.no_data = g.no_data;
    return true;
}

bool Geoids::interpolate(int index, double* out, int channels, double x, double y) {
    Stencil stencil;
    std::shared_ptr<const Tile> tiles[4];
    GeoidGrid source;
    {
        std::shared_lock lock(mutex_);
        if (!locate(index, channels, x, y, stencil)) return false;
        bool missing = false;
        for (int k = 0; k < 4; ++k) {
            const auto it = tiles_.find(stencil.keys[k]);
            if (it == tiles_.end()) {
                missing = true;
                continue;
            }
            tiles[k] = it->second.tile;
            // The clock moves only when a tile is inserted, so hits write the stamp only when it
            // is stale: no cache line bounces between threads that share a tile.
            const uint64_t now = clock_.load(std::memory_order_relaxed);
            if (it->second.last_use.load(std::memory_order_relaxed) != now)
                it->second.last_use.store(now, std::memory_order_relaxed);
        }
        if (missing) source = grids_[static_cast<std::size_t>(index)];
    }
    // A miss reads the file without holding the registry, then publishes the tile.
    bool loaded = false;
    for (int k = 0; k < 4; ++k) {
        if (tiles[k]) continue;
        for (int j = 0; j < k && !tiles[k]; ++j)
            if (!(stencil.keys[j] < stencil.keys[k]) && !(stencil.keys[k] < stencil.keys[j]))
                tiles[k] = tiles[j];
        if (!tiles[k]) {
            tiles[k] = loadTile(source, stencil.keys[k]);
            if (!tiles[k]) return false;
            loaded = true;
        }
    }
    if (loaded) {
        std::unique_lock lock(mutex_);
        for (int k = 0; k < 4; ++k) insertTile(stencil.keys[k], tiles[k]);
    }
    // Same sum order whichever tiles the samples come from, so results never depend on caching.
    for (int ch = 0; ch < channels; ++ch) {
        double sum = 0;
        for (int k = 0; k < 4; ++k) {
            const Tile& t = *tiles[k];
            const float s = t.samples[(stencil.rows[k] * t.width + stencil.columns[k]) *
                                          static_cast<uint64_t>(t.channels) +
                                      static_cast<uint64_t>(ch)];
            if (s == stencil.no_data) return false;
            sum = k == 0 ? stencil.weights[k] * s : sum + stencil.weights[k] * s;
        }
        out[ch] = sum;
    }
    return true;
}

std::shared_ptr<const Geoids::Tile> Geoids::loadTile(const GeoidGrid& g, const TileKey& key) {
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
    if (tiles_.count(key)) return;  // another thread published it first
    if (tiles_.size() >= max_tiles_) {
        auto oldest = tiles_.begin();
        for (auto it = tiles_.begin(); it != tiles_.end(); ++it)
            if (it->second.last_use.load(std::memory_order_relaxed) <
                oldest->second.last_use.load(std::memory_order_relaxed))
                oldest = it;
        if (oldest != tiles_.end()) tiles_.erase(oldest);
    }
    CachedTile& slot = tiles_[key];
    slot.tile = std::move(t);
    slot.last_use.store(++clock_, std::memory_order_relaxed);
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
