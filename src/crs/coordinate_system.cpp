#include "crs/coordinate_system.h"

#include "core/exceptions.h"
#include "core/file_utils.h"
#include "core/utf8_fstream.h"
#include "crs/epsg_catalogue.h"
#include "crs/geoid_grid.h"
#include "crs/wkt1.h"
#include "crs/wkt2.h"
#include "crs/wkt_node.h"

#include <GeographicLib/Geocentric.hpp>

#include <cmath>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace quarvel {

namespace {

// Equality of two catalogue-style records starts from their authorities: a non-empty authority
// decides alone; two empty ones need equal rows and then the fields. Returns 1 equal, 0 not
// equal, -1 compare the fields.
template <typename Record>
int compareAuthority(const Record& a, const Record& b) {
    if (!a.authority.empty()) return a.authority == b.authority ? 1 : 0;
    if (!b.authority.empty() || a.row != b.row) return 0;
    return -1;
}

double unitFactorOfRow(int row) {
    if (row < 0 || row >= kUnitTableSize || unitTable[row].c == 0) return 0;
    return unitTable[row].b / unitTable[row].c;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t pos = text.find(from); pos != std::string::npos;
         pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
    return text;
}

// A row's unit matches a record's unit when it is the same row, or a catalogue twin of it: EPSG
// keeps two degrees (9102 and 9122) of identical size, and a hand-made "degree" identifies as the
// first while most geographic systems use the second.
bool sameCatalogueUnit(int row, const CoordinateSystem::Unit& unit) {
    if (unit.row < 0 || row < 0 || row >= kUnitTableSize) return false;
    if (row == unit.row) return true;
    return unitTable[row].type + 1 == unit.kind && unitFactorOfRow(row) == unit.factor &&
           asciiToLower(unitTable[row].name) == asciiToLower(unit.name);
}

std::mutex& predefinedMutex() {
    static std::mutex m;
    return m;
}

std::vector<CoordinateSystem>& predefinedSystems() {
    static std::vector<CoordinateSystem> systems;
    return systems;
}

}  // namespace

bool nearlyEqual(double a, double b, double tolerance) {
    if (tolerance == 0) return a == b;
    return std::fabs(b) * tolerance >= std::fabs(a - b);
}

std::string parameterName(int parameter_code) {
    for (const EpsgNamedCode& p : parameterTable)
        if (p.code == parameter_code) return p.name;
    return {};
}

std::string methodName(int method_code) {
    for (const EpsgNamedCode& m : methodTable)
        if (m.code == method_code) return m.name;
    return {};
}

CoordinateSystem::Unit unitByCode(int code) {
    return CoordinateSystem::Unit(unitRowByCode(code));
}

bool findToWGS84(int datum_code, CoordinateSystem::ToWGS84& record) {
    const int row = findToWGS84Row(datum_code);
    if (row < 0) return false;
    record = CoordinateSystem::ToWGS84(row);
    return true;
}

// ---- Unit

CoordinateSystem::Unit::Unit(const std::string& unit_name, double unit_factor)
    : name(unit_name), factor(unit_factor) {}

CoordinateSystem::Unit::Unit(int table_row) {
    if (table_row < 0 || table_row >= kUnitTableSize) return;
    const EpsgUnitRow& r = unitTable[table_row];
    name = r.name;
    authority = epsgAuthority(r.code);
    row = table_row;
    kind = r.type + 1;
    factor = unitFactorOfRow(table_row);
}

int CoordinateSystem::Unit::code() const {
    return epsgCode(authority);
}

bool CoordinateSystem::Unit::fromCode(int unit_code) {
    const int r = unitRowByCode(unit_code);
    if (r < 0) return false;
    *this = Unit(r);
    return true;
}

void CoordinateSystem::Unit::identify() {
    if (!authority.empty()) return;
    const std::string lower = replaceAll(asciiToLower(name), "meter", "metre");
    for (int r = 0; r < kUnitTableSize; ++r) {
        const double f = unitFactorOfRow(r);
        if (asciiToLower(unitTable[r].name) == lower &&
            std::fabs(factor - f) <= 1e-7 * std::fabs(f)) {
            *this = Unit(r);
            return;
        }
    }
}

