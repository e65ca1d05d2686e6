#pragma once

#include "crs/epsg_tables.h"

#include <string>
#include <utility>
#include <vector>

namespace quarvel {

// Lookups over the built-in EPSG tables (crs/epsg_tables.h). All are linear first-match scans from
// row 0 over constant data, safe on any thread. A miss gives -1, 0 or an empty result.

// The GeoTIFF value of a user-defined entry.
inline constexpr int kEpsgUserDefined = 32767;

// The code of "EPSG::<n>" with n a decimal number from 1 to 32766 and nothing after it; else 0.
int epsgCode(const std::string& authority);
// epsgCode, or kEpsgUserDefined where that gives 0.
int epsgCodeOrUserDefined(const std::string& authority);
// "EPSG::" followed by the code; empty for kEpsgUserDefined and for codes of 0 or less.
std::string epsgAuthority(int code);

// The first row whose code equals the argument; -1 for codes of 0 or less or absent codes.
int crsRowByCode(int code);
int datumRowByCode(int code);
int ellipsoidRowByCode(int code);
int primeMeridianRowByCode(int code);
int unitRowByCode(int code);
int conversionRowByCode(int code);

struct EpsgNamedCode {
    int code;
    const char* name;
};

inline constexpr int kEpsgMethodCount = 22;
inline constexpr int kEpsgParameterCount = 44;
// Projection and transformation methods sorted by code.
extern const EpsgNamedCode methodTable[kEpsgMethodCount];
// The method codes in method-index order: index i + 1 is methodCodes[i].
extern const int methodCodes[kEpsgMethodCount];
// Parameters sorted by code.
extern const EpsgNamedCode parameterTable[kEpsgParameterCount];

// The parameters a method uses, in the order in which they are written and compared; empty for
// any other code.
const std::vector<int>& methodParameterCodes(int method_code);
// Method index 1 to 22 of an EPSG method code; 0 for any other code.
int methodIndexByCode(int method_code);
// EPSG method code of an index; 0 outside 1 to 22.
int methodCodeByIndex(int index);
// The method index that a conversion row's ordinal stands for; 0 for an unknown ordinal.
int methodIndexByOrdinal(int ordinal);

// Code of the first method or parameter whose name equals the argument, both lower-cased (ASCII
// letters only); 0 when none does. Underscores and spaces are not interchangeable.
int methodCodeByName(const std::string& name);
int parameterCodeByName(const std::string& name);

// The abbreviation of a catalogue unit code ("m", "ft", "deg"); empty for every other code.
std::string unitAbbreviation(int unit_code);

// Names used before identification: an exact, case-sensitive match of the whole name is replaced
// by its catalogue spelling; any other name comes back unchanged.
std::string applyDatumAlias(const std::string& name);
std::string applyGeographicAlias(const std::string& name);
std::string applyProjectedAlias(const std::string& name);

// The transformation row chosen as the datum shift to WGS 84 of a datum code: among the rows whose
// source datum has that code, not deprecated first, then the larger area of use, then the better
// accuracy (0 counts as 1e10 m), then the later row. -1 when there is none.
int findToWGS84Row(int datum_code);

}  // namespace quarvel
