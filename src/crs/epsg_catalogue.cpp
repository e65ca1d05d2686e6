#include "crs/epsg_catalogue.h"

#include "core/file_utils.h"

#include <cstdlib>
#include <map>
#include <string>
#include <tuple>

namespace quarvel {

const EpsgNamedCode methodTable[kEpsgMethodCount] = {
    {1024, "Popular Visualisation Pseudo Mercator"},
    {1026, "Mercator (Spherical)"},
    {1041, "Krovak (North Orientated)"},
    {1044, "Mercator (variant C)"},
    {9624, "Affine parametric transformation"},
    {9801, "Lambert Conic Conformal (1SP)"},
    {9802, "Lambert Conic Conformal (2SP)"},
    {9804, "Mercator (variant A)"},
    {9805, "Mercator (variant B)"},
    {9806, "Cassini-Soldner"},
    {9807, "Transverse Mercator"},
    {9808, "Transverse Mercator (South Orientated)"},
    {9809, "Oblique Stereographic"},
    {9810, "Polar Stereographic (variant A)"},
    {9812, "Hotine Oblique Mercator (variant A)"},
    {9815, "Hotine Oblique Mercator (variant B)"},
    {9819, "Krovak"},
    {9822, "Albers Equal Area"},
    {9826, "Lambert Conic Conformal (West Orientated)"},
    {9829, "Polar Stereographic (variant B)"},
    {9830, "Polar Stereographic (variant C)"},
    {9837, "Geographic/topocentric conversions"},
};

const int methodCodes[kEpsgMethodCount] = {9624, 9837, 1024, 1026, 1041, 9804, 9805, 1044,
                                           9801, 9802, 9806, 9807, 9808, 9809, 9810, 9812,
                                           9815, 9819, 9822, 9826, 9829, 9830};

const EpsgNamedCode parameterTable[kEpsgParameterCount] = {
    {1036, "Co-latitude of cone axis"},
    {8601, "Latitude offset"},
    {8602, "Longitude offset"},
    {8605, "X-axis translation"},
    {8606, "Y-axis translation"},
    {8607, "Z-axis translation"},
    {8608, "X-axis rotation"},
    {8609, "Y-axis rotation"},
    {8610, "Z-axis rotation"},
    {8611, "Scale difference"},
    {8617, "Ordinate 1 of evaluation point"},
    {8618, "Ordinate 2 of evaluation point"},
    {8623, "A0"},
    {8624, "A1"},
    {8625, "A2"},
    {8639, "B0"},
    {8640, "B1"},
    {8641, "B2"},
    {8667, "Ordinate 3 of evaluation point"},
    {8801, "Latitude of natural origin"},
    {8802, "Longitude of natural origin"},
    {8805, "Scale factor at natural origin"},
    {8806, "False easting"},
    {8807, "False northing"},
    {8811, "Latitude of projection centre"},
    {8812, "Longitude of projection centre"},
    {8813, "Azimuth of initial line"},
    {8814, "Angle from Rectified to Skew Grid"},
    {8815, "Scale factor on initial line"},
    {8816, "Easting at projection centre"},
    {8817, "Northing at projection centre"},
    {8818, "Latitude of pseudo standard parallel"},
    {8819, "Scale factor on pseudo standard parallel"},
    {8821, "Latitude of false origin"},
    {8822, "Longitude of false origin"},
    {8823, "Latitude of 1st standard parallel"},
    {8824, "Latitude of 2nd standard parallel"},
    {8826, "Easting at false origin"},
    {8827, "Northing at false origin"},
    {8832, "Latitude of standard parallel"},
    {8833, "Longitude of origin"},
    {8834, "Latitude of topocentric origin"},
    {8835, "Longitude of topocentric origin"},
    {8836, "Ellipsoidal height of topocentric origin"},
};

namespace {

template <typename Row, int N>
int rowByCode(const Row (&table)[N], int code) {
    if (code <= 0) return -1;
    for (int row = 0; row < N; ++row) {
        if (table[row].code == code) return row;
    }
    return -1;
}

int codeByName(const EpsgNamedCode* table, int count, const std::string& name) {
    const std::string wanted = asciiToLower(name);
    for (int i = 0; i < count; ++i) {
        if (asciiToLower(table[i].name) == wanted) return table[i].code;
    }
    return 0;
}

const std::map<std::string, std::string>& projectedAliases() {
    static const std::map<std::string, std::string> aliases = [] {
        static const char* const kRoman[] = {"I",
                                             "II",
                                             "III",
                                             "IV",
                                             "V",
                                             "VI",
                                             "VII",
                                             "VIII",
                                             "IX",
                                             "X",
                                             "XI",
                                             "XII",
                                             "XIII",
                                             "XIV",
                                             "XV",
                                             "XVI",
                                             "XVII",
                                             "XVIII",
                                             "XIX"};
        std::map<std::string, std::string> out;
        for (int zone = 1; zone <= 19; ++zone) {
            const std::string number = std::to_string(zone);
            const std::string roman = kRoman[zone - 1];
            out["JGD_2000_Japan_Zone_" + number] = "JGD2000 / Japan Plane Rectangular CS " + roman;
            out["JGD_2011_Japan_Zone_" + number] = "JGD2011 / Japan Plane Rectangular CS " + roman;
        }
        out["S_JTSK_Krovak_East_North"] = "S-JTSK / Krovak East North";
        return out;
    }();
    return aliases;
}

std::string applyAlias(const std::map<std::string, std::string>& aliases, const std::string& name) {
    auto it = aliases.find(name);
    return it == aliases.end() ? name : it->second;
}

}  // namespace

int epsgCode(const std::string& authority) {
    static const std::string kPrefix = "EPSG::";
    if (authority.compare(0, kPrefix.size(), kPrefix) != 0) return 0;
    const std::string digits = authority.substr(kPrefix.size());
    if (digits.empty() || digits.size() > 5) return 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
    }
    const int code = std::atoi(digits.c_str());
    return code >= 1 && code < kEpsgUserDefined ? code : 0;
}

