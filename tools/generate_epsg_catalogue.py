#!/usr/bin/env python3
"""Generates the built-in EPSG catalogue (src/crs/epsg_table_sizes.h and src/crs/epsg_tables.cpp) from
PROJ's database, Debian's proj-data /usr/share/proj/proj.db.

Usage: tools/generate_epsg_catalogue.py [proj.db] [output folder]

The program never reads proj.db at run time: the tables are compiled in. Re-run this script only to
move to a newer EPSG revision, and commit both generated files.

What goes in:
- units: the fixed list below (the program depends on its rows);
- ellipsoids and prime meridians: every EPSG entry on the Earth;
- geographic 2D and geocentric systems whose datum has a catalogue ellipsoid and prime meridian;
- projected systems (codes up to 32766) whose method the projection code supports and whose base is
  a catalogue geographic system; vertical systems; compound systems made of catalogue systems;
- datums used by those systems; conversions and coordinate-system axes used by them;
- seven-parameter and three-parameter transformations from a catalogue geographic system to WGS 84;
- every EPSG area of use.
Each group is sorted by code; the local systems and the local datum come first.
"""
import math
import os
import sqlite3
import sys

# code, name, type (0 length, 1 angle, 2 scale, 3 time), b, c, deprecated, abbreviation
UNITS = [
    (1024, "bin", 2, "1", "1", 0, ""), (1025, "millimetre", 0, "1", "1000", 0, "mm"),
    (1028, "parts per billion", 2, "1", "1000000000", 0, ""), (1029, "year", 3, "31556925.445", "1", 0, ""),
    (1031, "milliarc-second", 1, "3.14159265358979", "648000000", 0, ""),
    (1033, "centimetre", 0, "1", "100", 0, "cm"), (1040, "second", 3, "1", "1", 0, ""),
    (9001, "metre", 0, "1", "1", 0, "m"), (9002, "foot", 0, "0.3048", "1", 0, "ft"),
    (9003, "US survey foot", 0, "12", "39.37", 0, "ft"), (9005, "Clarke's foot", 0, "0.3047972654", "1", 0, "ft"),
    (9014, "fathom", 0, "1.8288", "1", 0, ""), (9030, "nautical mile", 0, "1852", "1", 0, "mi"),
    (9031, "German legal metre", 0, "1.0000135965", "1", 0, "m"),
    (9033, "US survey chain", 0, "792", "39.37", 0, "ch"), (9034, "US survey link", 0, "7.92", "39.37", 0, "lk"),
    (9035, "US survey mile", 0, "63360", "39.37", 0, "mi"), (9036, "kilometre", 0, "1000", "1", 0, "km"),
    (9037, "Clarke's yard", 0, "0.9143917962", "1", 0, "yd"), (9038, "Clarke's chain", 0, "20.1166195164", "1", 0, "ch"),
    (9039, "Clarke's link", 0, "0.201166195164", "1", 0, "lk"),
    (9040, "British yard (Sears 1922)", 0, "36", "39.370147", 0, "yd"),
    (9041, "British foot (Sears 1922)", 0, "12", "39.370147", 0, "ft"),
    (9042, "British chain (Sears 1922)", 0, "792", "39.370147", 0, "ch"),
    (9043, "British link (Sears 1922)", 0, "7.92", "39.370147", 0, "lk"),
    (9050, "British yard (Benoit 1895 A)", 0, "0.9143992", "1", 0, "yd"),
    (9051, "British foot (Benoit 1895 A)", 0, "0.9143992", "3", 0, "ft"),
    (9052, "British chain (Benoit 1895 A)", 0, "20.1167824", "1", 0, "ch"),
    (9053, "British link (Benoit 1895 A)", 0, "0.201167824", "1", 0, "lk"),
    (9060, "British yard (Benoit 1895 B)", 0, "36", "39.370113", 0, "yd"),
    (9061, "British foot (Benoit 1895 B)", 0, "12", "39.370113", 0, "ft"),
    (9062, "British chain (Benoit 1895 B)", 0, "792", "39.370113", 0, "ch"),
    (9063, "British link (Benoit 1895 B)", 0, "7.92", "39.370113", 0, "lk"),
    (9070, "British foot (1865)", 0, "0.9144025", "3", 0, "ft"), (9080, "Indian foot", 0, "12", "39.370142", 0, "ft"),
    (9081, "Indian foot (1937)", 0, "0.30479841", "1", 0, "ft"), (9082, "Indian foot (1962)", 0, "0.3047996", "1", 0, "ft"),
    (9083, "Indian foot (1975)", 0, "0.3047995", "1", 0, "ft"), (9084, "Indian yard", 0, "36", "39.370142", 0, "yd"),
    (9085, "Indian yard (1937)", 0, "0.91439523", "1", 0, "yd"), (9086, "Indian yard (1962)", 0, "0.9143988", "1", 0, "yd"),
    (9087, "Indian yard (1975)", 0, "0.9143985", "1", 0, "yd"), (9093, "Statute mile", 0, "1609.344", "1", 0, "mi"),
    (9094, "Gold Coast foot", 0, "6378300", "20926201", 0, "ft"),
    (9095, "British foot (1936)", 0, "0.3048007491", "1", 0, "ft"), (9096, "yard", 0, "0.9144", "1", 0, "yd"),
    (9097, "chain", 0, "20.1168", "1", 0, "ch"), (9098, "link", 0, "20.1168", "100", 0, "lk"),
    (9099, "British yard (Sears 1922 truncated)", 0, "0.914398", "1", 0, "yd"),
    (9101, "radian", 1, "1", "1", 0, "rad"), (9102, "degree", 1, "3.14159265358979", "180", 0, "deg"),
    (9103, "arc-minute", 1, "3.14159265358979", "10800", 0, ""),
    (9104, "arc-second", 1, "3.14159265358979", "648000", 0, ""),
    (9105, "grad", 1, "3.14159265358979", "200", 0, "grad"), (9106, "gon", 1, "3.14159265358979", "200", 1, "gon"),
    (9109, "microradian", 1, "1", "1000000", 0, ""),
    (9112, "centesimal minute", 1, "3.14159265358979", "20000", 0, ""),
    (9113, "centesimal second", 1, "3.14159265358979", "2000000", 0, ""),
    (9114, "mil_6400", 1, "3.14159265358979", "3200", 0, ""), (9122, "degree", 1, "3.14159265358979", "180", 0, "deg"),
    (9201, "unity", 2, "1", "1", 0, ""), (9202, "parts per million", 2, "1", "1000000", 0, ""),
    (9203, "coefficient", 2, "1", "1", 0, ""),
    (9204, "Bin width 330 US survey feet", 0, "3960", "39.37", 1, ""),
    (9205, "Bin width 165 US survey feet", 0, "1980", "39.37", 1, ""),
    (9206, "Bin width 82.5 US survey feet", 0, "990", "39.37", 1, ""),
    (9207, "Bin width 37.5 metres", 0, "37.5", "1", 1, ""), (9208, "Bin width 25 metres", 0, "25", "1", 1, ""),
    (9209, "Bin width 12.5 metres", 0, "12.5", "1", 1, ""), (9210, "Bin width 6.25 metres", 0, "6.25", "1", 1, ""),
    (9211, "Bin width 3.125 metres", 0, "3.125", "1", 1, ""),
    (9300, "British foot (Sears 1922 truncated)", 0, "0.914398", "3", 0, "ft"),
    (9301, "British chain (Sears 1922 truncated)", 0, "20.116756", "1", 0, "ch"),
    (9302, "British link (Sears 1922 truncated)", 0, "20.116756", "100", 0, "lk"),
]
UNIT_ROW = {u[0]: i for i, u in enumerate(UNITS)}
DEGREE_ROW = UNIT_ROW[9102]
METRE_ROW = UNIT_ROW[9001]

