#pragma once

#include "crs/coordinate_system.h"
#include "crs/wkt_node.h"

#include <string>

namespace quarvel {
namespace WKT {

// The WKT1 form: the system writes every definition this way, with TOWGS84 inside the geodetic
// DATUM and a HEIGHT node carrying a constant geoid height inside VERT_DATUM. The reader also
// takes the variants of ESRI projection files. Readers return false for trees they cannot turn
// into records; the record may then be partly filled and the caller discards it. No state; safe
// on any thread for distinct records.

Node buildCoordinateSystem1(const CoordinateSystem& system, bool with_geoid_height);
Node buildCRS1(const CoordinateSystem::CRS& crs);
Node buildDatum1(const CoordinateSystem::Datum& datum);
Node buildSpheroid(const CoordinateSystem::Ellipsoid& ellipsoid);
Node buildPrimeMeridian1(const CoordinateSystem::PrimeMeridian& prime_meridian);
Node buildUnit1(const CoordinateSystem::Unit& unit);
Node buildProjection(int method_index);
Node buildParameter(const std::string& name, double value);
Node buildAuthority(const std::string& authority);
Node buildAuthorityCode(const std::string& authority_name, int code);
Node buildTOWGS84(const CoordinateSystem::ToWGS84& record);
void addTOWGS84(Node& tree, const CoordinateSystem::ToWGS84& record);
void addGeoidHeight(Node& tree, double height);
// WKT1 projection name of an EPSG method code, or empty.
std::string projectionName(int method_code);
// WKT1 parameter name written for an EPSG parameter code, or empty.
std::string parameterName(int parameter_code);

bool readCoordinateSystem1(const Node& root, CoordinateSystem& system);
bool readCRS1(const Node& node, CoordinateSystem::CRS& crs);
bool readDatum1(const Node& node, CoordinateSystem::Datum& datum);
bool readSpheroid(const Node& node, CoordinateSystem::Ellipsoid& ellipsoid);
bool readPrimeMeridian1(const Node& node, CoordinateSystem::PrimeMeridian& prime_meridian);
bool readUnit1(const Node& node, CoordinateSystem::Unit& unit);
// "<name>::<code>" of the node's AUTHORITY child; empty without one.
std::string authorityString(const Node& node);
bool readTOWGS84(const Node& root, CoordinateSystem::ToWGS84& record);
bool readGeoidHeight(const Node& root, double& height);

}  // namespace WKT
}  // namespace quarvel