int epsgCodeOrUserDefined(const std::string& authority) {
    const int code = epsgCode(authority);
    return code ? code : kEpsgUserDefined;
}

std::string epsgAuthority(int code) {
    if (code <= 0 || code == kEpsgUserDefined) return std::string();
    return "EPSG::" + std::to_string(code);
}

int crsRowByCode(int code) {
    return rowByCode(crsTable, code);
}
int datumRowByCode(int code) {
    return rowByCode(datumTable, code);
}
int ellipsoidRowByCode(int code) {
    return rowByCode(ellipsoidTable, code);
}
int primeMeridianRowByCode(int code) {
    return rowByCode(primeMeridianTable, code);
}
int unitRowByCode(int code) {
    return rowByCode(unitTable, code);
}
int conversionRowByCode(int code) {
    return rowByCode(conversionTable, code);
}

const std::vector<int>& methodParameterCodes(int method_code) {
    static const std::map<int, std::vector<int>> kParameters = {
        {1024, {8801, 8802, 8806, 8807}},
        {1026, {8801, 8802, 8806, 8807}},
        {1041, {8811, 8833, 1036, 8818, 8819, 8806, 8807}},
        {1044, {8823, 8802, 8821, 8826, 8827}},
        {9624, {8623, 8624, 8625, 8639, 8640, 8641}},
        {9801, {8801, 8802, 8805, 8806, 8807}},
        {9802, {8821, 8822, 8823, 8824, 8826, 8827}},
        {9804, {8801, 8802, 8805, 8806, 8807}},
        {9805, {8823, 8802, 8806, 8807}},
        {9806, {8801, 8802, 8806, 8807}},
        {9807, {8801, 8802, 8805, 8806, 8807}},
        {9808, {8801, 8802, 8805, 8806, 8807}},
        {9809, {8801, 8802, 8805, 8806, 8807}},
        {9810, {8801, 8802, 8805, 8806, 8807}},
        {9812, {8811, 8812, 8813, 8814, 8815, 8806, 8807}},
        {9815, {8811, 8812, 8813, 8814, 8815, 8816, 8817}},
        {9819, {8811, 8833, 1036, 8818, 8819, 8806, 8807}},
        {9822, {8823, 8824, 8821, 8822, 8826, 8827}},
        {9826, {8801, 8802, 8805, 8806, 8807}},
        {9829, {8832, 8833, 8806, 8807}},
        {9830, {8832, 8833, 8826, 8827}},
        {9837, {8834, 8835, 8836}},
    };
    static const std::vector<int> kNone;
    auto it = kParameters.find(method_code);
    return it == kParameters.end() ? kNone : it->second;
}