std::string CoordinateSystem::Unit::abbreviation() const {
    return unitAbbreviation(code());
}

bool CoordinateSystem::Unit::operator==(const Unit& other) const {
    const int a = compareAuthority(*this, other);
    if (a >= 0) return a == 1;
    return name == other.name && factor == other.factor;
}

// ---- Ellipsoid

CoordinateSystem::Ellipsoid::Ellipsoid(int table_row) {
    if (table_row < 0 || table_row >= kEllipsoidTableSize) return;
    const EpsgEllipsoidRow& r = ellipsoidTable[table_row];
    name = r.name;
    authority = epsgAuthority(r.code);
    row = table_row;
    semi_major_axis = r.semi_major_axis;
    inverse_flattening = r.inverse_flattening;
}

int CoordinateSystem::Ellipsoid::code() const {
    return epsgCode(authority);
}

bool CoordinateSystem::Ellipsoid::fromCode(int ellipsoid_code) {
    const int r = ellipsoidRowByCode(ellipsoid_code);
    if (r < 0) return false;
    *this = Ellipsoid(r);
    return true;
}

double CoordinateSystem::Ellipsoid::flattening() const {
    return inverse_flattening == 0 ? 0.0 : 1.0 / inverse_flattening;
}

void CoordinateSystem::Ellipsoid::identify() {
    if (!authority.empty()) return;
    std::string lower = asciiToLower(name == "WGS_1984" ? std::string("WGS 84") : name);
    for (char& ch : lower)
        if (ch == '_') ch = ' ';
    for (int r = 0; r < kEllipsoidTableSize; ++r) {
        const EpsgEllipsoidRow& e = ellipsoidTable[r];
        if (asciiToLower(e.name) == lower &&
            std::fabs(semi_major_axis - e.semi_major_axis) <= 1e-7 * std::fabs(e.semi_major_axis) &&
            std::fabs(inverse_flattening - e.inverse_flattening) <=
                1e-7 * std::fabs(e.inverse_flattening)) {
            *this = Ellipsoid(r);
            return;
        }
    }
}

bool CoordinateSystem::Ellipsoid::operator==(const Ellipsoid& other) const {
    const int a = compareAuthority(*this, other);
    if (a >= 0) return a == 1;
    return name == other.name && semi_major_axis == other.semi_major_axis &&
           inverse_flattening == other.inverse_flattening;
}

// ---- PrimeMeridian

CoordinateSystem::PrimeMeridian::PrimeMeridian(int table_row) {
    if (table_row < 0 || table_row >= kPrimeMeridianTableSize) return;
    const EpsgPrimeMeridianRow& r = primeMeridianTable[table_row];
    name = r.name;
    authority = epsgAuthority(r.code);
    row = table_row;
    longitude = r.longitude;
}

int CoordinateSystem::PrimeMeridian::code() const {
    return epsgCode(authority);
}

bool CoordinateSystem::PrimeMeridian::fromCode(int meridian_code) {
    const int r = primeMeridianRowByCode(meridian_code);
    if (r < 0) return false;
    *this = PrimeMeridian(r);
    return true;
}

void CoordinateSystem::PrimeMeridian::identify() {
    if (!authority.empty()) return;
    const std::string lower = asciiToLower(name);
    for (int r = 0; r < kPrimeMeridianTableSize; ++r) {
        const double l = primeMeridianTable[r].longitude;
        if (asciiToLower(primeMeridianTable[r].name) == lower &&
            std::fabs(longitude - l) <= 1e-7 * std::fabs(l)) {
            *this = PrimeMeridian(r);
            return;
        }
    }
}

bool CoordinateSystem::PrimeMeridian::operator==(const PrimeMeridian& other) const {
    const int a = compareAuthority(*this, other);
    if (a >= 0) return a == 1;
    return name == other.name && longitude == other.longitude;
}

// ---- Datum