# Supported conversion methods in ordinal order.
METHOD_ORDINALS = [1024, 1026, 1041, 9804, 9805, 1044, 9801, 9802, 9826, 9806, 9807, 9808, 9809,
                   9810, 9829, 9830, 9812, 9815, 9819, 9822]
# EPSG parameter code -> projection slot.
PARAM_SLOT = {8801: 0, 8811: 0, 8821: 0, 8832: 0, 8834: 0, 8802: 1, 8812: 1, 8822: 1, 8833: 1,
              8835: 1, 8836: 2, 8805: 3, 8815: 3, 8819: 3, 8806: 4, 8816: 4, 8826: 4, 8807: 5,
              8817: 5, 8827: 5, 8818: 6, 8823: 6, 8824: 7, 1036: 8, 8813: 8, 8814: 9}
STORED_SLOTS = [0, 1, 3, 4, 5, 6, 7, 8, 9]
ANGLE_SLOTS = {0, 1, 6, 7, 8, 9}
LENGTH_SLOTS = {4, 5}
ORIENTATION = {"north": 0, "south": 1, "east": 2, "west": 3, "up": 4, "down": 5}


def c_string(s):
    out = ['"']
    for ch in s.encode("utf-8"):
        if ch in (0x22, 0x5C):
            out.append("\\" + chr(ch))
        elif 0x20 <= ch < 0x7F and ch != 0x3F:  # '?' escaped against trigraph-like surprises
            out.append(chr(ch))
        else:
            out.append("\\%03o" % ch)
    out.append('"')
    return "".join(out)