int methodIndexByCode(int method_code) {
    for (int i = 0; i < kEpsgMethodCount; ++i) {
        if (methodCodes[i] == method_code) return i + 1;
    }
    return 0;
}

int methodCodeByIndex(int index) {
    return index >= 1 && index <= kEpsgMethodCount ? methodCodes[index - 1] : 0;
}

int methodIndexByOrdinal(int ordinal) {
    if (ordinal < 0 || ordinal >= static_cast<int>(std::size(kEpsgMethodOrdinals))) return 0;
    return methodIndexByCode(kEpsgMethodOrdinals[ordinal]);
}

int methodCodeByName(const std::string& name) {
    return codeByName(methodTable, kEpsgMethodCount, name);
}

int parameterCodeByName(const std::string& name) {
    return codeByName(parameterTable, kEpsgParameterCount, name);
}

std::string unitAbbreviation(int unit_code) {
    const int row = unitRowByCode(unit_code);
    return row < 0 ? std::string() : std::string(unitTable[row].abbreviation);
}

std::string applyDatumAlias(const std::string& name) {
    static const std::map<std::string, std::string> kAliases = {
        {"D_S_JTSK", "System Jednotne Trigonometricke Site Katastralni"},
        {"D_WGS_1984", "World Geodetic System 1984"},
        {"D_JGD_2000", "Japanese Geodetic Datum 2000"},
        {"JGD_2011", "Japanese Geodetic Datum 2011"},
        {"NAD_1983_2011", "NAD83 (National Spatial Reference System 2011)"},
    };
    return applyAlias(kAliases, name);
}

std::string applyGeographicAlias(const std::string& name) {
    static const std::map<std::string, std::string> kAliases = {
        {"GCS_JGD_2000", "JGD2000"},
        {"GCS_JGD_2011", "JGD2011"},
        {"GCS_NAD_1983_2011", "NAD83(2011)"},
        {"GCS_S_JTSK", "S-JTSK"},
        {"GCS_WGS_1984", "WGS 84"},
    };
    return applyAlias(kAliases, name);
}

std::string applyProjectedAlias(const std::string& name) {
    return applyAlias(projectedAliases(), name);
}

int findToWGS84Row(int datum_code) {
    if (datum_code <= 0) return -1;
    int best = -1;
    // Sort key: not deprecated first, larger extent, smaller accuracy value, later row.
    std::tuple<int, double, double, int> best_key;
    for (int row = 0; row < kToWGS84TableSize; ++row) {
        const EpsgToWGS84Row& t = toWGS84Table[row];
        if (t.datum < 0 || t.datum >= kDatumTableSize || datumTable[t.datum].code != datum_code) {
            continue;
        }
        double extent = 0.0;
        if (t.area >= 0 && t.area < kAreaTableSize) {
            const EpsgAreaRow& a = areaTable[t.area];
            double width = a.east - a.west;
            if (width < 0) width += 360.0;
            extent = width * (a.north - a.south);
        }
        const double accuracy = t.accuracy == 0.0 ? 1e10 : t.accuracy;
        const auto key = std::make_tuple(t.deprecated ? 1 : 0, -extent, accuracy, -row);
        if (best < 0 || key < best_key) {
            best = row;
            best_key = key;
        }
    }
    return best;
}

}  // namespace quarvel
