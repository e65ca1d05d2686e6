#pragma once

#include "core/matrix.h"
#include "core/vector.h"
#include "image/meta_tag.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace quarvel {

// A coordinate reference system as a plain value: the EPSG-style definition (CRS record with its
// datum, projection, unit and owned child records), the datum shift of its datum to WGS 84 and the
// choice of geoid for heights. Copies are deep and independent; several threads may read one
// system at once, a thread that changes a system works on its own copy. Every conversion between
// systems goes through geocentric coordinates on the system's own datum.
class CoordinateSystem {
public:
    struct Unit {
        std::string name;
        std::string authority;  // "EPSG::<code>" or empty
        int row = -1;           // unitTable row
        int kind = 0;           // 0 undefined, 1 linear, 2 angular, 3 scale, 4 time
        double factor = 0;      // metres or radians per unit; 0 when undefined

        Unit() = default;
        Unit(const std::string& name, double factor);
        // The catalogue unit of a unitTable row; a row outside the table gives an empty unit.
        explicit Unit(int row);

        int code() const;
        bool isLinear() const { return kind == 1; }
        // Replaces the record by the catalogue row of that code; false and unchanged when absent.
        bool fromCode(int code);
        void identify();
        std::string abbreviation() const;
        bool operator==(const Unit& other) const;
        bool operator!=(const Unit& other) const { return !(*this == other); }
    };

    struct Ellipsoid {
        std::string name;
        std::string authority;
        int row = -1;
        double semi_major_axis = 0;     // metres
        double inverse_flattening = 0;  // 0 for a sphere

        Ellipsoid() = default;
        explicit Ellipsoid(int row);
        int code() const;
        bool fromCode(int code);
        void identify();
        // The flattening that the geodesy library takes: 0 for a sphere.
        double flattening() const;
        bool operator==(const Ellipsoid& other) const;
        bool operator!=(const Ellipsoid& other) const { return !(*this == other); }
    };

    struct PrimeMeridian {
        std::string name;
        std::string authority;
        int row = -1;
        double longitude = 0;  // degrees east of Greenwich

        PrimeMeridian() = default;
        explicit PrimeMeridian(int row);
        int code() const;
        bool fromCode(int code);
        void identify();
        bool operator==(const PrimeMeridian& other) const;
        bool operator!=(const PrimeMeridian& other) const { return !(*this == other); }
    };

    struct Datum {
        std::string name;
        std::string authority;
        int row = -1;
        int kind = 0;  // 0 undefined, 1 geodetic, 2 vertical, 3 engineering
        Ellipsoid ellipsoid;
        PrimeMeridian prime_meridian;

        Datum() = default;
        explicit Datum(int row);
        int code() const;
        bool fromCode(int code);
        void identify();
        bool isWGS84() const;
        void print(std::ostream& out) const;
        bool operator==(const Datum& other) const;
        bool operator!=(const Datum& other) const { return !(*this == other); }
    };

    // A map projection (an EPSG conversion). Parameters are held in the units of the owning
    // projected CRS: angles in its base's angular unit, lengths in its own linear unit.
    struct Projection {
        std::string name;
        std::string authority;
        int row = -1;
        int method = 0;  // method index 1 to 22, 0 none
        std::array<double, 16> parameters{};

        Projection() = default;
        explicit Projection(int row);
        int code() const;
        bool isValid() const { return method != 0; }
        // The slot an EPSG parameter code addresses; -1 for a code without a slot.
        static int parameterSlot(int parameter_code);
        // The slot of a parameter code. A code without a slot gives a per-thread scratch value
        // that nothing reads, so writes through it are dropped.
        double& parameter(int parameter_code);
        double parameterValue(int parameter_code) const;
        // Every parameter of this projection's method agrees with the other's value within a
        // tolerance relative to the other's value (exactly for 0). Not symmetric.
        bool equals(const Projection& other, double tolerance) const;
        bool operator==(const Projection& other) const;
        bool operator!=(const Projection& other) const { return !(*this == other); }
    };