def num(x):
    if x is None:
        return "0"
    r = repr(float(x))
    return r if r not in ("inf", "-inf", "nan") else "0"


def sexagesimal_dms_to_degrees(v):
    # EPSG unit 9110: sign, degrees, then two digits of minutes and seconds with decimals after.
    sign = -1.0 if v < 0 else 1.0
    text = "%.10f" % abs(v)
    whole, frac = text.split(".")
    frac = (frac + "0000")
    minutes = int(frac[0:2])
    seconds = float(frac[2:4] + "." + frac[4:])
    return sign * (int(whole) + minutes / 60.0 + seconds / 3600.0)


class Db:
    def __init__(self, path):
        self.c = sqlite3.connect(path)
        self.uom = {}
        for code, name, typ, factor in self.c.execute(
                "select code, name, type, conv_factor from unit_of_measure where auth_name='EPSG'"):
            self.uom[int(code)] = (name, typ, factor)

    def q(self, sql, *args):
        return list(self.c.execute(sql, args))

    def angle_to_degrees(self, value, uom):
        uom = int(uom)
        if uom == 9110:
            return sexagesimal_dms_to_degrees(value)
        factor = self.uom[uom][2]
        return value * factor / (math.pi / 180.0)

    def to_metres(self, value, uom):
        return value * self.uom[int(uom)][2]


def write_file(path, text):
    """Writes beside the target and renames, so an interrupted run never leaves a half table."""
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, path)


