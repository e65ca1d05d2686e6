#include "crs/crs_test_tools.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <locale>
#include <sstream>
#include <stdexcept>

namespace quarvel::test {

bool toolAvailable(const std::string& name) {
    const std::string command = "command -v " + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

std::string runTool(const std::string& command, const std::string& input, const std::string& dir) {
    const std::string input_path = dir + "/tool_input.txt";
    {
        std::ofstream out(input_path, std::ios::binary);
        out << input;
    }
    const std::string full = command + " < '" + input_path + "' 2>&1";
    FILE* pipe = popen(full.c_str(), "r");
    if (!pipe) throw std::runtime_error("Cannot run " + command);
    std::string output;
    std::array<char, 4096> buffer;
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        output.append(buffer.data(), n);
    pclose(pipe);
    return output;
}

std::vector<double> numbersIn(const std::string& text) {
    std::vector<double> values;
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    std::string word;
    while (in >> word) {
        char* end = nullptr;
        const double v = std::strtod(word.c_str(), &end);
        if (end && *end == '\0' && end != word.c_str()) values.push_back(v);
    }
    return values;
}

namespace {

template <typename T>
std::vector<uint8_t> bytesOf(const std::vector<T>& values) {
    std::vector<uint8_t> b(values.size() * sizeof(T));
    if (!values.empty()) std::memcpy(b.data(), values.data(), b.size());
    return b;
}

void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void set32(std::vector<uint8_t>& out, std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out[at + static_cast<std::size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

TiffTag tiffShorts(uint16_t tag, const std::vector<uint16_t>& values) {
    return {tag, 3, bytesOf(values), static_cast<uint32_t>(values.size())};
}

TiffTag tiffLongs(uint16_t tag, const std::vector<uint32_t>& values) {
    return {tag, 4, bytesOf(values), static_cast<uint32_t>(values.size())};
}

TiffTag tiffDoubles(uint16_t tag, const std::vector<double>& values) {
    return {tag, 12, bytesOf(values), static_cast<uint32_t>(values.size())};
}

TiffTag tiffAscii(uint16_t tag, const std::string& text) {
    std::vector<uint8_t> b(text.begin(), text.end());
    b.push_back(0);
    return {tag, 2, b, static_cast<uint32_t>(b.size())};
}

void writeTiff(const std::string& path,
               std::vector<TiffTag> tags,
               uint16_t offsets_tag,
               const std::vector<std::vector<uint8_t>>& blocks) {
    std::vector<uint8_t> out = {'I', 'I', 42, 0, 0, 0, 0, 0};
    std::vector<uint32_t> offsets;
    for (const auto& block : blocks) {
        offsets.push_back(static_cast<uint32_t>(out.size()));
        out.insert(out.end(), block.begin(), block.end());
        if (out.size() % 2) out.push_back(0);
    }
    tags.push_back(tiffLongs(offsets_tag, offsets));
    std::sort(
        tags.begin(), tags.end(), [](const TiffTag& a, const TiffTag& b) { return a.tag < b.tag; });
    // Values longer than four bytes go before the directory.
    std::vector<uint32_t> value_offsets(tags.size(), 0);
    for (std::size_t i = 0; i < tags.size(); ++i) {
        if (tags[i].bytes.size() <= 4) continue;
        value_offsets[i] = static_cast<uint32_t>(out.size());
        out.insert(out.end(), tags[i].bytes.begin(), tags[i].bytes.end());
        if (out.size() % 2) out.push_back(0);
    }
    const auto ifd = static_cast<uint32_t>(out.size());
    set32(out, 4, ifd);
    put16(out, static_cast<uint16_t>(tags.size()));
    for (std::size_t i = 0; i < tags.size(); ++i) {
        put16(out, tags[i].tag);
        put16(out, tags[i].type);
        put32(out, tags[i].count);
        if (tags[i].bytes.size() <= 4) {
            std::vector<uint8_t> v = tags[i].bytes;
            v.resize(4, 0);
            out.insert(out.end(), v.begin(), v.end());
        } else {
            put32(out, value_offsets[i]);
        }
    }
    put32(out, 0);
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    if (!file) throw std::runtime_error("Cannot write " + path);
}

}  // namespace quarvel::test