CoordinateSystem::Datum::Datum(int table_row) {
    if (table_row < 0 || table_row >= kDatumTableSize) return;
    const EpsgDatumRow& r = datumTable[table_row];
    name = r.name;
    authority = epsgAuthority(r.code);
    row = table_row;
    kind = r.type + 1;
    if (kind == 1) {
        ellipsoid = Ellipsoid(r.ellipsoid);
        prime_meridian = PrimeMeridian(r.prime_meridian);
    }
}

int CoordinateSystem::Datum::code() const {
    return epsgCode(authority);
}

bool CoordinateSystem::Datum::fromCode(int datum_code) {
    const int r = datumRowByCode(datum_code);
    if (r < 0) return false;
    *this = Datum(r);
    return true;
}

bool CoordinateSystem::Datum::isWGS84() const {
    return row >= 0 && row < kDatumTableSize && datumTable[row].code == 6326;
}

void CoordinateSystem::Datum::identify() {
    if (!authority.empty()) return;
    const std::string lower = asciiToLower(applyDatumAlias(name));
    if (kind == 1) ellipsoid.identify();
    for (int r = 0; r < kDatumTableSize; ++r) {
        const EpsgDatumRow& d = datumTable[r];
        if (kind != 0 && d.type + 1 != kind) continue;
        if (asciiToLower(d.name) == lower && d.ellipsoid == ellipsoid.row) {
            *this = Datum(r);
            return;
        }
    }
}

bool CoordinateSystem::Datum::operator==(const Datum& other) const {
    const int a = compareAuthority(*this, other);
    if (a >= 0) return a == 1;
    if (kind != other.kind || row != other.row || name != other.name) return false;
    if (kind == 1) return ellipsoid == other.ellipsoid && prime_meridian == other.prime_meridian;
    return true;
}

// ---- Projection

CoordinateSystem::Projection::Projection(int table_row) {
    if (table_row < 0 || table_row >= kConversionTableSize) return;
    const EpsgConversionRow& r = conversionTable[table_row];
    name = r.name;
    authority = epsgAuthority(r.code);
    row = table_row;
    method = methodIndexByOrdinal(r.method_ordinal);
    const double ang = unitFactorOfRow(r.angular_unit);
    const double lin = unitFactorOfRow(r.linear_unit);
    const double* w = r.values;
    parameters[0] = w[0] * ang;
    parameters[1] = w[1] * ang;
    parameters[3] = w[2];
    parameters[4] = w[3] * lin;
    parameters[5] = w[4] * lin;
    parameters[6] = w[5] * ang;
    parameters[7] = w[6] * ang;
    parameters[8] = w[7] * ang;
    parameters[9] = w[8] * ang;
}

int CoordinateSystem::Projection::code() const {
    return epsgCode(authority);
}

int CoordinateSystem::Projection::parameterSlot(int parameter_code) {
    switch (parameter_code) {
        case 8801:
        case 8811:
        case 8821:
        case 8832:
        case 8834:
            return 0;
        case 8802:
        case 8812:
        case 8822:
        case 8833:
        case 8835:
            return 1;
        case 8836:
            return 2;
        case 8805:
        case 8815:
        case 8819:
            return 3;
        case 8806:
        case 8816:
        case 8826:
            return 4;
        case 8807:
        case 8817:
        case 8827:
            return 5;
        case 8818:
        case 8823:
            return 6;
        case 8824:
            return 7;
        case 1036:
        case 8813:
            return 8;
        case 8814:
            return 9;
        case 8623:
            return 10;
        case 8624:
            return 11;
        case 8625:
            return 12;
        case 8639:
            return 13;
        case 8640:
            return 14;
        case 8641:
            return 15;
        default:
            return -1;
    }
}

double& CoordinateSystem::Projection::parameter(int parameter_code) {
    const int slot = parameterSlot(parameter_code);
    if (slot >= 0) return parameters[static_cast<std::size_t>(slot)];
    // Per thread, so concurrent readers of different systems never write one shared value.
    thread_local double scratch = 0;
    scratch = 0;
    return scratch;
}

double CoordinateSystem::Projection::parameterValue(int parameter_code) const {
    const int slot = parameterSlot(parameter_code);
    return slot >= 0 ? parameters[static_cast<std::size_t>(slot)] : 0.0;
}

