#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarvel::test {

// Whether an outside program is on the PATH (the PROJ and GDAL command-line tools).
bool toolAvailable(const std::string& name);

// Runs a shell command with the given standard input (written to a file in `dir`) and returns its
// standard output and error. The command text is built by the tests from fixed strings.
std::string runTool(const std::string& command, const std::string& input, const std::string& dir);

// Splits text at white space into numbers; non-numeric words are skipped.
std::vector<double> numbersIn(const std::string& text);

// One tag of a little-endian classic TIFF written by writeTiff.
struct TiffTag {
    uint16_t tag;
    uint16_t type;  // 2 ASCII, 3 SHORT, 4 LONG, 12 DOUBLE
    std::vector<uint8_t> bytes;
    uint32_t count;
};

TiffTag tiffShorts(uint16_t tag, const std::vector<uint16_t>& values);
TiffTag tiffLongs(uint16_t tag, const std::vector<uint32_t>& values);
TiffTag tiffDoubles(uint16_t tag, const std::vector<double>& values);
TiffTag tiffAscii(uint16_t tag, const std::string& text);

// Writes a TIFF whose image data are the given blocks (strips or tiles); the offsets tag (273 or
// 324) is filled in by the writer and must not be passed.
void writeTiff(const std::string& path,
               std::vector<TiffTag> tags,
               uint16_t offsets_tag,
               const std::vector<std::vector<uint8_t>>& blocks);

}  // namespace quarvel::test
