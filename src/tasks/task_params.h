#pragma once

#include "core/text_format.h"
#include "core/variant.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quarvel {

// A file path held by a task parameter; relative to the parameter base folder when the
// parameters travel to processing nodes.
using FilePath = std::string;

// Task parameters travel as a map from parameter name to value. A parameter class's serialize
// visits its parameters once per call, steered by four flag bytes:
//   flags[0] store into the map (else load from it),
//   flags[1] with store: write each parameter's docstring in place of its value,
//   flags[2] with store: write values equal to their defaults and empty docstrings too,
//   flags[3] path parameters relative to the base folder when stored, absolute when loaded.
// Loading takes an entry only when its type code is the parameter's own (key sets convert), so a
// value of the wrong kind from a batch file or a network message leaves the member unchanged.
// The routines touch only the map and member given; callers do not share them across threads.
using ParamMap = std::map<std::string, Variant>;

// The folder that relative parameter paths refer to; empty unless the caller sets it.
const std::string& paramBaseDirectory();
void setParamBaseDirectory(const std::string& folder);

void serializeParam(ParamMap& map,
                    const std::string& name,
                    bool& value,
                    const bool& default_value,
                    const char flags[4],
                    const char* doc);
void serializeParam(ParamMap& map,
                    const std::string& name,
                    int& value,
                    const int& default_value,
                    const char flags[4],
                    const char* doc);
// NaN never equals the default, so a NaN value is always stored.
void serializeParam(ParamMap& map,
                    const std::string& name,
                    float& value,
                    const float& default_value,
                    const char flags[4],
                    const char* doc);
void serializeParam(ParamMap& map,
                    const std::string& name,
                    double& value,
                    const double& default_value,
                    const char flags[4],
                    const char* doc);
// Unsigned 32-bit values (object keys, -1 for none, stored as 4294967295).
void serializeParam(ParamMap& map,
                    const std::string& name,
                    unsigned int& value,
                    const unsigned int& default_value,
                    const char flags[4],
                    const char* doc);
// Object keys, stored as an ascending array of unsigned 32-bit values; loading converts any entry
// and replaces the set.
void serializeParam(ParamMap& map,
                    const std::string& name,
                    std::set<unsigned int>& value,
                    const std::set<unsigned int>& default_value,
                    const char flags[4],
                    const char* doc);
// Key pairs, stored as first, second, first, second, ...; a trailing odd value is ignored.
void serializeParam(ParamMap& map,
                    const std::string& name,
                    std::set<std::pair<unsigned int, unsigned int>>& value,
                    const std::set<std::pair<unsigned int, unsigned int>>& default_value,
                    const char flags[4],
                    const char* doc);
// Signed 32-bit arrays (type 20); loaded only from that type.
void serializeParam(ParamMap& map,
                    const std::string& name,
                    std::vector<int>& value,
                    const std::vector<int>& default_value,
                    const char flags[4],
                    const char* doc);

// Writes the text unless flags[2] is clear and it equals the default; reads only flags[2].
void storeStringParam(ParamMap& map,
                      const std::string& name,
                      const std::string& value,
                      const std::string& default_value,
                      const char flags[4]);
void setStringParam(ParamMap& map, const std::string& name, const std::string& value);

// One path held as text. Loading keeps the current value when the entry is missing; with
// flags[3] the text is made relative to the base folder when stored and absolute when loaded.
void storeParam(ParamMap& map,
                const std::string& name,
                const std::string& value,
                const std::string& default_value,
                const char flags[4]);
void loadParam(const ParamMap& map,
               const std::string& name,
               std::string& value,
               const char flags[4]);
// A list of paths joined by ";". Loading always clears the list first; an empty piece between
// two separators is an empty path, a trailing separator adds nothing.
void storeParam(ParamMap& map,
                const std::string& name,
                const std::vector<FilePath>& value,
                const std::vector<FilePath>& default_value,
                const char flags[4]);
void loadParam(const ParamMap& map,
               const std::string& name,
               std::vector<FilePath>& value,
               const char flags[4]);

// An enumeration carried as a registered payload. Store builds a payload value, load takes only
// an entry of the payload's code (a missing payload reads as 0). Throws std::runtime_error
// "Variant: incorrectly registered default type" for a code below the custom range.
template <class E>
void serializeEnumParam(ParamMap& map,
                        const std::string& name,
                        E& value,
                        const E& default_value,
                        const char flags[4],
                        const char* doc) {
    if (!flags[0]) {
        auto it = map.find(name);
        if (it == map.end()) return;
        const unsigned code = Variant::customType<E>();
        if (!Variant::isCustomCode(code)) Variant::fromCustom<E>(value);  // throws the message
        if (!it->second.hasType(code)) return;
        value = it->second.customValue<E>();
        return;
    }
    if (flags[1]) {
        if (doc) storeStringParam(map, name, doc, std::string(), flags);
        return;
    }
    if (!flags[2] && value == default_value) return;
    map[name] = Variant::fromCustom<E>(value);
}

// Registers the name table shown for an enumeration payload in the base parameter summary.
void registerSummaryEnum(unsigned code, const EnumName* table);
template <class E>
void registerSummaryEnum(const EnumName* table) {
    registerSummaryEnum(Variant::customType<E>(), table);
}

// Step codes travel by name: names[code] for 1 <= code < count, empty otherwise; and back, 0
// for any text that is not one of names[1..count-1] (case matters).
std::string subtaskNameOf(int32_t code, const char* const* names, int32_t count);
int32_t subtaskCodeOf(const std::string& name, const char* const* names, int32_t count);

// The text a parameter value shows in the base summary; empty leaves the parameter out.
std::string summaryValueText(const Variant& value);

}  // namespace quarvel