bool CoordinateSystem::Projection::equals(const Projection& other, double tolerance) const {
    for (int code : methodParameterCodes(methodCodeByIndex(method))) {
        const double b = other.parameterValue(code);
        const double c = parameterValue(code);
        if (tolerance != 0 || std::isnan(tolerance)) {
            if (!(std::fabs(b) * tolerance >= std::fabs(c - b))) return false;
        } else if (c != b) {
            return false;
        }
    }
    return true;
}

bool CoordinateSystem::Projection::operator==(const Projection& other) const {
    const int a = compareAuthority(*this, other);
    if (a >= 0) return a == 1;
    return name == other.name && method == other.method && equals(other, 0);
}

// ---- CRS

namespace {

std::unique_ptr<CoordinateSystem::CRS> cloneCRS(const std::unique_ptr<CoordinateSystem::CRS>& p) {
    return p ? std::make_unique<CoordinateSystem::CRS>(*p) : nullptr;
}

const CoordinateSystem::CRS& emptyCRS() {
    static const CoordinateSystem::CRS empty;
    return empty;
}

}  // namespace

CoordinateSystem::CRS::CRS(int table_row) {
    if (table_row < 0 || table_row >= kCrsTableSize) return;
    const EpsgCrsRow& r = crsTable[table_row];
    kind = r.type + 1;
    name = r.name;
    authority = epsgAuthority(r.code);
    row = table_row;
    if (r.axes >= 0 && r.axes < kAxisTableSize) unit = Unit(axisTable[r.axes].unit);
    if (kind == 5) {
        horizontal_ = std::make_unique<CRS>(r.horizontal);
        vertical_ = std::make_unique<CRS>(r.vertical);
    } else if (kind == 3) {
        base_ = std::make_unique<CRS>(r.base);
        if (r.conversion < 0) throw std::runtime_error("Missing conversion");
        projection = Projection(r.conversion);
        const double ang = base_->unit.factor;
        const double lin = unit.factor;
        if (ang != 0)
            for (int s : {0, 1, 6, 7, 8, 9})
                projection.parameters[static_cast<std::size_t>(s)] /= ang;
        if (lin != 0)
            for (int s : {4, 5}) projection.parameters[static_cast<std::size_t>(s)] /= lin;
    } else {
        datum = Datum(r.datum);
    }
}

CoordinateSystem::CRS::CRS(const CRS& other)
    : name(other.name),
      authority(other.authority),
      row(other.row),
      kind(other.kind),
      datum(other.datum),
      projection(other.projection),
      unit(other.unit),
      base_(cloneCRS(other.base_)),
      horizontal_(cloneCRS(other.horizontal_)),
      vertical_(cloneCRS(other.vertical_)) {}

CoordinateSystem::CRS& CoordinateSystem::CRS::operator=(const CRS& other) {
    if (this == &other) return *this;
    // Copies first, so assigning a record its own child works and the old children die last.
    auto base = cloneCRS(other.base_);
    auto horizontal = cloneCRS(other.horizontal_);
    auto vertical = cloneCRS(other.vertical_);
    name = other.name;
    authority = other.authority;
    row = other.row;
    kind = other.kind;
    datum = other.datum;
    projection = other.projection;
    unit = other.unit;
    base_.swap(base);
    horizontal_.swap(horizontal);
    vertical_.swap(vertical);
    return *this;
}

int CoordinateSystem::CRS::code() const {
    return epsgCode(authority);
}

bool CoordinateSystem::CRS::fromCode(int crs_code) {
    const int r = crsRowByCode(crs_code);
    if (r < 0) return false;
    *this = CRS(r);
    return true;
}

const CoordinateSystem::CRS& CoordinateSystem::CRS::baseCRS() const {
    return base_ ? *base_ : emptyCRS();
}
const CoordinateSystem::CRS& CoordinateSystem::CRS::horizontalCRS() const {
    return horizontal_ ? *horizontal_ : emptyCRS();
}
const CoordinateSystem::CRS& CoordinateSystem::CRS::verticalCRS() const {
    return vertical_ ? *vertical_ : emptyCRS();
}
void CoordinateSystem::CRS::setBaseCRS(const CRS& crs) {
    base_ = std::make_unique<CRS>(crs);
}
void CoordinateSystem::CRS::setHorizontalCRS(const CRS& crs) {
    horizontal_ = std::make_unique<CRS>(crs);
}
void CoordinateSystem::CRS::setVerticalCRS(const CRS& crs) {
    vertical_ = std::make_unique<CRS>(crs);
}