    struct CRS {
        std::string name;
        std::string authority;
        int row = -1;
        int kind = 0;  // 0 invalid, 1 geographic, 2 geocentric, 3 projected, 4 vertical,
                       // 5 compound, 6 local
        Datum datum;
        Projection projection;
        Unit unit;

        CRS() = default;
        // The catalogue system of a crsTable row; a row outside the table gives an empty record.
        // Throws std::runtime_error "Missing conversion" for a projected row without one.
        explicit CRS(int row);
        CRS(const CRS& other);
        CRS& operator=(const CRS& other);
        CRS(CRS&&) noexcept = default;
        CRS& operator=(CRS&&) noexcept = default;
        ~CRS() = default;

        int code() const;
        bool isValid() const { return kind != 0; }
        bool fromCode(int code);
        void identify();

        // The child, or a shared read-only empty record when there is none.
        const CRS& baseCRS() const;
        const CRS& horizontalCRS() const;
        const CRS& verticalCRS() const;
        bool hasBaseCRS() const { return base_ != nullptr; }
        void setBaseCRS(const CRS& crs);
        void setHorizontalCRS(const CRS& crs);
        void setVerticalCRS(const CRS& crs);

        // The geographic or geocentric record on the same datum; an empty record for kinds
        // without a geodetic datum.
        CRS geographicCRS() const;
        CRS geocentricCRS() const;

        // The WKT2 text of this record alone; the system itself writes WKT1.
        std::string wkt2() const;
        void print(std::ostream& out) const;

        bool operator==(const CRS& other) const;
        bool operator!=(const CRS& other) const { return !(*this == other); }

    private:
        std::unique_ptr<CRS> base_;
        std::unique_ptr<CRS> horizontal_;
        std::unique_ptr<CRS> vertical_;
    };

    // Seven-parameter shift to WGS 84 in the position-vector convention of WKT's TOWGS84.
    struct ToWGS84 {
        std::string name;
        std::string authority;
        int row = -1;
        double dx = 0, dy = 0, dz = 0;  // metres
        double rx = 0, ry = 0, rz = 0;  // arc-seconds
        double ds = 0;                  // parts per million

        ToWGS84() = default;
        explicit ToWGS84(int row);
        // Geocentric metres on the record's datum to WGS 84.
        matrix4x4<double> matrix() const;
        bool operator==(const ToWGS84& other) const;
        bool operator!=(const ToWGS84& other) const { return !(*this == other); }
    };

    CoordinateSystem() = default;
    explicit CoordinateSystem(const CRS& crs);
    // A system from a definition string; a rejected string leaves it undefined.
    explicit CoordinateSystem(const std::string& definition);

    // Kind tests.
    bool isValid() const { return crs_.kind != 0; }
    bool isLocal() const { return crs_.kind == 6; }
    bool isVertical() const { return crs_.kind == 4; }
    bool isCompound() const { return crs_.kind == 5; }
    bool isGeocentric() const { return crs_.kind == 2; }
    bool isHorizontal() const;
    bool isGeographic() const;
    bool isProjected() const;
    int projectionMethod() const;
    bool isSouthOrientated() const;
    bool isTopocentric() const;
    bool isPredefined() const { return predefined_ || crs_.row >= 0; }

    std::string name() const { return crs_.name; }
    std::string authority() const { return crs_.authority; }
    void setName(const std::string& name) { crs_.name = name; }
    const CRS& crs() const { return crs_; }
    Unit unit() const { return crs_.unit; }
    const ToWGS84& toWGS84() const { return to_wgs84_; }
    bool hasToWGS84() const { return has_to_wgs84_; }
    void setToWGS84(const ToWGS84& record);
    void clearToWGS84() { has_to_wgs84_ = false; }
    double geoidHeight() const { return geoid_height_; }
    bool hasGeoidHeight() const { return has_geoid_height_; }
    void setGeoidHeight(double height);
    void clearGeoidHeight();
    int geoid() const { return geoid_; }
    bool hasGeoid() const { return geoid_ != -1; }
    void setGeoid(int index) { geoid_ = index; }

