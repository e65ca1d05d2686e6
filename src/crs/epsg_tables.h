#pragma once

#include "crs/epsg_table_sizes.h"

namespace quarvel {

// The built-in EPSG catalogue: constant tables generated from PROJ's database by
// tools/generate_epsg_catalogue.py and compiled in, so no database is consulted at run time.
// "Row" means a 0-based index into the named table; -1 means none. Within each group the rows are
// sorted by code; the local systems and the local datum come first. The tables are read-only and
// may be read from any thread.

struct EpsgCrsRow {
    const char* name;
    int type;        // 0 geographic, 1 geocentric, 2 projected, 3 vertical, 4 compound, 5 local
    int datum;       // datumTable row; for projected rows that of the base; -1 for compound rows
    int base;        // crsTable row of the base geographic system (projected rows), else -1
    int horizontal;  // crsTable row of the horizontal component (compound rows), else -1
    int vertical;    // crsTable row of the vertical component (compound rows), else -1
    int conversion;  // conversionTable row (projected rows), else -1
    int axes;        // axisTable row (all but compound rows), else -1
    int code;        // 0 for the local rows and the last row
    int deprecated;
};

struct EpsgDatumRow {
    const char* name;
    int type;            // 0 geodetic, 1 vertical, 2 engineering
    int ellipsoid;       // ellipsoidTable row, -1 for non-geodetic datums
    int prime_meridian;  // primeMeridianTable row, -1 for non-geodetic datums
    int code;
    int deprecated;
};

struct EpsgEllipsoidRow {
    const char* name;
    double semi_major_axis;     // metres
    double inverse_flattening;  // 0 for a sphere
    int code;
    int deprecated;
};

struct EpsgPrimeMeridianRow {
    const char* name;
    double longitude;  // degrees east of Greenwich
    int code;
    int deprecated;
};

// The unit's size is b / c: metres per unit for lengths, radians per unit for angles. Angle rows
// keep b = 3.14159265358979 exactly as EPSG stores it.
struct EpsgUnitRow {
    const char* name;
    double b;
    double c;
    int type;  // 0 length, 1 angle, 2 scale, 3 time
    int code;
    int deprecated;
    const char* abbreviation;  // empty where the unit has none
};

// Values of the projection slots 0, 1, 3, 4, 5, 6, 7, 8 and 9, in the row's angular unit (angles)
// and linear unit (slots 4 and 5); scale factors are plain numbers; unused slots hold 0.
struct EpsgConversionRow {
    const char* name;
    int method_ordinal;  // index into kEpsgMethodOrdinals
    double values[9];
    int angular_unit;  // unitTable row
    int linear_unit;   // unitTable row
    int code;
    int deprecated;
};

struct EpsgAxis {
    int orientation;  // 0 north, 1 south, 2 east, 3 west, 4 up, 5 down, 6 other
    const char* name;
};

struct EpsgAxisRow {
    int type;  // 0 Cartesian, 1 ellipsoidal, 3 vertical
    int dimension;
    int unit;  // unitTable row
    EpsgAxis axes[3];
    int code;
    int deprecated;
};

// A transformation to WGS 84 in the position-vector convention of WKT's TOWGS84.
struct EpsgToWGS84Row {
    const char* name;
    int datum;          // datumTable row of the source datum
    int area;           // areaTable row, -1 when unknown
    double dx, dy, dz;  // metres
    double rx, ry, rz;  // arc-seconds
    double ds;          // parts per million
    double accuracy;    // metres; 0 when not given
    int code;
    int deprecated;
};

struct EpsgAreaRow {
    const char* name;
    double east;  // degrees
    double west;
    double south;
    double north;
    int code;
    int deprecated;
};

extern const EpsgCrsRow crsTable[kCrsTableSize];
extern const EpsgDatumRow datumTable[kDatumTableSize];
extern const EpsgEllipsoidRow ellipsoidTable[kEllipsoidTableSize];
extern const EpsgPrimeMeridianRow primeMeridianTable[kPrimeMeridianTableSize];
extern const EpsgUnitRow unitTable[kUnitTableSize];
extern const EpsgConversionRow conversionTable[kConversionTableSize];
extern const EpsgAxisRow axisTable[kAxisTableSize];
extern const EpsgToWGS84Row toWGS84Table[kToWGS84TableSize];
extern const EpsgAreaRow areaTable[kAreaTableSize];

// EPSG method codes of the conversion ordinals 0 to 19.
inline constexpr int kEpsgMethodOrdinals[20] = {1024, 1026, 1041, 9804, 9805, 1044, 9801,
                                                9802, 9826, 9806, 9807, 9808, 9809, 9810,
                                                9829, 9830, 9812, 9815, 9819, 9822};

}  // namespace quarvel