void CoordinateSystem::CRS::identify() {
    if (kind == 5) {
        if (horizontal_) horizontal_->identify();
        if (vertical_) vertical_->identify();
        if (!authority.empty()) return;
        const std::string lower = asciiToLower(name);
        for (int r = 0; r < kCrsTableSize; ++r) {
            const EpsgCrsRow& c = crsTable[r];
            if (c.type != 4 || asciiToLower(c.name) != lower) continue;
            if (c.horizontal == horizontalCRS().row && c.vertical == verticalCRS().row) {
                row = r;
                authority = epsgAuthority(c.code);
                return;
            }
        }
        return;
    }
    if (!authority.empty()) return;
    if (kind == 3) {
        if (base_) base_->identify();
        const std::string lower = asciiToLower(applyProjectedAlias(name));
        for (int r = 0; r < kCrsTableSize; ++r) {
            const EpsgCrsRow& c = crsTable[r];
            if (c.type != 2 || asciiToLower(c.name) != lower) continue;
            const CRS candidate(r);
            if (unit == candidate.unit && baseCRS() == candidate.baseCRS() &&
                projection.method == candidate.projection.method &&
                projection.equals(candidate.projection, 1e-7)) {
                *this = candidate;
                return;
            }
        }
        return;
    }
    datum.identify();
    const std::string lower = asciiToLower(applyGeographicAlias(name));
    for (int r = 0; r < kCrsTableSize; ++r) {
        const EpsgCrsRow& c = crsTable[r];
        if (c.conversion >= 0 || c.type + 1 != kind || c.axes < 0) continue;
        if (asciiToLower(c.name) != lower || c.datum != datum.row || datum.row < 0) continue;
        if (!sameCatalogueUnit(axisTable[c.axes].unit, unit)) continue;
        *this = CRS(r);
        return;
    }
}

CoordinateSystem::CRS CoordinateSystem::CRS::geographicCRS() const {
    switch (kind) {
        case 5:
            return horizontalCRS().geographicCRS();
        case 3:
            return baseCRS().geographicCRS();
        case 1:
            return *this;
        case 2: {
            CRS r(*this);
            r.kind = 1;
            r.unit = unitByCode(9102);
            r.authority.clear();
            r.row = -1;
            r.identify();
            return r;
        }
        default:
            return CRS();
    }
}

CoordinateSystem::CRS CoordinateSystem::CRS::geocentricCRS() const {
    switch (kind) {
        case 5:
            return horizontalCRS().geocentricCRS();
        case 3:
            return baseCRS().geocentricCRS();
        case 2:
            return *this;
        case 1: {
            CRS r(*this);
            r.kind = 2;
            r.unit = unitByCode(9001);
            r.authority.clear();
            r.row = -1;
            r.identify();
            return r;
        }
        default:
            return CRS();
    }
}

bool CoordinateSystem::CRS::operator==(const CRS& other) const {
    const int a = compareAuthority(*this, other);
    if (a >= 0) return a == 1;
    if (name != other.name || kind != other.kind || unit != other.unit) return false;
    switch (kind) {
        case 1:
        case 2:
        case 4:
        case 6:
            return datum == other.datum;
        case 5:
            return horizontalCRS() == other.horizontalCRS() && verticalCRS() == other.verticalCRS();
        case 3:
            return baseCRS() == other.baseCRS() && projection == other.projection;
        default:
            return true;
    }
}

// ---- ToWGS84

CoordinateSystem::ToWGS84::ToWGS84(int table_row) {
    if (table_row < 0 || table_row >= kToWGS84TableSize) return;
    const EpsgToWGS84Row& r = toWGS84Table[table_row];
    name = r.name;
    authority = epsgAuthority(r.code);
    row = table_row;
    dx = r.dx;
    dy = r.dy;
    dz = r.dz;
    rx = r.rx;
    ry = r.ry;
    rz = r.rz;
    ds = r.ds;
}