    // The geodetic datum the coordinates refer to (that of the base or horizontal component).
    const Datum& datum() const;
    // datum(), except that "EPSG::7405" uses the ETRS89 datum of its grid-shift path.
    const Datum& effectiveDatum() const;
    bool hasDatumTransformation() const;
    static bool canTransform(const CoordinateSystem& a, const CoordinateSystem& b);
    Unit horizontalUnits() const;
    Unit verticalUnits() const;
    static Unit horizontalUnitsCRS(const CRS& crs);
    static Unit verticalUnitsCRS(const CRS& crs);

    // Installs a record: assignment, identification, geoid choice, datum shift; returns whether
    // a datum shift to WGS 84 is known.
    bool setCRS(const CRS& crs);
    bool updateGeoid();
    bool updateToWGS84();

    // Definition strings: "LOCAL", "EPSG::<code>", "EPSG::<horizontal>+<vertical>" or WKT text.
    // Each returns false and leaves the system unchanged when it rejects its input.
    bool init(const std::string& definition);
    bool initFromEPSG(const std::string& definition);
    bool initFromCode(int code);
    bool initFromRow(int row);
    bool initFromWKT(const std::string& text);
    // Reads a definition (typically a ".prj" file). Throws file_io_error "Can't open file: <path>"
    // or std::runtime_error "Unsupported coordinate system"; the system is unchanged on failure.
    void load(const std::string& path);

    static std::vector<CoordinateSystem> allSystems();
    static void registerPredefined(const CoordinateSystem& system);

    // Map projections of a projected record of this system (latitude and longitude in degrees
    // from the base's prime meridian; x, y in the record's unit; convergence in degrees; scale per
    // unit). Throw std::runtime_error "Unsupported projection method" for methods without
    // formulas, and the geodesy library's error for an invalid ellipsoid or parameters.
    void forwardProjection(const CRS& projected,
                           double lat,
                           double lon,
                           double& x,
                           double& y,
                           double& convergence,
                           double& scale) const;
    void inverseProjection(const CRS& projected,
                           double x,
                           double y,
                           double& lat,
                           double& lon,
                           double& convergence,
                           double& scale) const;

    // Geocentric metres on the system's datum to system coordinates and back. Throw
    // vertical_datum_missing / vertical_datum_range for heights that need a missing geoid.
    vector3<double> project(const vector3<double>& geocentric) const;
    vector3<double> unproject(const vector3<double>& point) const;
    matrix4x4<double> localFrame(const vector3<double>& geocentric, bool grid_north) const;
    std::pair<double, double> metersPerUnit(const vector2<double>& point) const;
    std::pair<double, double> metersPerUnitGeocentric(const vector3<double>& geocentric) const;
    matrix4x4<double> projectMatrix(const vector3<double>& geocentric) const;
    // Throws std::runtime_error "Topocentric crs width non zero height are not supported" when
    // the flag is false.
    static CoordinateSystem topocentric(const CoordinateSystem& source,
                                        const vector3<double>& point,
                                        bool zero_height);
    static CoordinateSystem geocentricSystem(const CoordinateSystem& system);
    static CoordinateSystem geographicSystem(const CoordinateSystem& system);
    static CoordinateSystem worldCrs(const CoordinateSystem& system);