def main():
    db_path = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/proj/proj.db"
    out_dir = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(__file__), "..", "src", "crs")
    db = Db(db_path)
    version = dict(db.q("select key, value from metadata"))

    # Ellipsoids on the Earth, by code.
    ellipsoids = []
    for code, name, a, uom, invf, b, dep in db.q(
            "select code, name, semi_major_axis, uom_code, inv_flattening, semi_minor_axis, deprecated "
            "from ellipsoid where auth_name='EPSG' and celestial_body_code='EARTH' order by cast(code as int)"):
        a_m = db.to_metres(a, uom)
        if invf is None or invf == 0:
            b_m = db.to_metres(b, uom) if b is not None else a_m
            invf = 0.0 if abs(a_m - b_m) < 1e-9 else a_m / (a_m - b_m)
        ellipsoids.append((int(code), name, a_m, invf, dep))
    ell_row = {e[0]: i for i, e in enumerate(ellipsoids)}

    meridians = []
    for code, name, lon, uom, dep in db.q(
            "select code, name, longitude, uom_code, deprecated from prime_meridian where auth_name='EPSG' "
            "order by cast(code as int)"):
        meridians.append((int(code), name, db.angle_to_degrees(lon, uom), dep))
    pm_row = {m[0]: i for i, m in enumerate(meridians)}

    # Coordinate systems (axes).
    cs_info = {}
    for code, typ, dim in db.q("select code, type, dimension from coordinate_system where auth_name='EPSG'"):
        axes = db.q("select name, orientation, uom_code from axis where auth_name='EPSG' and "
                    "coordinate_system_code=? order by coordinate_system_order", code)
        cs_info[int(code)] = (typ, int(dim), axes)

    def axis_unit_row(cs_code):
        typ, dim, axes = cs_info[cs_code]
        if not axes or axes[0][2] is None:
            return None
        uom = int(axes[0][2])
        if uom in UNIT_ROW:
            return UNIT_ROW[uom]
        name, utype, factor = db.uom[uom]
        if utype == "angle":
            return DEGREE_ROW  # sexagesimal and other degree representations
        return None

    geodetic = {}
    for code, name, ell, pm, dep in db.q(
            "select code, name, ellipsoid_code, prime_meridian_code, deprecated from geodetic_datum "
            "where auth_name='EPSG' and ellipsoid_auth_name='EPSG'"):
        if int(ell) in ell_row and int(pm) in pm_row:
            # Newer EPSG revisions call realisation ensembles "... ensemble"; the names that WKT
            # files carry (and the aliases matched against them) are the plain datum names.
            if name.endswith(" ensemble"):
                name = name[: -len(" ensemble")]
            geodetic[int(code)] = (name, ell_row[int(ell)], pm_row[int(pm)], dep)
    vertical = {int(code): (name, dep) for code, name, dep in db.q(
        "select code, name, deprecated from vertical_datum where auth_name='EPSG'")}

    def select_geodetic_crs(kind):
        rows = []
        for code, name, cs, datum, dep in db.q(
                "select code, name, coordinate_system_code, datum_code, deprecated from geodetic_crs "
                "where auth_name='EPSG' and type=? and datum_auth_name='EPSG' and "
                "coordinate_system_auth_name='EPSG' order by cast(code as int)", kind):
            if datum is None or int(datum) not in geodetic:
                continue
            if axis_unit_row(int(cs)) is None:
                continue
            rows.append((int(code), name, int(datum), int(cs), dep))
        return rows

    geographic = select_geodetic_crs("geographic 2D")
    geocentric = select_geodetic_crs("geocentric")
    geographic_codes = {g[0] for g in geographic}

    conversions = {}
    projected = []
    for code, name, cs, base, conv, dep in db.q(
            "select code, name, coordinate_system_code, geodetic_crs_code, conversion_code, deprecated "
            "from projected_crs where auth_name='EPSG' and geodetic_crs_auth_name='EPSG' and "
            "conversion_auth_name='EPSG' and coordinate_system_auth_name='EPSG' order by cast(code as int)"):
        code = int(code)
        if code < 2000 or code > 32766 or int(base) not in geographic_codes or conv is None:
            continue
        unit_row = axis_unit_row(int(cs))
        if unit_row is None or UNITS[unit_row][2] != 0:
            continue
        row = db.q("select * from conversion_table where auth_name='EPSG' and code=?", conv)
        if not row:
            continue
        converted = convert_conversion(db, row[0])
        if converted is None:
            continue
        conversions[int(conv)] = converted
        projected.append((code, name, int(base), int(conv), int(cs), dep))

    vertical_crs = []
    for code, name, cs, datum, dep in db.q(
            "select code, name, coordinate_system_code, datum_code, deprecated from vertical_crs "
            "where auth_name='EPSG' and datum_auth_name='EPSG' and coordinate_system_auth_name='EPSG' "
            "order by cast(code as int)"):
        if int(datum) not in vertical or axis_unit_row(int(cs)) is None:
            continue
        vertical_crs.append((int(code), name, int(datum), int(cs), dep))
    horizontal_codes = geographic_codes | {p[0] for p in projected}
    vertical_codes = {v[0] for v in vertical_crs}
    compound = []
    for code, name, h, v, dep in db.q(
            "select code, name, horiz_crs_code, vertical_crs_code, deprecated from compound_crs "
            "where auth_name='EPSG' and horiz_crs_auth_name='EPSG' and vertical_crs_auth_name='EPSG' "
            "order by cast(code as int)"):
        if int(h) in horizontal_codes and int(v) in vertical_codes:
            compound.append((int(code), name, int(h), int(v), dep))

    # Datums: the local one, then the geodetic and vertical datums in use, by code.
    used_geodetic = sorted({g[2] for g in geographic} | {g[2] for g in geocentric})
    used_vertical = sorted({v[2] for v in vertical_crs})
    datum_rows = [("Local Datum", 2, -1, -1, 0, 0)]
    for code in used_geodetic:
        name, er, pr, dep = geodetic[code]
        datum_rows.append((name, 0, er, pr, code, dep))
    for code in used_vertical:
        name, dep = vertical[code]
        datum_rows.append((name, 1, -1, -1, code, dep))
    datum_row = {}
    for i, d in enumerate(datum_rows):
        if d[4] and d[4] not in datum_row:
            datum_row[d[4]] = i

    # Axes: three local ones (metre, foot, US survey foot), then every EPSG system in use.
    used_cs = sorted({g[3] for g in geographic} | {g[3] for g in geocentric} |
                     {p[4] for p in projected} | {v[3] for v in vertical_crs})
    cs_type_code = {"Cartesian": 0, "ellipsoidal": 1, "vertical": 3}
    axis_rows = []
    for unit in (9001, 9002, 9003):
        axis_rows.append((0, 3, UNIT_ROW[unit], [(2, "Easting"), (0, "Northing"), (4, "Height")], 0, 0))
    for cs in used_cs:
        typ, dim, axes = cs_info[cs]
        ax = [(ORIENTATION.get((a[1] or "").lower(), 6), a[0]) for a in axes[:3]]
        while len(ax) < 3:
            ax.append((6, ""))
        axis_rows.append((cs_type_code.get(typ, 0), dim, axis_unit_row(cs), ax, cs, 0))
    axis_row = {a[4]: i for i, a in enumerate(axis_rows) if a[4]}

    conv_codes = sorted(conversions)
    conv_row = {code: i for i, code in enumerate(conv_codes)}

    # CRS table.
    crs_rows = []
    for i, (name, unit) in enumerate([("Local Coordinates (m)", 9001), ("Local Coordinates (ft)", 9002),
                                      ("Local Coordinates (ftUS)", 9003)]):
        crs_rows.append((name, 5, 0, -1, -1, -1, -1, i, 0, 0))
    crs_index = {}
    def add(row, code):
        crs_index.setdefault(code, len(crs_rows))
        crs_rows.append(row)
    for code, name, datum, cs, dep in geographic:
        add((name, 0, datum_row[datum], -1, -1, -1, -1, axis_row[cs], code, dep), code)
    for code, name, datum, cs, dep in geocentric:
        add((name, 1, datum_row[datum], -1, -1, -1, -1, axis_row[cs], code, dep), code)
    for code, name, base, conv, cs, dep in projected:
        base_row = crs_index[base]
        add((name, 2, crs_rows[base_row][2], base_row, -1, -1, conv_row[conv], axis_row[cs], code, dep), code)
    for code, name, datum, cs, dep in vertical_crs:
        add((name, 3, datum_row[datum], -1, -1, -1, -1, axis_row[cs], code, dep), code)
    for code, name, h, v, dep in compound:
        add((name, 4, -1, -1, crs_index[h], crs_index[v], -1, -1, code, dep), code)
    crs_rows.append(("WGS 84 + EGM96 height", 4, -1, -1, crs_index[4326], crs_index[5773], -1, -1, 0, 0))

    # Areas of use.
    areas = []
    for code, name, s, n, w, e, dep in db.q(
            "select code, name, south_lat, north_lat, west_lon, east_lon, deprecated from extent "
            "where auth_name='EPSG' order by cast(code as int)"):
        areas.append((name, e, w, s, n, int(code), dep))
    area_row = {a[5]: i for i, a in enumerate(areas)}

    # Datum shifts to WGS 84 from the catalogue's geographic systems.
    geo_datum = {g[0]: g[2] for g in geographic}
    to_wgs = []
    for r in db.q(
            "select h.code, h.name, h.method_code, h.source_crs_code, h.accuracy, h.tx, h.ty, h.tz, "
            "h.translation_uom_code, h.rx, h.ry, h.rz, h.rotation_uom_code, h.scale_difference, "
            "h.scale_difference_uom_code, h.deprecated, "
            "(select u.extent_code from usage u where u.object_table_name='helmert_transformation' and "
            " u.object_auth_name='EPSG' and u.object_code=h.code limit 1) "
            "from helmert_transformation_table h where h.auth_name='EPSG' and h.target_crs_auth_name='EPSG' "
            "and h.target_crs_code='4326' and h.source_crs_auth_name='EPSG' and h.method_code in "
            "('9603','9606','9607','1031','1032','1033') order by cast(h.code as int)"):
        (code, name, method, src, acc, tx, ty, tz, tuom, rx, ry, rz, ruom, ds, dsuom, dep, extent) = r
        src = int(src)
        if src not in geo_datum:
            continue
        d = [db.to_metres(v or 0.0, tuom) for v in (tx, ty, tz)]
        if rx is not None and ruom is not None:
            arcsec = db.uom[int(ruom)][2] / (math.pi / 648000.0)
            rot = [(v or 0.0) * arcsec for v in (rx, ry, rz)]
        else:
            rot = [0.0, 0.0, 0.0]
        if method in ("9607", "1032"):
            rot = [-v for v in rot]  # coordinate frame rotations turned into position vector ones
        scale = 0.0
        if ds is not None and dsuom is not None:
            scale = ds * db.uom[int(dsuom)][2] * 1e6
        area = area_row.get(int(extent), -1) if extent is not None else -1
        to_wgs.append((name, datum_row[geo_datum[src]], area, d, rot, scale, acc or 0.0, int(code), dep))

    write_header(out_dir, version, len(crs_rows), len(datum_rows), len(ellipsoids), len(meridians),
                 len(conv_codes), len(axis_rows), len(to_wgs), len(areas))
    write_source(out_dir, version, crs_rows, datum_rows, ellipsoids, meridians, conversions, conv_codes,
                 axis_rows, to_wgs, areas)
    print("crs %d, datums %d, ellipsoids %d, meridians %d, conversions %d, axes %d, shifts %d, areas %d" % (
        len(crs_rows), len(datum_rows), len(ellipsoids), len(meridians), len(conv_codes), len(axis_rows),
        len(to_wgs), len(areas)))