matrix4x4<double> CoordinateSystem::ToWGS84::matrix() const {
    const double s = 1 + ds / 1000000.0;
    const double k = M_PI / 648000.0;
    const double x = rx * k, y = ry * k, z = rz * k;
    matrix4x4<double> m;
    const double v[16] = {
        s, -z * s, y * s, dx, z * s, s, -x * s, dy, -y * s, x * s, s, dz, 0, 0, 0, 1};
    for (int i = 0; i < 16; ++i) m.m[i] = v[i];
    return m;
}

bool CoordinateSystem::ToWGS84::operator==(const ToWGS84& other) const {
    const int a = compareAuthority(*this, other);
    if (a >= 0) return a == 1;
    return name == other.name && dx == other.dx && dy == other.dy && dz == other.dz &&
           rx == other.rx && ry == other.ry && rz == other.rz && ds == other.ds;
}

// ---- CoordinateSystem

CoordinateSystem::CoordinateSystem(const CRS& crs) {
    setCRS(crs);
}

CoordinateSystem::CoordinateSystem(const std::string& definition) {
    init(definition);
}

bool CoordinateSystem::isHorizontal() const {
    return crs_.kind == 1 || crs_.kind == 2 || crs_.kind == 3 || crs_.kind == 6;
}

bool CoordinateSystem::isGeographic() const {
    return crs_.kind == 1 || (crs_.kind == 5 && crs_.horizontalCRS().kind == 1);
}

bool CoordinateSystem::isProjected() const {
    return crs_.kind == 3 || (crs_.kind == 5 && crs_.horizontalCRS().kind == 3);
}

int CoordinateSystem::projectionMethod() const {
    if (crs_.kind == 3) return crs_.projection.method;
    if (crs_.kind == 5 && crs_.horizontalCRS().kind == 3)
        return crs_.horizontalCRS().projection.method;
    return 0;
}

bool CoordinateSystem::isSouthOrientated() const {
    const int m = projectionMethod();
    return isProjected() && (m == 13 || m == 18);
}

bool CoordinateSystem::isTopocentric() const {
    return crs_.kind == 3 && crs_.projection.method == 2;
}

void CoordinateSystem::setToWGS84(const ToWGS84& record) {
    to_wgs84_ = record;
    has_to_wgs84_ = true;
}

void CoordinateSystem::setGeoidHeight(double height) {
    geoid_height_ = height;
    has_geoid_height_ = true;
}

void CoordinateSystem::clearGeoidHeight() {
    geoid_height_ = 0;
    has_geoid_height_ = false;
}

const CoordinateSystem::Datum& CoordinateSystem::datum() const {
    if (crs_.kind == 3) return crs_.baseCRS().datum;
    if (crs_.kind == 5) {
        const CRS& h = crs_.horizontalCRS();
        return h.kind == 3 ? h.baseCRS().datum : h.datum;
    }
    return crs_.datum;
}

const CoordinateSystem::Datum& CoordinateSystem::effectiveDatum() const {
    if (crs_.authority == "EPSG::7405") return etrs89BritishNationalGrid().datum();
    return datum();
}

bool CoordinateSystem::hasDatumTransformation() const {
    return datum().isWGS84() || has_to_wgs84_;
}

bool CoordinateSystem::canTransform(const CoordinateSystem& a, const CoordinateSystem& b) {
    if (a.effectiveDatum() == b.effectiveDatum()) return true;
    return a.hasDatumTransformation() && b.hasDatumTransformation();
}

CoordinateSystem::Unit CoordinateSystem::horizontalUnitsCRS(const CRS& crs) {
    if (crs.kind == 5) return horizontalUnitsCRS(crs.horizontalCRS());
    if (crs.kind == 1) return unitByCode(9102);
    return crs.unit;
}

CoordinateSystem::Unit CoordinateSystem::verticalUnitsCRS(const CRS& crs) {
    if (crs.kind == 5) return verticalUnitsCRS(crs.verticalCRS());
    if (crs.kind == 1) return unitByCode(9001);
    return crs.unit;
}

