#include "core/string_utils.h"
#include "crs/coordinate_system.h"
#include "crs/epsg_catalogue.h"

#include <algorithm>
#include <array>
#include <map>

namespace quarvel {

namespace {

constexpr uint16_t kDoubleLocation = 34736;
constexpr uint16_t kAsciiLocation = 34737;

struct Slot {
    uint16_t key;
    int slot;
};

const Slot kNaturalOrigin[] = {{3080, 1}, {3081, 0}, {3082, 4}, {3083, 5}, {3092, 3}};
const Slot kFalseOrigin[] = {{3078, 6}, {3079, 7}, {3084, 1}, {3085, 0}, {3086, 4}, {3087, 5}};
const Slot kCassini[] = {{3080, 1}, {3081, 0}, {3082, 4}, {3083, 5}};
const Slot kObliqueA[] = {
    {3082, 4}, {3083, 5}, {3088, 1}, {3089, 0}, {3093, 3}, {3094, 8}, {3096, 9}};
const Slot kObliqueB[] = {
    {3088, 1}, {3089, 0}, {3090, 4}, {3091, 5}, {3093, 3}, {3094, 8}, {3096, 9}};

struct MethodKeys {
    int method;
    int ct_code;
    const Slot* slots;
    std::size_t count;
};

template <std::size_t N>
constexpr MethodKeys keysOf(int method, int ct, const Slot (&s)[N]) {
    return {method, ct, s, N};
}

const MethodKeys kMethodKeys[] = {
    keysOf(9, 9, kNaturalOrigin),
    keysOf(10, 8, kFalseOrigin),
    keysOf(11, 18, kCassini),
    keysOf(12, 1, kNaturalOrigin),
    keysOf(13, 27, kNaturalOrigin),
    keysOf(14, 16, kNaturalOrigin),
    keysOf(15, 15, kNaturalOrigin),
    keysOf(16, 3, kObliqueA),
    keysOf(17, 3, kObliqueB),
    keysOf(19, 11, kFalseOrigin),
    keysOf(20, 9, kNaturalOrigin),
    keysOf(21, 15, kNaturalOrigin),
    keysOf(22, 15, kNaturalOrigin),
};

const MethodKeys* methodKeys(int method) {
    for (const MethodKeys& m : kMethodKeys)
        if (m.method == method) return &m;
    return nullptr;
}

// CT code read back to method index; 0 for codes without one.
int methodOfCt(int ct) {
    switch (ct) {
        case 1:
            return 12;
        case 3:
            return 16;
        case 8:
            return 10;
        case 9:
            return 9;
        case 11:
            return 19;
        case 15:
            return 15;
        case 16:
            return 14;
        case 18:
            return 11;
        case 27:
            return 13;
        default:
            return 0;
    }
}

class DirectoryWriter {
public:
    void code(uint16_t key, int value) {
        entries_.push_back({key, 0, 1, static_cast<uint16_t>(value)});
    }
    void real(uint16_t key, const double* values, std::size_t count) {
        entries_.push_back({key,
                            kDoubleLocation,
                            static_cast<uint16_t>(count),
                            static_cast<uint16_t>(doubles_.size())});
        doubles_.insert(doubles_.end(), values, values + count);
    }
    void real(uint16_t key, double value) { real(key, &value, 1); }
    void text(uint16_t key, const std::string& value) {
        entries_.push_back({key,
                            kAsciiLocation,
                            static_cast<uint16_t>(value.size() + 1),
                            static_cast<uint16_t>(ascii_.size())});
        ascii_ += value;
        ascii_ += '|';
    }
    bool fits() const {
        return entries_.size() < 65535 && doubles_.size() < 65535 && ascii_.size() < 65535;
    }
    void finish(std::vector<uint16_t>& keys, std::vector<double>& doubles, std::string& ascii) {
        // Readers expect the keys in ascending order.
        std::stable_sort(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
            return a[0] < b[0];
        });
        keys = {1, 1, 0, static_cast<uint16_t>(entries_.size())};
        for (const auto& e : entries_) keys.insert(keys.end(), e.begin(), e.end());
        doubles = doubles_;
        ascii = ascii_;
    }

private:
    std::vector<std::array<uint16_t, 4>> entries_;
    std::vector<double> doubles_;
    std::string ascii_;
};

int geoTiffCode(const std::string& authority) {
    return epsgCodeOrUserDefined(authority);
}

}  // namespace