def convert_conversion(db, row):
    cols = [d[0] for d in db.c.execute("select * from conversion_table limit 0").description]
    rec = dict(zip(cols, row))
    method = int(rec["method_code"])
    if method not in METHOD_ORDINALS:
        return None
    slots = {}
    angle_uom = None
    length_uom = None
    for i in range(1, 8):
        pcode = rec["param%d_code" % i]
        if pcode is None:
            continue
        pcode = int(pcode)
        if pcode not in PARAM_SLOT:
            return None
        slots[PARAM_SLOT[pcode]] = (rec["param%d_value" % i], rec["param%d_uom_code" % i])
    # The row's angular unit is that of its angles (grads stay grads); sexagesimal becomes degrees.
    for s in sorted(ANGLE_SLOTS):
        if s in slots and slots[s][1] is not None:
            u = int(slots[s][1])
            angle_uom = u if u in (9102, 9105, 9101) else 9102
            break
    for s in sorted(LENGTH_SLOTS):
        if s in slots and slots[s][1] is not None:
            u = int(slots[s][1])
            length_uom = u if u in UNIT_ROW else 9001
            break
    angle_uom = angle_uom or 9102
    length_uom = length_uom or 9001
    values = []
    for s in STORED_SLOTS:
        if s not in slots:
            values.append(0.0)
            continue
        v, uom = slots[s]
        uom = int(uom) if uom is not None else None
        if s in ANGLE_SLOTS:
            if uom == angle_uom:
                values.append(v)
            else:
                deg = db.angle_to_degrees(v, uom)
                values.append(deg if angle_uom == 9102 else deg * math.pi / 180.0 / unit_factor(angle_uom))
        elif s in LENGTH_SLOTS:
            values.append(v if uom == length_uom else db.to_metres(v, uom) / unit_factor(length_uom))
        else:  # scale factors are plain numbers
            values.append(v * (db.uom[uom][2] if uom is not None else 1.0))
    return (rec["name"], METHOD_ORDINALS.index(method), values, UNIT_ROW[angle_uom], UNIT_ROW[length_uom],
            int(rec["code"]), rec["deprecated"])


