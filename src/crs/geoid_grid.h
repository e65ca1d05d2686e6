#pragma once

#include "crs/coordinate_system.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

namespace quarvel {

// One installed geoid or shift grid: a tiled float32 GeoTIFF whose image description is the
// VERT_DATUM WKT of the vertical datum it realises.
struct GeoidGrid {
    std::string path;
    std::string name;       // vertical datum name
    std::string authority;  // "<authority>::<code>" of the datum, or empty
    uint64_t width = 0;
    uint64_t height = 0;
    uint64_t tile_width = 0;
    uint64_t tile_height = 0;
    double left = 0, top = 0, right = 0, bottom = 0;  // cell extent in the grid's system
    float no_data = 0;
    CoordinateSystem crs;  // horizontal system of the grid
    int channels = 0;

    // Reads the record of a file; false for files that are not float32 grids with a VERT_DATUM
    // description. Throws file_io_error / std::runtime_error for files that cannot be read.
    bool read(const std::string& file_path);
    // Every field but the path.
    bool operator==(const GeoidGrid& other) const;
};

// The process-wide registry of geoid grids. A grid's index never changes once registered.
// Samples are read lazily, tile by tile, through a bounded least-recently-used cache. Lookups and
// cache hits share the registry's lock, so conversions on many threads run side by side; only
// registering a grid or inserting a freshly read tile takes it exclusively, and tiles are read
// from disk outside any hold.
class Geoids {
public:
    struct TileKey {
        int grid;
        int column;
        int row;
        bool operator<(const TileKey& o) const {
            if (grid != o.grid) return grid < o.grid;
            if (column != o.column) return column < o.column;
            return row < o.row;
        }
    };
    // Samples of one tile, channel-interleaved, row after row.
    struct Tile {
        uint64_t width = 0;
        uint64_t height = 0;
        int channels = 0;
        std::vector<float> samples;
    };

    explicit Geoids(std::size_t max_tiles);
    static Geoids& instance();

    int addFile(const std::string& path);
    int indexOf(const std::string& name,
                const std::string& authority,
                const CoordinateSystem& crs) const;
    std::vector<int> compatibleGrids(const CoordinateSystem& crs) const;
    bool interpolate(int index, double* out, int channels, double x, double y);
    std::vector<GeoidGrid> grids() const;
    GeoidGrid grid(int index) const;

private:
    struct CachedTile {
        std::shared_ptr<const Tile> tile;
        // Insertion-clock value at the last use; refreshed on hits under the shared hold, read
        // when evicting (least recently used at the granularity of cache misses).
        mutable std::atomic<uint64_t> last_use{0};
    };
    // The four samples around a point: tile, position inside the tile and bilinear weight.
    struct Stencil {
        TileKey keys[4];
        uint64_t columns[4];
        uint64_t rows[4];
        double weights[4];
        float no_data = 0;
    };

    bool locate(int index, int channels, double x, double y, Stencil& stencil) const;
    static std::shared_ptr<const Tile> loadTile(const GeoidGrid& grid, const TileKey& key);
    void insertTile(const TileKey& key, std::shared_ptr<const Tile> tile);

    std::vector<GeoidGrid> grids_;
    mutable std::shared_mutex mutex_;
    std::size_t max_tiles_;
    std::atomic<uint64_t> clock_{0};
    std::map<TileKey, CachedTile> tiles_;
};

// Free functions over the process instance.
bool addGeoidFile(const std::string& path, int* index = nullptr);
int findGeoid(const std::string& name, const std::string& authority, const CoordinateSystem& crs);
// x, y in the grid's horizontal system (longitude, latitude in degrees for geographic grids).
bool geoidHeight(int index, double* out, double x, double y);
bool geoidShift(int index, double* out, double x, double y);
std::vector<GeoidGrid> geoidGrids();
GeoidGrid geoidGrid(int index);
std::vector<int> geoidsForCrs(const CoordinateSystem& crs);
// Registers every "*.tif" and "*.tiff" file of a folder, in name order; a file that fails is
// reported on the error stream as "Can't load geoid: " with its path or the error's text, and
// the next one is tried. Returns the number of grids registered.
int loadGeoidFolder(const std::string& folder);

}  // namespace quarvel