void parseCitation(const std::string& text, std::map<std::string, std::string>& map) {
    std::string rest = text;
    while (!rest.empty()) {
        const std::size_t bar = rest.find('|');
        const std::string part = rest.substr(0, bar);
        rest = bar == std::string::npos ? std::string() : rest.substr(bar + 1);
        const std::size_t eq = part.find('=');
        if (eq == std::string::npos) continue;
        map[trimSpaces(part.substr(0, eq))] = trimSpaces(part.substr(eq + 1));
    }
}

bool CoordinateSystem::geoKeys(std::vector<uint16_t>& keys,
                               std::vector<double>& doubles,
                               std::string& ascii) const {
    if (!isValid() || !(isGeographic() || isGeocentric() || isProjected())) return false;
    const CRS& h = crs_.kind == 5 ? crs_.horizontalCRS() : crs_;
    const CRS& g = h.kind == 3 ? h.baseCRS() : h;
    const CRS& v = crs_.verticalCRS();
    DirectoryWriter w;
    w.code(1024, isGeographic() ? 2 : isProjected() ? 1 : 3);
    w.code(1025, 1);
    w.code(2048, geoTiffCode(g.authority));
    w.text(2049, g.name);
    w.code(2050, geoTiffCode(g.datum.authority));
    w.code(2051, geoTiffCode(g.datum.prime_meridian.authority));
    w.code(2054, geoTiffCode(g.unit.authority));
    w.real(2055, g.unit.factor);
    w.code(2056, geoTiffCode(g.datum.ellipsoid.authority));
    w.real(2057, g.datum.ellipsoid.semi_major_axis);
    w.real(2059, g.datum.ellipsoid.inverse_flattening);
    w.real(2061, g.datum.prime_meridian.longitude);
    if (has_to_wgs84_) {
        const ToWGS84& t = to_wgs84_;
        const double values[7] = {t.dx, t.dy, t.dz, t.rx, t.ry, t.rz, t.ds};
        w.real(2062, values, 7);
    }
    if (isProjected()) {
        const int code = geoTiffCode(h.authority);
        w.code(3072, code);
        w.text(3073, h.name);
        int conversion = kEpsgUserDefined;
        if (code != kEpsgUserDefined) {
            const int row = crsRowByCode(code);
            if (row >= 0 && crsTable[row].type == 2 && crsTable[row].conversion >= 0 &&
                crsTable[row].conversion < kConversionTableSize &&
                conversionTable[crsTable[row].conversion].code != 0)
                conversion = conversionTable[crsTable[row].conversion].code;
        }
        w.code(3074, conversion);
        const MethodKeys* mk = methodKeys(h.projection.method);
        w.code(3075, mk ? mk->ct_code : kEpsgUserDefined);
        w.code(3076, geoTiffCode(h.unit.authority));
        w.real(3077, h.unit.factor);
        if (mk)
            for (std::size_t i = 0; i < mk->count; ++i)
                w.real(mk->slots[i].key,
                       h.projection.parameters[static_cast<std::size_t>(mk->slots[i].slot)]);
    }
    if (crs_.kind == 5) {
        w.code(4096, geoTiffCode(v.authority));
        w.text(4097, v.name);
        w.code(4098, geoTiffCode(v.datum.authority));
        w.code(4099, geoTiffCode(v.unit.authority));
    } else if (isGeographic()) {
        w.code(4099, 9001);
    } else if (geoTiffCode(h.unit.authority) != kEpsgUserDefined) {
        w.code(4099, geoTiffCode(h.unit.authority));
    }
    // Names longer than the 16-bit counts allow cannot be written as GeoTIFF.
    if (!w.fits()) return false;
    w.finish(keys, doubles, ascii);
    return true;
}