def unit_factor(code):
    u = UNITS[UNIT_ROW[code]]
    return float(u[3]) / float(u[4])


def write_header(out_dir, version, *sizes):
    names = ["kCrsTableSize", "kDatumTableSize", "kEllipsoidTableSize", "kPrimeMeridianTableSize",
             "kConversionTableSize", "kAxisTableSize", "kToWGS84TableSize", "kAreaTableSize"]
    lines = ["// Generated by tools/generate_epsg_catalogue.py from EPSG %s (PROJ database %s). Do not edit."
             % (version.get("EPSG.VERSION", "?"), version.get("PROJ.VERSION", "?")),
             "#pragma once", "", "namespace quarvel {", ""]
    for n, s in zip(names, sizes):
        lines.append("inline constexpr int %s = %d;" % (n, s))
    lines.append("inline constexpr int kUnitTableSize = %d;" % len(UNITS))
    lines += ["", "}  // namespace quarvel", ""]
    write_file(os.path.join(out_dir, "epsg_table_sizes.h"), "\n".join(lines))


def write_source(out_dir, version, crs_rows, datum_rows, ellipsoids, meridians, conversions, conv_codes,
                 axis_rows, to_wgs, areas):
    out = ["// Generated by tools/generate_epsg_catalogue.py from EPSG %s (PROJ database %s). Do not edit."
           % (version.get("EPSG.VERSION", "?"), version.get("PROJ.VERSION", "?")),
           "// clang-format off", '#include "crs/epsg_tables.h"', "", "namespace quarvel {", ""]
    out.append("const EpsgCrsRow crsTable[kCrsTableSize] = {")
    for r in crs_rows:
        out.append("    {%s, %d, %d, %d, %d, %d, %d, %d, %d, %d}," % ((c_string(r[0]),) + tuple(r[1:])))
    out.append("};\n")
    out.append("const EpsgDatumRow datumTable[kDatumTableSize] = {")
    for r in datum_rows:
        out.append("    {%s, %d, %d, %d, %d, %d}," % ((c_string(r[0]),) + tuple(r[1:])))
    out.append("};\n")
    out.append("const EpsgEllipsoidRow ellipsoidTable[kEllipsoidTableSize] = {")
    for code, name, a, invf, dep in ellipsoids:
        out.append("    {%s, %s, %s, %d, %d}," % (c_string(name), num(a), num(invf), code, dep))
    out.append("};\n")
    out.append("const EpsgPrimeMeridianRow primeMeridianTable[kPrimeMeridianTableSize] = {")
    for code, name, lon, dep in meridians:
        out.append("    {%s, %s, %d, %d}," % (c_string(name), num(lon), code, dep))
    out.append("};\n")
    out.append("const EpsgUnitRow unitTable[kUnitTableSize] = {")
    for code, name, typ, b, c, dep, abbr in UNITS:
        out.append("    {%s, %s, %s, %d, %d, %d, %s}," % (c_string(name), b, c, typ, code, dep, c_string(abbr)))
    out.append("};\n")
    out.append("const EpsgConversionRow conversionTable[kConversionTableSize] = {")
    for code in conv_codes:
        name, ordinal, values, ang, lin, ccode, dep = conversions[code]
        out.append("    {%s, %d, {%s}, %d, %d, %d, %d}," % (
            c_string(name), ordinal, ", ".join(num(v) for v in values), ang, lin, ccode, dep))
    out.append("};\n")
    out.append("const EpsgAxisRow axisTable[kAxisTableSize] = {")
    for typ, dim, unit, axes, code, dep in axis_rows:
        ax = ", ".join("{%d, %s}" % (o, c_string(n)) for o, n in axes)
        out.append("    {%d, %d, %d, {%s}, %d, %d}," % (typ, dim, unit, ax, code, dep))
    out.append("};\n")
    out.append("const EpsgToWGS84Row toWGS84Table[kToWGS84TableSize] = {")
    for name, datum, area, d, rot, scale, acc, code, dep in to_wgs:
        out.append("    {%s, %d, %d, %s, %s, %s, %s, %s, %s, %s, %s, %d, %d}," % (
            c_string(name), datum, area, num(d[0]), num(d[1]), num(d[2]), num(rot[0]), num(rot[1]),
            num(rot[2]), num(scale), num(acc), code, dep))
    out.append("};\n")
    out.append("const EpsgAreaRow areaTable[kAreaTableSize] = {")
    for name, e, w, s, n, code, dep in areas:
        out.append("    {%s, %s, %s, %s, %s, %d, %d}," % (c_string(name), num(e), num(w), num(s), num(n), code, dep))
    out.append("};\n")
    out += ["}  // namespace quarvel", ""]
    write_file(os.path.join(out_dir, "epsg_tables.cpp"), "\n".join(out))


if __name__ == "__main__":
    main()
