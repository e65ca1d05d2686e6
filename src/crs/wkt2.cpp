#include "crs/wkt2.h"

#include "core/file_utils.h"
#include "crs/epsg_catalogue.h"

#include <cctype>
#include <iostream>

namespace quarvel {
namespace WKT {

namespace {

const char* const kUnitKeywords[] = {"UNIT", "LENGTHUNIT", "ANGLEUNIT", "SCALEUNIT", "TIMEUNIT"};

const char* crsKeyword(int kind) {
    switch (kind) {
        case 1:
        case 2:
            return "GEODCRS";
        case 3:
            return "PROJCRS";
        case 4:
            return "VERTCRS";
        case 5:
            return "COMPOUNDCRS";
        case 6:
            return "ENGCRS";
        default:
            return "";
    }
}

bool allDigits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

Node buildId(const std::string& authority) {
    Node node("ID", false);
    const std::size_t pos = authority.find("::");
    const std::string name = pos == std::string::npos ? authority : authority.substr(0, pos);
    const std::string code = pos == std::string::npos ? std::string() : authority.substr(pos + 2);
    node.addText(name, true);
    node.addText(code, !(allDigits(code) && code[0] != '0'));
    return node;
}

Node buildIdCode(const std::string& authority_name, int code) {
    Node node("ID", false);
    node.addText(authority_name, true);
    node.addInteger(code);
    return node;
}

Node buildCS(const std::string& type, int dimension) {
    Node node("CS", false);
    node.addText(type, false);
    node.addInteger(dimension);
    return node;
}

namespace {

// Axes are not part of the records; they are written because readers of the standard refuse a
// CS node without them. They describe the order in which this system keeps its coordinates:
// longitude before latitude, easting before northing.
void addAxes(Node& node, const std::string& type, int dimension) {
    const auto axis = [&node](const char* name, const char* direction) {
        Node a("AXIS", false);
        a.addText(name, true);
        a.addText(direction, false);
        node.addChild(a);
    };
    if (type == "ellipsoidal") {
        axis("longitude (Lon)", "east");
        axis("latitude (Lat)", "north");
    } else if (type == "vertical") {
        axis("gravity-related height (H)", "up");
    } else if (dimension == 3) {
        axis("(X)", "geocentricX");
        axis("(Y)", "geocentricY");
        axis("(Z)", "geocentricZ");
    } else {
        axis("easting (E)", "east");
        axis("northing (N)", "north");
    }
}

void addCS(Node& node, const std::string& type, int dimension) {
    node.addChild(buildCS(type, dimension));
    addAxes(node, type, dimension);
}

}  // namespace

Node buildEllipsoid(const CoordinateSystem::Ellipsoid& e) {
    Node node("ELLIPSOID", false);
    node.addText(e.name, true);
    node.addReal(e.semi_major_axis);
    node.addReal(e.inverse_flattening);
    if (!e.authority.empty()) node.addChild(buildId(e.authority));
    return node;
}

Node buildPrimeMeridian2(const CoordinateSystem::PrimeMeridian& pm) {
    Node node("PRIMEM", false);
    node.addText(pm.name, true);
    node.addReal(pm.longitude);
    if (!pm.authority.empty()) node.addChild(buildId(pm.authority));
    return node;
}

Node buildUnit2(const CoordinateSystem::Unit& unit) {
    Node node(unit.kind >= 0 && unit.kind <= 4 ? kUnitKeywords[unit.kind] : "", false);
    node.addText(unit.name, true);
    node.addReal(unit.factor);
    if (!unit.authority.empty()) node.addChild(buildId(unit.authority));
    return node;
}

Node buildDatum2(const CoordinateSystem::Datum& datum) {
    const char* keyword = datum.kind == 1   ? "DATUM"
                          : datum.kind == 2 ? "VDATUM"
                          : datum.kind == 3 ? "EDATUM"
                                            : "";
    Node node(keyword, false);
    node.addText(datum.name, true);
    if (datum.kind == 1) node.addChild(buildEllipsoid(datum.ellipsoid));
    if (!datum.authority.empty()) node.addChild(buildId(datum.authority));
    return node;
}

Node buildMethod(int method_code) {
    Node node("METHOD", false);
    const std::string name = methodName(method_code);
    if (!name.empty()) node.addText(name, true);
    if (method_code != 0) node.addChild(buildId(epsgAuthority(method_code)));
    return node;
}

Node buildConversion(const CoordinateSystem::Projection& projection) {
    Node node("CONVERSION", false);
    node.addText(projection.name, true);
    const int code = methodCodeByIndex(projection.method);
    node.addChild(buildMethod(code));
    for (int parameter : methodParameterCodes(code)) {
        Node p("PARAMETER", false);
        p.addText(quarvel::parameterName(parameter), true);
        p.addReal(projection.parameterValue(parameter));
        p.addChild(buildIdCode("EPSG", parameter));
        node.addChild(p);
    }
    if (!projection.authority.empty()) node.addChild(buildId(projection.authority));
    return node;
}

Node buildCRS2(const CoordinateSystem::CRS& crs) {
    Node node(crsKeyword(crs.kind), false);
    node.addText(crs.name, true);
    if (crs.kind == 5) {
        node.addChild(buildCRS2(crs.horizontalCRS()));
        node.addChild(buildCRS2(crs.verticalCRS()));
    } else if (crs.kind == 3 || crs.projection.isValid()) {
        Node base = buildCRS2(crs.baseCRS());
        base.setText("BASE" + base.text(), false);
        node.addChild(base);
        Node conversion = buildConversion(crs.projection);
        if (crs.kind != 3) conversion.setText("DERIVING" + conversion.text(), false);
        node.addChild(conversion);
        addCS(node, "cartesian", 2);
        node.addChild(buildUnit2(crs.unit));
    } else {
        node.addChild(buildDatum2(crs.datum));
        if (crs.datum.kind == 1) node.addChild(buildPrimeMeridian2(crs.datum.prime_meridian));
        if (crs.datum.kind == 2)
            addCS(node, "vertical", 1);
        else if (crs.datum.kind == 3)
            addCS(node, "cartesian", 2);
        else if (crs.datum.kind == 1 && crs.kind == 1)
            addCS(node, "ellipsoidal", 2);
        else if (crs.datum.kind == 1 && crs.kind == 2)
            addCS(node, "cartesian", 3);
        node.addChild(buildUnit2(crs.unit));
    }
    if (!crs.authority.empty()) node.addChild(buildId(crs.authority));
    return node;
}

Node buildCoordinateSystem2(const CoordinateSystem& system) {
    return buildCRS2(system.crs());
}

std::string idString(const Node& node) {
    const Node& id = node.child("ID");
    if (id.size() < 2) return {};
    return id[0].text() + "::" + id[1].text();
}

bool readUnit2(const Node& node, CoordinateSystem::Unit& unit) {
    int kind = -1;
    for (int k = 0; k < 5; ++k)
        if (node.keyword() == kUnitKeywords[k]) kind = k;
    if (kind < 0) return false;
    unit.kind = kind;
    unit.authority = idString(node);
    unit.row = -1;
    if (!unit.authority.empty() && unit.fromCode(epsgCode(unit.authority))) return true;
    if (node.size() < 2) return false;
    unit.name = node[0].text();
    unit.factor = node[1].toDouble();
    unit.identify();
    return true;
}

bool readCRSUnit2(const Node& node, CoordinateSystem::Unit& unit) {
    for (const char* keyword : {"LENGTHUNIT", "ANGLEUNIT", "SCALEUNIT", "TIMEUNIT", "UNIT"})
        if (node.hasChild(keyword)) return readUnit2(node.child(keyword), unit);
    return false;
}

bool readEllipsoid(const Node& node, CoordinateSystem::Ellipsoid& e) {
    e.authority = idString(node);
    e.row = -1;
    if (!e.authority.empty() && e.fromCode(epsgCode(e.authority))) return true;
    if (node.size() < 3) return false;
    e.name = node[0].text();
    e.semi_major_axis = node[1].toDouble();
    e.inverse_flattening = node[2].toDouble();
    e.identify();
    return true;
}

bool readPrimeMeridian2(const Node& node, CoordinateSystem::PrimeMeridian& pm) {
    pm.authority = idString(node);
    pm.row = -1;
    if (!pm.authority.empty() && pm.fromCode(epsgCode(pm.authority))) return true;
    if (node.size() < 2) return false;
    pm.name = node[0].text();
    pm.longitude = node[1].toDouble();
    pm.identify();
    return true;
}

bool readDatum2(const Node& node, CoordinateSystem::Datum& datum) {
    const std::string& k = node.keyword();
    const int kind = k == "DATUM" ? 1 : k == "VDATUM" ? 2 : k == "EDATUM" ? 3 : 0;
    if (kind == 0) return false;
    datum.kind = kind;
    datum.authority = idString(node);
    datum.row = -1;
    if (!datum.authority.empty() && datum.fromCode(epsgCode(datum.authority))) return true;
    if (node.size() < 1) return false;
    datum.name = node[0].text();
    if (kind == 1 && !readEllipsoid(node.child("ELLIPSOID"), datum.ellipsoid)) return false;
    datum.identify();
    return true;
}

bool readConversion(const Node& node, CoordinateSystem::Projection& projection) {
    const std::string& k = node.keyword();
    if ((k != "CONVERSION" && k != "DERIVINGCONVERSION") || node.size() == 0) return false;
    projection.name = node[0].text();
    const Node& method = node.child("METHOD");
    if (method.size() == 0) return false;
    int index = 0;
    if (method.hasChild("ID")) index = methodIndexByCode(epsgCode(idString(method)));
    if (index == 0) {
        const int code = methodCodeByName(method[0].text());
        if (code == 0) {
            std::cerr << "Unsupported conversion method: " << method[0].text() << '\n';
            return false;
        }
        index = methodIndexByCode(code);
        if (index == 0) {
            std::cerr << "Unsupported conversion method: " << method[0].text() << '\n';
            return false;
        }
    }
    projection.method = index;
    for (const Node& p : node.children()) {
        if (p.keyword() != "PARAMETER") continue;
        if (p.size() < 2) return false;
        int code = epsgCode(idString(p));
        if (code == 0) code = parameterCodeByName(p[0].text());
        if (code == 0) {
            std::cerr << "Unsupported conversion parameter: " << p[0].text() << '\n';
            return false;
        }
        projection.parameter(code) = p[1].toDouble();
    }
    return true;
}

bool readCRS2(const Node& node, CoordinateSystem::CRS& crs) {
    const std::string authority = idString(node);
    if (!authority.empty() && crs.fromCode(epsgCode(authority))) return true;
    if (node.size() == 0) return false;
    crs.name = node[0].text();
    crs.row = -1;
    crs.authority = authority;
    const std::string& k = node.keyword();
    if (k == "COMPOUNDCRS") {
        const Node* horizontal = node.hasChild("PROJCRS")   ? &node.child("PROJCRS")
                                 : node.hasChild("GEODCRS") ? &node.child("GEODCRS")
                                                            : nullptr;
        if (!horizontal || !node.hasChild("VERTCRS")) return false;
        CoordinateSystem::CRS h, v;
        if (!readCRS2(*horizontal, h) || !readCRS2(node.child("VERTCRS"), v)) return false;
        crs.kind = 5;
        crs.setHorizontalCRS(h);
        crs.setVerticalCRS(v);
        crs.identify();
        return true;
    }
    crs.kind = 0;
    if (k == "PROJCRS" || k == "BASEPROJCRS") crs.kind = 3;
    if (k == "ENGCRS" || k == "BASEENGCRS") crs.kind = 6;
    if (node.size() >= 3 && node[1].keyword().compare(0, 4, "BASE") == 0) {
        CoordinateSystem::CRS base;
        if (!readCRS2(node[1], base) || !readConversion(node[2], crs.projection)) return false;
        if (!readCRSUnit2(node, crs.unit)) crs.unit = unitByCode(9001);
        crs.setBaseCRS(base);
        crs.identify();
        return true;
    }
    const std::string cs_type =
        node.child("CS").size() > 0 ? asciiToLower(node.child("CS")[0].text()) : std::string();
    if (k == "GEODCRS" || k == "BASEGEODCRS") {
        if (!node.hasChild("DATUM") || !readDatum2(node.child("DATUM"), crs.datum)) return false;
        if (node.hasChild("PRIMEM")) {
            if (!readPrimeMeridian2(node.child("PRIMEM"), crs.datum.prime_meridian)) return false;
        } else {
            crs.datum.prime_meridian.fromCode(8901);
        }
        // A geodetic system is geographic unless its axes are Cartesian; the text gives no kind
        // of its own.
        crs.kind = cs_type == "cartesian" ? 2 : 1;
    } else if (k == "VERTCRS") {
        if (!node.hasChild("VDATUM") || !readDatum2(node.child("VDATUM"), crs.datum)) return false;
        crs.kind = 4;
    } else if (k == "ENGCRS") {
        if (!node.hasChild("EDATUM") || !readDatum2(node.child("EDATUM"), crs.datum)) return false;
    } else {
        return false;
    }
    if (!readCRSUnit2(node, crs.unit)) {
        if (!node.hasChild("CS") || cs_type == "ellipsoidal")
            crs.unit = unitByCode(9102);
        else if (cs_type == "cartesian" || cs_type == "vertical")
            crs.unit = unitByCode(9001);
    }
    crs.identify();
    return true;
}

bool readCoordinateSystem2(const Node& root, CoordinateSystem& system) {
    CoordinateSystem::CRS crs;
    if (!readCRS2(root, crs)) return false;
    system = CoordinateSystem(crs);
    return true;
}

}  // namespace WKT
}  // namespace quarvel