bool CoordinateSystem::geoKeyTags(MetadataMap& tags) const {
    std::vector<uint16_t> keys;
    std::vector<double> doubles;
    std::string ascii;
    if (!geoKeys(keys, doubles, ascii)) return false;
    if (!keys.empty()) tags[MetaTag::GeoKeyDirectoryTag] = Variant(keys.data(), keys.size());
    if (!doubles.empty())
        tags[MetaTag::GeoDoubleParamsTag] = Variant(doubles.data(), doubles.size());
    if (!ascii.empty()) tags[MetaTag::GeoAsciiParamsTag] = Variant(ascii.c_str());
    return true;
}

bool CoordinateSystem::initFromGeoKeys(const std::vector<uint16_t>& keys,
                                       const std::vector<double>& doubles,
                                       const std::string& ascii) {
    std::map<int, int> ints;
    std::map<int, double> reals;
    std::map<int, std::string> texts;
    std::vector<double> shift;
    for (std::size_t i = 0; keys.size() >= 4 && i + 4 <= keys.size(); i += 4) {
        const int key = keys[i], location = keys[i + 1];
        const std::size_t count = keys[i + 2], value = keys[i + 3];
        int as_int = 0;
        double as_real = 0;
        std::string as_text;
        if (location == kDoubleLocation) {
            if (value + count > doubles.size()) continue;
            if (key == 2062) {
                shift.assign(doubles.begin() + static_cast<std::ptrdiff_t>(value),
                             doubles.begin() + static_cast<std::ptrdiff_t>(value + count));
                continue;
            }
            if (count == 0) continue;
            as_real = doubles[value];
        } else if (location == kAsciiLocation) {
            if (value + count > ascii.size()) continue;
            as_text = ascii.substr(value, count);
            if (!as_text.empty() && as_text.back() == '|') as_text.pop_back();
        } else if (location == 0) {
            as_int = static_cast<int>(value);
        }
        switch (key) {
            case 1024:
            case 2048:
            case 2050:
            case 2051:
            case 2054:
            case 2056:
            case 3072:
            case 3075:
            case 3076:
                ints[key] = as_int;
                break;
            case 1026:
            case 2049:
            case 3073:
                texts[key] = as_text;
                break;
            case 2055:
            case 2057:
            case 2059:
            case 2061:
            case 3077:
                reals[key] = as_real;
                break;
            default:
                if ((key >= 3078 && key <= 3094) || key == 3096) reals[key] = as_real;
                break;
        }
    }
    const auto intOf = [&ints](int key) {
        const auto it = ints.find(key);
        return it == ints.end() ? -1 : it->second;
    };
    const auto realOf = [&reals](int key) {
        const auto it = reals.find(key);
        return it == reals.end() ? 0.0 : it->second;
    };
    const auto textOf = [&texts](int key) {
        const auto it = texts.find(key);
        return it == texts.end() ? std::string() : it->second;
    };

    int model = intOf(1024);
    const int projected_code = intOf(3072), geographic_code = intOf(2048);
    if (model == -1 && projected_code != -1)
        model = 1;
    else if (model == -1 && geographic_code != -1)
        model = 2;
    if (model == 1 && projected_code != kEpsgUserDefined && initFromCode(projected_code))
        return true;
    if (model == 2 && geographic_code != kEpsgUserDefined && initFromCode(geographic_code))
        return true;

    std::map<std::string, std::string> citation;
    parseCitation(textOf(1026), citation);
    parseCitation(textOf(2049), citation);
    parseCitation(textOf(3073), citation);
    const auto cite = [&citation](const char* key, const std::string& fallback) {
        const auto it = citation.find(key);
        return it == citation.end() ? fallback : it->second;
    };
    const std::string datum_name = cite("Datum", "");
    const std::string ellipsoid_name = cite("Ellipsoid", "");
    const std::string meridian_name = cite("Primem", "");
    const std::string esri = cite("ESRI PE String", "");
    const std::string projected_name = cite("PCS Name", textOf(3073));
    const std::string geographic_name = cite("GCS Name", textOf(2049));

    if (!esri.empty()) {
        CoordinateSystem other;
        if (other.init(esri)) {
            *this = other;
            return true;
        }
    }

    CRS geographic;
    const int geographic_row = geographic_code > 0 ? crsRowByCode(geographic_code) : -1;
    if (geographic_row >= 0 && crsTable[geographic_row].type == 0) {
        if (crsTable[geographic_row].base >= 0 || crsTable[geographic_row].conversion >= 0)
            return false;
        geographic = CRS(geographic_row);
    } else {
        Datum datum;
        const int datum_code = intOf(2050);
        const int datum_row = datum_code > 0 ? datumRowByCode(datum_code) : -1;
        if (datum_row >= 0 && datumTable[datum_row].type == 0) {
            datum = Datum(datum_row);
        } else {
            datum.kind = 1;
            datum.name = datum_name;
            const int pm_code = intOf(2051);
            if (pm_code > 0 && primeMeridianRowByCode(pm_code) >= 0) {
                datum.prime_meridian.fromCode(pm_code);
            } else {
                datum.prime_meridian.longitude = realOf(2061);
                datum.prime_meridian.name = meridian_name;
                datum.prime_meridian.identify();
            }
            const int ellipsoid_code = intOf(2056);
            if (ellipsoid_code > 0 && ellipsoidRowByCode(ellipsoid_code) >= 0) {
                datum.ellipsoid.fromCode(ellipsoid_code);
            } else {
                if (realOf(2057) == 0) return false;
                datum.ellipsoid.semi_major_axis = realOf(2057);
                datum.ellipsoid.inverse_flattening = realOf(2059);
                datum.ellipsoid.name = ellipsoid_name;
                datum.ellipsoid.identify();
            }
            datum.identify();
        }
        geographic.datum = datum;
        const int unit_code = intOf(2054);
        if (unit_code > 0 && unitRowByCode(unit_code) >= 0) {
            geographic.unit.fromCode(unit_code);
        } else {
            if (realOf(2055) == 0) return false;
            geographic.unit = Unit("", realOf(2055));
            geographic.unit.identify();
        }
        geographic.kind = 1;
        geographic.name = geographic_name;
        geographic.identify();
    }

    CoordinateSystem result;
    if (model == 1) {
        CRS projected;
        projected.kind = 3;
        projected.name = projected_name;
        const int method = methodOfCt(intOf(3075));
        projected.projection.method = method;
        const int unit_code = intOf(3076);
        if (unit_code > 0 && unitRowByCode(unit_code) >= 0) {
            projected.unit.fromCode(unit_code);
        } else {
            if (realOf(3077) == 0) return false;
            projected.unit = Unit("", realOf(3077));
        }
        if (const MethodKeys* mk = methodKeys(method))
            for (std::size_t i = 0; i < mk->count; ++i)
                projected.projection.parameters[static_cast<std::size_t>(mk->slots[i].slot)] =
                    realOf(mk->slots[i].key);
        projected.setBaseCRS(geographic);
        projected.identify();
        result.setCRS(projected);
    } else if (model == 2) {
        result.setCRS(geographic);
    } else {
        result.setCRS(CRS());
    }
    if ((model == 1 || model == 2) && shift.size() == 7) {
        ToWGS84 t;
        t.dx = shift[0];
        t.dy = shift[1];
        t.dz = shift[2];
        t.rx = shift[3];
        t.ry = shift[4];
        t.rz = shift[5];
        t.ds = shift[6];
        result.setToWGS84(t);
    }
    *this = result;
    return true;
}

}  // namespace quarvel
