#include "crs/wkt1.h"

#include "core/file_utils.h"
#include "core/matrix.h"
#include "crs/epsg_catalogue.h"

#include <iostream>
#include <string>

namespace quarvel {
namespace WKT {

namespace {

struct ProjectionName {
    const char* name;
    int method_code;
};

const ProjectionName kProjectionNames[] = {
    {"Mercator_Auxiliary_Sphere", 1024},
    {"Krovak_North_Orientated", 1041},
    {"Lambert_Conformal_Conic_1SP", 9801},
    {"Lambert_Conformal_Conic_2SP", 9802},
    {"Mercator_1SP", 9804},
    {"Mercator_2SP", 9805},
    {"Cassini_Soldner", 9806},
    {"Transverse_Mercator", 9807},
    {"Transverse_Mercator_South_Orientated", 9808},
    {"Oblique_Stereographic", 9809},
    {"Polar_Stereographic", 9810},
    {"Hotine_Oblique_Mercator", 9812},
    {"Oblique_Mercator", 9815},
    {"Krovak", 9819},
    {"Albers_Conic_Equal_Area", 9822},
    {"LambertConicConformalWest", 9826},
    {"PolarStereographicB", 9829},
    {"PolarStereographicC", 9830},
};

struct ParameterName {
    const char* name;
    int slot_code;  // any EPSG parameter code of the slot the name reads into
};

// Names the reader knows, lower-case; the slot is that of the EPSG code given.
const ParameterName kReadParameterNames[] = {
    {"latitude_of_origin", 8801},
    {"latitude_of_center", 8801},
    {"central_meridian", 8802},
    {"longitude_of_center", 8802},
    {"scale_factor", 8805},
    {"false_easting", 8806},
    {"false_northing", 8807},
    {"standard_parallel_1", 8823},
    {"pseudo_standard_parallel_1", 8823},
    {"latitude_of_true_scale", 8823},
    {"standard_parallel_2", 8824},
    {"azimuth", 8813},
    {"recitified_grid_angle", 8814},
};

struct WrittenParameterName {
    int code;
    const char* name;
};

const WrittenParameterName kWriteParameterNames[] = {
    {8801, "latitude_of_origin"},
    {8821, "latitude_of_origin"},
    {8832, "latitude_of_origin"},
    {8811, "latitude_of_center"},
    {8802, "central_meridian"},
    {8822, "central_meridian"},
    {8833, "central_meridian"},
    {8812, "longitude_of_center"},
    {8805, "scale_factor"},
    {8815, "scale_factor"},
    {8819, "scale_factor"},
    {8806, "false_easting"},
    {8816, "false_easting"},
    {8826, "false_easting"},
    {8807, "false_northing"},
    {8817, "false_northing"},
    {8827, "false_northing"},
    {8823, "standard_parallel_1"},
    {8818, "pseudo_standard_parallel_1"},
    {8824, "standard_parallel_2"},
    {1036, "azimuth"},
    {8813, "azimuth"},
    {8814, "recitified_grid_angle"},
};

const int kAffineCodes[6] = {8623, 8624, 8625, 8639, 8640, 8641};

bool hasChildren(const Node& node, std::size_t count) {
    return node.size() >= count;
}

// The tree node to descend to for TOWGS84 and HEIGHT placement.
Node* childAt(Node& node, std::size_t index) {
    return index < node.size() ? &node[index] : nullptr;
}

}  // namespace

std::string projectionName(int method_code) {
    for (const ProjectionName& p : kProjectionNames)
        if (p.method_code == method_code) return p.name;
    return {};
}

std::string parameterName(int parameter_code) {
    for (const WrittenParameterName& p : kWriteParameterNames)
        if (p.code == parameter_code) return p.name;
    return {};
}

Node buildAuthority(const std::string& authority) {
    Node node("AUTHORITY", false);
    const std::size_t pos = authority.find("::");
    if (pos == std::string::npos) {
        node.addText(authority, true);
        node.addText("", true);
    } else {
        node.addText(authority.substr(0, pos), true);
        node.addText(authority.substr(pos + 2), true);
    }
    return node;
}

Node buildAuthorityCode(const std::string& authority_name, int code) {
    Node node("AUTHORITY", false);
    node.addText(authority_name, true);
    node.addText(std::to_string(code), true);
    return node;
}

Node buildSpheroid(const CoordinateSystem::Ellipsoid& ellipsoid) {
    Node node("SPHEROID", false);
    node.addText(ellipsoid.name, true);
    node.addReal(ellipsoid.semi_major_axis);
    node.addReal(ellipsoid.inverse_flattening);
    if (!ellipsoid.authority.empty()) node.addChild(buildAuthority(ellipsoid.authority));
    return node;
}

Node buildPrimeMeridian1(const CoordinateSystem::PrimeMeridian& prime_meridian) {
    Node node("PRIMEM", false);
    node.addText(prime_meridian.name, true);
    node.addReal(prime_meridian.longitude);
    if (!prime_meridian.authority.empty()) node.addChild(buildAuthority(prime_meridian.authority));
    return node;
}

Node buildUnit1(const CoordinateSystem::Unit& unit) {
    Node node("UNIT", false);
    node.addText(unit.name, true);
    node.addReal(unit.factor);
    if (!unit.authority.empty()) node.addChild(buildAuthority(unit.authority));
    return node;
}

Node buildDatum1(const CoordinateSystem::Datum& datum) {
    const char* keyword = datum.kind == 1   ? "DATUM"
                          : datum.kind == 2 ? "VERT_DATUM"
                          : datum.kind == 3 ? "LOCAL_DATUM"
                                            : "";
    Node node(keyword, false);
    node.addText(datum.name, true);
    if (datum.kind == 2)
        node.addInteger(2005);
    else if (datum.kind == 3)
        node.addInteger(0);
    else if (datum.kind == 1)
        node.addChild(buildSpheroid(datum.ellipsoid));
    if (!datum.authority.empty()) node.addChild(buildAuthority(datum.authority));
    return node;
}

Node buildProjection(int method_index) {
    Node node("PROJECTION", false);
    const int code = methodCodeByIndex(method_index);
    const std::string name = projectionName(code);
    if (!name.empty()) node.addText(name, true);
    if (code != 0) node.addChild(buildAuthorityCode("EPSG", code));
    return node;
}

Node buildParameter(const std::string& name, double value) {
    Node node("PARAMETER", false);
    node.addText(name, true);
    node.addReal(value);
    return node;
}

Node buildTOWGS84(const CoordinateSystem::ToWGS84& r) {
    Node node("TOWGS84", false);
    for (double v : {r.dx, r.dy, r.dz, r.rx, r.ry, r.rz, r.ds}) node.addReal(v);
    return node;
}

Node buildCRS1(const CoordinateSystem::CRS& crs) {
    const char* keyword = "";
    switch (crs.kind) {
        case 1:
            keyword = "GEOGCS";
            break;
        case 2:
            keyword = "GEOCCS";
            break;
        case 3:
            keyword = "PROJCS";
            break;
        case 4:
            keyword = "VERT_CS";
            break;
        case 5:
            keyword = "COMPD_CS";
            break;
        case 6:
            keyword = "LOCAL_CS";
            break;
        default:
            break;
    }
    const bool fitted = crs.projection.method == 1;
    if (fitted) keyword = "FITTED_CS";
    Node node(keyword, false);
    node.addText(crs.name, true);
    if (crs.kind == 5) {
        node.addChild(buildCRS1(crs.horizontalCRS()));
        node.addChild(buildCRS1(crs.verticalCRS()));
    } else if (fitted) {
        Node mt("PARAM_MT", false);
        mt.addText("Affine", true);
        mt.addChild(buildParameter("num_row", 3));
        mt.addChild(buildParameter("num_col", 3));
        matrix3x3<double> m;
        m.identity();
        for (int i = 0; i < 6; ++i) m.m[i] = crs.projection.parameterValue(kAffineCodes[i]);
        matrix3x3<double> inv;
        m.inverse(inv);
        const char* names[6] = {"elt_0_0", "elt_0_1", "elt_0_2", "elt_1_0", "elt_1_1", "elt_1_2"};
        for (int i = 0; i < 6; ++i) mt.addChild(buildParameter(names[i], inv.m[i]));
        node.addChild(mt);
        node.addChild(buildCRS1(crs.baseCRS()));
    } else if (crs.kind == 3) {
        node.addChild(buildCRS1(crs.baseCRS()));
        node.addChild(buildProjection(crs.projection.method));
        const int method_code = methodCodeByIndex(crs.projection.method);
        for (int code : methodParameterCodes(method_code))
            node.addChild(buildParameter(parameterName(code), crs.projection.parameterValue(code)));
        node.addChild(buildUnit1(crs.unit));
    } else {
        node.addChild(buildDatum1(crs.datum));
        if (crs.datum.kind == 1) node.addChild(buildPrimeMeridian1(crs.datum.prime_meridian));
        node.addChild(buildUnit1(crs.unit));
    }
    if (!crs.authority.empty()) node.addChild(buildAuthority(crs.authority));
    return node;
}

void addTOWGS84(Node& tree, const CoordinateSystem::ToWGS84& record) {
    Node* node = &tree;
    while (node) {
        const std::string& k = node->keyword();
        if (k == "COMPD_CS") {
            node = childAt(*node, 1);
        } else if (k == "PROJCS") {
            node = node->findChild("GEOGCS");
        } else if (k == "GEOGCS" || k == "GEOCCS") {
            node = node->findChild("DATUM");
        } else if (k == "DATUM") {
            node->insertChild(2, buildTOWGS84(record));
            return;
        } else {
            return;
        }
    }
}

void addGeoidHeight(Node& tree, double height) {
    Node* node = &tree;
    while (node) {
        const std::string& k = node->keyword();
        if (k == "COMPD_CS") {
            node = childAt(*node, 2);
        } else if (k == "VERT_CS") {
            node = node->findChild("VERT_DATUM");
        } else if (k == "VERT_DATUM") {
            Node h("HEIGHT", false);
            h.addReal(height);
            node->insertChild(2, h);
            return;
        } else {
            return;
        }
    }
}

Node buildCoordinateSystem1(const CoordinateSystem& system, bool with_geoid_height) {
    Node tree = buildCRS1(system.crs());
    if (system.hasDatumTransformation()) addTOWGS84(tree, system.toWGS84());
    if (with_geoid_height && system.hasGeoidHeight()) addGeoidHeight(tree, system.geoidHeight());
    return tree;
}

std::string authorityString(const Node& node) {
    const Node& a = node.child("AUTHORITY");
    if (a.size() < 2) return {};
    return a[0].text() + "::" + a[1].text();
}

bool readSpheroid(const Node& node, CoordinateSystem::Ellipsoid& ellipsoid) {
    ellipsoid.authority = authorityString(node);
    ellipsoid.row = -1;
    if (!ellipsoid.authority.empty() && ellipsoid.fromCode(epsgCode(ellipsoid.authority)))
        return true;
    if (!hasChildren(node, 3)) return false;
    ellipsoid.name = node[0].text();
    ellipsoid.semi_major_axis = node[1].toDouble();
    ellipsoid.inverse_flattening = node[2].toDouble();
    ellipsoid.identify();
    return true;
}

bool readPrimeMeridian1(const Node& node, CoordinateSystem::PrimeMeridian& prime_meridian) {
    prime_meridian.authority = authorityString(node);
    prime_meridian.row = -1;
    if (!prime_meridian.authority.empty() &&
        prime_meridian.fromCode(epsgCode(prime_meridian.authority)))
        return true;
    if (!hasChildren(node, 2)) return false;
    prime_meridian.name = node[0].text();
    prime_meridian.longitude = node[1].toDouble();
    prime_meridian.identify();
    return true;
}

bool readUnit1(const Node& node, CoordinateSystem::Unit& unit) {
    unit.authority = authorityString(node);
    unit.row = -1;
    if (!unit.authority.empty() && unit.fromCode(epsgCode(unit.authority))) return true;
    if (!hasChildren(node, 2)) return false;
    unit.name = node[0].text();
    unit.factor = node[1].toDouble();
    unit.identify();
    return true;
}

bool readDatum1(const Node& node, CoordinateSystem::Datum& datum) {
    const std::string& k = node.keyword();
    const int kind = k == "DATUM" ? 1 : k == "VERT_DATUM" ? 2 : k == "LOCAL_DATUM" ? 3 : 0;
    if (kind == 0) return false;
    datum.kind = kind;
    datum.authority = authorityString(node);
    datum.row = -1;
    if (!datum.authority.empty() && datum.fromCode(epsgCode(datum.authority))) return true;
    if (!hasChildren(node, 1)) return false;
    datum.name = node[0].text();
    if (kind == 1) {
        const Node& spheroid = node.child("SPHEROID");
        if (spheroid.size() == 0 && !node.hasChild("SPHEROID")) return false;
        if (!readSpheroid(spheroid, datum.ellipsoid)) return false;
    }
    datum.identify();
    return true;
}

namespace {

bool readProjected(const Node& node, CoordinateSystem::CRS& crs) {
    crs.kind = 3;
    if (!node.hasChild("GEOGCS") || !node.hasChild("PROJECTION")) return false;
    CoordinateSystem::CRS base;
    if (!readCRS1(node.child("GEOGCS"), base)) return false;
    crs.setBaseCRS(base);
    if (node.hasChild("UNIT")) {
        if (!readUnit1(node.child("UNIT"), crs.unit)) return false;
    } else {
        crs.unit = unitByCode(9001);
    }
    const Node& projection = node.child("PROJECTION");
    if (projection.size() < 1) return false;
    int method = 0;
    if (projection.hasChild("AUTHORITY")) {
        const Node& a = projection.child("AUTHORITY");
        if (a.size() < 2) return false;
        method = methodIndexByCode(epsgCode(a[0].text() + "::" + a[1].text()));
    }
    if (method == 0) {
        std::string name = projection[0].text();
        if (name == "Lambert_Conformal_Conic") {
            bool second = false;
            for (const Node& c : node.children())
                if (c.keyword() == "PARAMETER" && c.size() >= 2 &&
                    asciiToLower(c[0].text()) == "standard_parallel_2")
                    second = true;
            name = second ? "Lambert_Conformal_Conic_2SP" : "Lambert_Conformal_Conic_1SP";
        }
        if (name == "Double_Stereographic") name = "Oblique_Stereographic";
        for (const ProjectionName& p : kProjectionNames)
            if (name == p.name) method = methodIndexByCode(p.method_code);
        if (method == 0) {
            std::cerr << "Unsupported projection type: " << name << '\n';
            return false;
        }
    }
    crs.projection.method = method;
    double x_scale = 1, y_scale = 1, rotation = 0, auxiliary = 0;
    for (const Node& c : node.children()) {
        if (c.keyword() != "PARAMETER") continue;
        if (c.size() < 2) return false;
        const std::string name = asciiToLower(c[0].text());
        const double value = c[1].toDouble();
        bool known = false;
        for (const ParameterName& p : kReadParameterNames)
            if (name == p.name) {
                crs.projection.parameter(p.slot_code) = value;
                known = true;
            }
        if (known) continue;
        if (name == "auxiliary_sphere_type") {
            auxiliary = value;
        } else if (name == "x_scale") {
            x_scale = value;
        } else if (name == "y_scale") {
            y_scale = value;
        } else if (name == "xy_plane_rotation") {
            rotation = value;
        } else {
            std::cerr << "Unsupported projection parameter: " << name << '\n';
            return false;
        }
    }
    if (auxiliary != 0) {
        std::cerr << "Non zero auxiliary sphere type not supported\n";
        return false;
    }
    if (x_scale == 1 && y_scale == 1 && rotation == 0) return true;
    if (x_scale == -1 && y_scale == 1 && rotation == 90 &&
        methodCodeByIndex(crs.projection.method) == 9819) {
        crs.projection.method = methodIndexByCode(1041);
        return true;
    }
    std::cerr << "Unsupported x_scale, y_scale or xy_plane_rotation value for selected "
                 "projection\n";
    return false;
}

bool readFitted(const Node& node, CoordinateSystem::CRS& crs) {
    if (node.size() < 3) return false;
    crs.kind = 6;
    const Node& mt = node[1];
    if (mt.keyword() != "PARAM_MT" || mt.size() < 1 || mt[0].text() != "Affine") return false;
    matrix3x3<double> m;
    m.identity();
    const char* names[6] = {"elt_0_0", "elt_0_1", "elt_0_2", "elt_1_0", "elt_1_1", "elt_1_2"};
    for (std::size_t i = 1; i < mt.size(); ++i) {
        const Node& p = mt[i];
        if (p.keyword() != "PARAMETER" || p.size() != 2) return false;
        const std::string name = p[0].text();
        for (int e = 0; e < 6; ++e)
            if (name == names[e]) m.m[e] = p[1].toDouble();
    }
    crs.projection.method = 1;
    matrix3x3<double> inv;
    m.inverse(inv);
    for (int i = 0; i < 6; ++i) crs.projection.parameter(kAffineCodes[i]) = inv.m[i];
    CoordinateSystem::CRS base;
    if (!readCRS1(node[2], base)) return false;
    crs.unit = base.unit;
    crs.setBaseCRS(base);
    return true;
}

}  // namespace

bool readCRS1(const Node& node, CoordinateSystem::CRS& crs) {
    const std::string authority = authorityString(node);
    if (!authority.empty() && crs.fromCode(epsgCode(authority))) return true;
    if (node.size() == 0) return false;
    crs.name = node[0].text();
    crs.authority = authority;
    crs.row = -1;
    const std::string& k = node.keyword();
    if (k == "COMPD_CS") {
        crs.kind = 5;
        const Node* horizontal = node.hasChild("PROJCS")   ? &node.child("PROJCS")
                                 : node.hasChild("GEOGCS") ? &node.child("GEOGCS")
                                                           : nullptr;
        if (!horizontal || !node.hasChild("VERT_CS")) return false;
        CoordinateSystem::CRS h, v;
        if (!readCRS1(*horizontal, h) || !readCRS1(node.child("VERT_CS"), v)) return false;
        crs.setHorizontalCRS(h);
        crs.setVerticalCRS(v);
    } else if (k == "FITTED_CS") {
        if (!readFitted(node, crs)) return false;
    } else if (k == "PROJCS") {
        if (!readProjected(node, crs)) return false;
    } else if (k == "GEOGCS" || k == "GEOCCS" || k == "LOCAL_CS" || k == "VERT_CS") {
        if (k == "GEOGCS" || k == "GEOCCS") {
            crs.kind = k == "GEOGCS" ? 1 : 2;
            if (!node.hasChild("DATUM") || !readDatum1(node.child("DATUM"), crs.datum))
                return false;
            if (node.hasChild("PRIMEM")) {
                if (!readPrimeMeridian1(node.child("PRIMEM"), crs.datum.prime_meridian))
                    return false;
            } else {
                crs.datum.prime_meridian.fromCode(8901);
            }
        } else {
            crs.kind = k == "LOCAL_CS" ? 6 : 4;
            const char* datum_keyword = k == "LOCAL_CS" ? "LOCAL_DATUM" : "VERT_DATUM";
            if (!node.hasChild(datum_keyword) || !readDatum1(node.child(datum_keyword), crs.datum))
                return false;
        }
        if (node.hasChild("UNIT")) {
            if (!readUnit1(node.child("UNIT"), crs.unit)) return false;
        } else {
            crs.unit = unitByCode(k == "GEOGCS" ? 9102 : 9001);
        }
    } else {
        return false;
    }
    crs.identify();
    return true;
}

bool readTOWGS84(const Node& root, CoordinateSystem::ToWGS84& record) {
    const Node* node = &root;
    for (;;) {
        const std::string& k = node->keyword();
        if (k == "COMPD_CS") {
            if (node->size() < 2) return false;
            node = &(*node)[1];
        } else if (k == "PROJCS") {
            node = &node->child("GEOGCS");
        } else if (k == "GEOGCS" || k == "GEOCCS") {
            node = &node->child("DATUM");
        } else if (k == "DATUM") {
            if (!node->hasChild("TOWGS84")) return false;
            const Node& t = node->child("TOWGS84");
            double v[7] = {0, 0, 0, 0, 0, 0, 0};
            for (std::size_t i = 0; i < t.size() && i < 7; ++i) v[i] = t[i].toDouble();
            record.dx = v[0];
            record.dy = v[1];
            record.dz = v[2];
            record.rx = v[3];
            record.ry = v[4];
            record.rz = v[5];
            record.ds = v[6];
            return true;
        } else {
            return false;
        }
    }
}

bool readGeoidHeight(const Node& root, double& height) {
    const Node* node = &root;
    for (;;) {
        const std::string& k = node->keyword();
        if (k == "COMPD_CS") {
            if (node->size() < 3) return false;
            node = &(*node)[2];
        } else if (k == "VERT_CS") {
            node = &node->child("VERT_DATUM");
        } else if (k == "VERT_DATUM") {
            const Node& h = node->child("HEIGHT");
            if (h.size() < 1) return false;
            height = h[0].toDouble();
            return true;
        } else {
            return false;
        }
    }
}

bool readCoordinateSystem1(const Node& root, CoordinateSystem& system) {
    CoordinateSystem::CRS crs;
    if (!readCRS1(root, crs)) return false;
    CoordinateSystem result(crs);
    CoordinateSystem::ToWGS84 shift;
    if (readTOWGS84(root, shift)) result.setToWGS84(shift);
    double height = 0;
    if (readGeoidHeight(root, height)) result.setGeoidHeight(height);
    system = result;
    return true;
}

}  // namespace WKT
}  // namespace quarvel