    // Datum transformations and transforms between systems.
    matrix4x4<double> toWGS84Matrix() const;
    static matrix4x4<double> datumTransformation(const CoordinateSystem& source,
                                                 const CoordinateSystem& target);
    static vector3<double> transform(const vector3<double>& point,
                                     const CoordinateSystem& source,
                                     const CoordinateSystem& target);
    static vector2<double> transformXY(const vector2<double>& point,
                                       const CoordinateSystem& source,
                                       const CoordinateSystem& target);
    // Rectangles are (min x, min y, max x, max y); boxes are (min corner, max corner).
    static std::array<double, 4> transformRect(const std::array<double, 4>& rect,
                                               const CoordinateSystem& source,
                                               const CoordinateSystem& target);
    static std::pair<vector3<double>, vector3<double>> transformBox(
        const std::pair<vector3<double>, vector3<double>>& box,
        const CoordinateSystem& source,
        const CoordinateSystem& target);
    static matrix4x4<double> transformMatrix(const vector3<double>& point,
                                             const CoordinateSystem& source,
                                             const CoordinateSystem& target);
    static matrix4x4<double> transformMatrixAtTarget(const CoordinateSystem& source,
                                                     const CoordinateSystem& target,
                                                     const vector3<double>& point_in_target);
    static std::vector<ToWGS84> datumTransformations(int datum_code);
    // The WGS 84 / UTM zone system (zones 1 to 60) containing a point of the source system.
    static CoordinateSystem utmSystem(const CoordinateSystem& source, const vector3<double>& point);

    // Text forms.
    std::string wkt(bool with_geoid_height = false) const;
    std::string proj4() const;
    std::string description() const;

    // GeoTIFF GeoKey directory, double parameters and ASCII parameters.
    bool geoKeys(std::vector<uint16_t>& keys,
                 std::vector<double>& doubles,
                 std::string& ascii) const;
    bool geoKeyTags(MetadataMap& tags) const;
    bool initFromGeoKeys(const std::vector<uint16_t>& keys,
                         const std::vector<double>& doubles,
                         const std::string& ascii);

    // Only the CRS records take part: datum shift, geoid and flags do not.
    bool operator==(const CoordinateSystem& other) const { return crs_ == other.crs_; }
    bool operator!=(const CoordinateSystem& other) const { return !(*this == other); }

private:
    vector3<double> projectCRS(const CRS& crs, const vector3<double>& p) const;
    vector3<double> unprojectCRS(const CRS& crs, const vector3<double>& p) const;
    matrix4x4<double> localFrameCRS(const CRS& crs,
                                    const vector3<double>& p,
                                    bool grid_north) const;
    std::pair<double, double> metersPerUnitCRS(const CRS& crs, const vector2<double>& p) const;
    std::pair<double, double> metersPerUnitGeocentricCRS(const CRS& crs,
                                                         const vector3<double>& p) const;
    matrix4x4<double> projectMatrixCRS(const CRS& crs, const vector3<double>& p) const;
    vector3<double> projectGridShift(const vector3<double>& p) const;
    vector3<double> unprojectGridShift(const vector3<double>& p) const;
    matrix4x4<double> projectMatrixGridShift(const vector3<double>& p) const;
    double geoidSeparation(double lon, double lat) const;

    CRS crs_;
    ToWGS84 to_wgs84_;
    bool has_to_wgs84_ = false;
    double geoid_height_ = 0;
    bool has_geoid_height_ = false;
    int geoid_ = -1;
    bool predefined_ = false;
};

// Name of a projection parameter or method code in the catalogue; empty for other codes.
std::string parameterName(int parameter_code);
std::string methodName(int method_code);

// The catalogue unit with a code, or an empty unit.
CoordinateSystem::Unit unitByCode(int code);

// Fills a record with the preferred catalogue datum shift of a datum code; false and unchanged
// when the catalogue has none.
bool findToWGS84(int datum_code, CoordinateSystem::ToWGS84& record);

// |a - b| within tolerance relative to b; exact equality for tolerance 0.
bool nearlyEqual(double a, double b, double tolerance);

// Geocentric to local east-north-up at a point (degrees, metres) on a datum's ellipsoid.
matrix4x4<double> topocentricMatrix(const CoordinateSystem::Datum& datum,
                                    double latitude,
                                    double longitude,
                                    double height);

// ETRS89 / British National Grid: the horizontal stand-in of the compound system "EPSG::7405".
const CoordinateSystem& etrs89BritishNationalGrid();

// Adds the key=value pairs of a GeoTIFF citation ("k1=v1|k2=v2|") to a map.
void parseCitation(const std::string& text, std::map<std::string, std::string>& map);

}  // namespace quarvel
