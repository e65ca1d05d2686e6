#pragma once

#include "crs/coordinate_system.h"
#include "crs/wkt_node.h"

#include <string>

namespace quarvel {
namespace WKT {

// The ISO 19162 form (WKT2): read wherever a definition's root keyword is not a WKT1 one, and
// written on request only. Datum shifts are neither read nor written in this form; axes, usages
// and extents are ignored. Readers return false for trees they cannot turn into records. No
// state; safe on any thread for distinct records.

Node buildCoordinateSystem2(const CoordinateSystem& system);
Node buildCRS2(const CoordinateSystem::CRS& crs);
Node buildDatum2(const CoordinateSystem::Datum& datum);
Node buildEllipsoid(const CoordinateSystem::Ellipsoid& ellipsoid);
Node buildPrimeMeridian2(const CoordinateSystem::PrimeMeridian& prime_meridian);
Node buildUnit2(const CoordinateSystem::Unit& unit);
Node buildConversion(const CoordinateSystem::Projection& projection);
Node buildMethod(int method_code);
Node buildCS(const std::string& type, int dimension);
Node buildId(const std::string& authority);
Node buildIdCode(const std::string& authority_name, int code);

bool readCoordinateSystem2(const Node& root, CoordinateSystem& system);
bool readCRS2(const Node& node, CoordinateSystem::CRS& crs);
bool readDatum2(const Node& node, CoordinateSystem::Datum& datum);
bool readEllipsoid(const Node& node, CoordinateSystem::Ellipsoid& ellipsoid);
bool readPrimeMeridian2(const Node& node, CoordinateSystem::PrimeMeridian& prime_meridian);
bool readUnit2(const Node& node, CoordinateSystem::Unit& unit);
bool readCRSUnit2(const Node& node, CoordinateSystem::Unit& unit);
bool readConversion(const Node& node, CoordinateSystem::Projection& projection);
// "<name>::<code>" of the node's ID child; empty without one.
std::string idString(const Node& node);

}  // namespace WKT
}  // namespace quarvel