CoordinateSystem::Unit CoordinateSystem::horizontalUnits() const {
    return horizontalUnitsCRS(crs_);
}
CoordinateSystem::Unit CoordinateSystem::verticalUnits() const {
    return verticalUnitsCRS(crs_);
}

bool CoordinateSystem::setCRS(const CRS& crs) {
    crs_ = crs;
    crs_.identify();
    // A new definition starts from fresh vertical settings: a constant geoid height left over
    // from an earlier definition would silently turn a compound system's heights ellipsoidal.
    geoid_height_ = 0;
    has_geoid_height_ = false;
    geoid_ = -1;
    updateGeoid();
    return updateToWGS84();
}

bool CoordinateSystem::updateGeoid() {
    if (crs_.kind != 5) {
        geoid_height_ = 0;
        has_geoid_height_ = true;
        geoid_ = -1;
        return false;
    }
    CoordinateSystem horizontal = crs_.authority == "EPSG::7405"
                                      ? etrs89BritishNationalGrid()
                                      : CoordinateSystem(crs_.horizontalCRS().geographicCRS());
    const Datum& vertical = crs_.verticalCRS().datum;
    geoid_ = findGeoid(vertical.name, vertical.authority, horizontal);
    return geoid_ >= 0;
}

bool CoordinateSystem::updateToWGS84() {
    to_wgs84_ = ToWGS84();
    has_to_wgs84_ = false;
    if (crs_.kind == 0 || crs_.kind == 4) return false;
    const int code = effectiveDatum().code();
    if (code == 6326) {
        has_to_wgs84_ = true;
        return true;
    }
    has_to_wgs84_ = findToWGS84(code, to_wgs84_);
    return has_to_wgs84_;
}

matrix4x4<double> topocentricMatrix(const CoordinateSystem::Datum& datum,
                                    double latitude,
                                    double longitude,
                                    double height) {
    const GeographicLib::Geocentric earth(datum.ellipsoid.semi_major_axis,
                                          datum.ellipsoid.flattening());
    double x, y, z;
    earth.Forward(latitude, longitude, height, x, y, z);
    const double b = latitude * M_PI / 180, l = longitude * M_PI / 180;
    const double r[9] = {-std::sin(l),
                         std::cos(l),
                         0,
                         -std::sin(b) * std::cos(l),
                         -std::sin(b) * std::sin(l),
                         std::cos(b),
                         std::cos(b) * std::cos(l),
                         std::cos(b) * std::sin(l),
                         std::sin(b)};
    matrix4x4<double> m;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) m(i, j) = r[i * 3 + j];
        m(i, 3) = -(r[i * 3] * x + r[i * 3 + 1] * y + r[i * 3 + 2] * z);
    }
    m(3, 3) = 1;
    return m;
}

const CoordinateSystem& etrs89BritishNationalGrid() {
    static const CoordinateSystem system(
        "PROJCS[\"ETRS89 / British National Grid\",GEOGCS[\"ETRS89\",DATUM[\"European "
        "Terrestrial Reference System 1989\",SPHEROID[\"GRS "
        "1980\",6378137,298.257222101,AUTHORITY[\"EPSG\",\"7019\"]],TOWGS84[0,0,0,0,0,0,0],"
        "AUTHORITY[\"EPSG\",\"6258\"]],PRIMEM[\"Greenwich\",0,AUTHORITY[\"EPSG\",\"8901\"]],"
        "UNIT[\"degree\",0.01745329251994328,AUTHORITY[\"EPSG\",\"9102\"]],AUTHORITY[\"EPSG\","
        "\"4258\"]],PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"latitude_of_origin\",49],"
        "PARAMETER[\"central_meridian\",-2],PARAMETER[\"scale_factor\",0.9996012717],"
        "PARAMETER[\"false_easting\",400000],PARAMETER[\"false_northing\",-100000],"
        "UNIT[\"metre\",1,AUTHORITY[\"EPSG\",\"9001\"]]]");
    return system;
}

// ---- Catalogue listing and definition strings

std::vector<CoordinateSystem> CoordinateSystem::allSystems() {
    std::vector<CoordinateSystem> systems;
    systems.reserve(static_cast<std::size_t>(kCrsTableSize));
    for (int r = 0; r < kCrsTableSize; ++r) {
        CoordinateSystem s;
        s.initFromRow(r);
        systems.push_back(std::move(s));
    }
    std::lock_guard<std::mutex> lock(predefinedMutex());
    for (const CoordinateSystem& s : predefinedSystems()) systems.push_back(s);
    return systems;
}

void CoordinateSystem::registerPredefined(const CoordinateSystem& system) {
    if (!system.isValid()) return;
    CoordinateSystem copy(system);
    copy.predefined_ = true;
    std::lock_guard<std::mutex> lock(predefinedMutex());
    predefinedSystems().push_back(std::move(copy));
}

bool CoordinateSystem::init(const std::string& definition) {
    if (definition == "LOCAL") {
        for (int r = 0; r < kCrsTableSize; ++r)
            if (crsTable[r].type == 5) return initFromRow(r);
        return false;
    }
    if (definition.compare(0, 6, "EPSG::") == 0) return initFromEPSG(definition);
    return initFromWKT(definition);
}

bool CoordinateSystem::initFromRow(int row) {
    if (row < 0 || row >= kCrsTableSize) return false;
    CoordinateSystem fresh;
    fresh.predefined_ = predefined_;
    fresh.setCRS(CRS(row));
    *this = std::move(fresh);
    return true;
}

bool CoordinateSystem::initFromCode(int code) {
    if (code <= 0) return false;
    const int row = crsRowByCode(code);
    return row >= 0 && initFromRow(row);
}

bool CoordinateSystem::initFromEPSG(const std::string& definition) {
    const std::size_t plus = definition.find('+');
    if (plus == std::string::npos) return initFromCode(epsgCodeOrUserDefined(definition));
    const int horizontal_row = crsRowByCode(epsgCodeOrUserDefined(definition.substr(0, plus)));
    const int vertical_row =
        crsRowByCode(epsgCodeOrUserDefined("EPSG::" + definition.substr(plus + 1)));
    if (horizontal_row < 0 || vertical_row < 0) return false;
    const int htype = crsTable[horizontal_row].type;
    if ((htype != 0 && htype != 2) || crsTable[vertical_row].type != 3) return false;
    CRS compound;
    compound.kind = 5;
    compound.setHorizontalCRS(CRS(horizontal_row));
    compound.setVerticalCRS(CRS(vertical_row));
    compound.name = compound.horizontalCRS().name + " + " + compound.verticalCRS().name;
    // The compound is not matched against the catalogue's compound rows; it keeps no authority.
    CoordinateSystem fresh;
    fresh.predefined_ = predefined_;
    fresh.crs_ = std::move(compound);
    fresh.updateGeoid();
    fresh.updateToWGS84();
    *this = std::move(fresh);
    return true;
}

bool CoordinateSystem::initFromWKT(const std::string& text) {
    const WKT::Node root = WKT::parse(text);
    const std::string& k = root.keyword();
    if (k == "PROJCS" || k == "GEOGCS" || k == "GEOCCS" || k == "VERT_CS" || k == "LOCAL_CS" ||
        k == "COMPD_CS" || k == "FITTED_CS")
        return WKT::readCoordinateSystem1(root, *this);
    return WKT::readCoordinateSystem2(root, *this);
}

void CoordinateSystem::load(const std::string& path) {
    std::unique_ptr<utf8::ifstream> opened;
    try {
        opened = std::make_unique<utf8::ifstream>(path, std::ios_base::in);
    } catch (const file_io_error&) {
        opened.reset();
    }
    if (!opened || !opened->good()) throw file_io_error("Can't open file: " + path);
    utf8::ifstream& in = *opened;
    // Definitions are a few kilobytes; a file far beyond that is not one.
    constexpr std::size_t kMaxDefinition = 16u << 20;
    std::string text, line;
    while (std::getline(in, line)) {
        text += line;
        if (text.size() > kMaxDefinition) throw std::runtime_error("Unsupported coordinate system");
    }
    if (!init(text)) throw std::runtime_error("Unsupported coordinate system");
}

}  // namespace quarvel
