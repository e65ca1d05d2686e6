// Archives written here must open in other zip tools, and theirs here.

#include "project/zip/zip_reader.h"
#include "project/zip/zip_writer.h"
#include "support/temp_dir.h"
#include "zip_test_util.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace quarvel {
namespace {

bool haveTool(const char* tool) {
    return std::system((std::string("command -v ") + tool + " > /dev/null 2>&1").c_str()) == 0;
}

std::string runCapture(const std::string& command, int& status) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        status = -1;
        return output;
    }
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;) output.append(buffer, n);
    status = pclose(pipe);
    return output;
}

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Lists every member of an archive through Python's zipfile as "name<TAB>size<TAB>crc" lines,
// after its own integrity check of every member.
const char* kListScript = R"(
import sys, zipfile, zlib
with zipfile.ZipFile(sys.argv[1]) as z:
    bad = z.testzip()
    if bad is not None:
        print("bad member", bad)
        sys.exit(2)
    for info in z.infolist():
        data = z.read(info)
        print("%s\t%d\t%d" % (info.filename, len(data), zlib.crc32(data)))
)";

// Writes archives of each kind Python can produce, and the expected contents beside them.
const char* kMakeScript = R"(
import io, os, sys, zipfile
out = sys.argv[1]
members = {
    "Doc.xml": "".join("<row i='%d'/>\n" % i for i in range(3000)).encode(),
    "data/bytes.bin": bytes(range(256)) * 300,
    "empty": b"",
}
os.makedirs(os.path.join(out, "content", "data"), exist_ok=True)
for name, data in members.items():
    with open(os.path.join(out, "content", name), "wb") as f:
        f.write(data)

def write(path, method, **kw):
    with zipfile.ZipFile(path, "w", method, **kw) as z:
        z.mkdir("folder") if hasattr(z, "mkdir") else z.writestr("folder/", b"")
        for name, data in members.items():
            z.writestr(name, data)

write(os.path.join(out, "stored.zip"), zipfile.ZIP_STORED)
write(os.path.join(out, "deflated.zip"), zipfile.ZIP_DEFLATED)
write(os.path.join(out, "bzip2.zip"), zipfile.ZIP_BZIP2)
write(os.path.join(out, "lzma.zip"), zipfile.ZIP_LZMA)

with zipfile.ZipFile(os.path.join(out, "comment.zip"), "w", zipfile.ZIP_DEFLATED) as z:
    z.comment = b"c" * 65535
    for name, data in members.items():
        z.writestr(name, data)

# 64-bit sizes in every member and the 64-bit end records, kept small by lowering the limit.
zipfile.ZIP_FILECOUNT_LIMIT = 2
with zipfile.ZipFile(os.path.join(out, "zip64.zip"), "w", zipfile.ZIP_DEFLATED) as z:
    for name, data in members.items():
        with z.open(name, "w", force_zip64=True) as f:
            f.write(data)

# A stream that cannot seek makes zipfile write data descriptors.
class Unseekable(io.RawIOBase):
    def __init__(self, f):
        self.f = f
    def writable(self):
        return True
    def write(self, b):
        return self.f.write(b)
with open(os.path.join(out, "descriptor.zip"), "wb") as raw:
    with zipfile.ZipFile(Unseekable(raw), "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in members.items():
            z.writestr(name, data)
)";

class ZipInterop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveTool("python3")) GTEST_SKIP() << "python3 is not installed";
    }

    // name -> (size, crc) as Python reads the archive; fails the test when Python refuses it.
    std::map<std::string, std::pair<uint64_t, uint32_t>> listWithPython(const std::string& zip) {
        const std::string script = dir_.file("list.py");
        writeText(script, kListScript);
        int status = 0;
        const std::string output = runCapture("python3 " + script + " " + zip + " 2>&1", status);
        EXPECT_EQ(status, 0) << output;
        std::map<std::string, std::pair<uint64_t, uint32_t>> listing;
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            std::string name;
            uint64_t size = 0;
            uint64_t crc = 0;
            std::getline(fields, name, '\t');
            fields >> size >> crc;
            listing[name] = {size, static_cast<uint32_t>(crc)};
        }
        return listing;
    }

    test::TempDir dir_;
};

uint32_t crcOf(const std::string& data) {
    return static_cast<uint32_t>(
        crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
}

TEST_F(ZipInterop, ArchivesWrittenHereOpenInUnzipAndPython) {
    for (int level : {0, 6}) {
        SCOPED_TRACE(level);
        std::map<std::string, std::string> members = {
            {"doc.xml", test::sampleText(3000, 1)},
            {"Chunk 0/Frame.ZIP", test::randomBytes(5000, 2)},
            {"empty", ""}};
        // Past the write buffer, so its header is patched by seeking back.
        if (level == 0) members["big.bin"] = test::randomBytes(11 << 20, 4);
        const std::string path = dir_.file("ours" + std::to_string(level) + ".zip");
        {
            ZipWriter writer;
            writer.setCompressionLevel(level);
            writer.create(path);
            for (const auto& [name, data] : members) {
                writer.openFile(name, name != "Chunk 0/Frame.ZIP");
                writeString(writer, data);
            }
            writer.close();
        }
        if (haveTool("unzip")) {
            int status = 0;
            const std::string output = runCapture("unzip -t " + path + " 2>&1", status);
            EXPECT_EQ(status, 0) << output;
            EXPECT_NE(output.find("No errors detected"), std::string::npos) << output;
        }
        const auto listing = listWithPython(path);
        ASSERT_EQ(listing.size(), members.size());
        for (const auto& [name, data] : members) {
            SCOPED_TRACE(name);
            ASSERT_EQ(listing.count(name), 1u);
            EXPECT_EQ(listing.at(name).first, data.size());
            EXPECT_EQ(listing.at(name).second, crcOf(data));
        }
    }
}

TEST_F(ZipInterop, ManyEntriesWrittenHereOpenInUnzip) {
    // Past 65534 entries the 64-bit end records carry the count. Python takes most of a second
    // to list that many members, so unzip checks this one.
    if (!haveTool("unzip")) GTEST_SKIP() << "unzip is not installed";
    const std::string path = dir_.file("many.zip");
    {
        ZipWriter writer;
        writer.setCompressionLevel(0);
        writer.create(path);
        for (int i = 0; i < 65536; ++i) writer.openFile(std::to_string(i), true) << i;
        writer.close();
    }
    int status = 0;
    const std::string output = runCapture("unzip -t " + path + " 2>&1", status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(output.find("testing: 65535 "), std::string::npos);
    EXPECT_NE(output.find("No errors detected"), std::string::npos);
}

TEST_F(ZipInterop, ArchivesWrittenByPythonOpenHere) {
    const std::string script = dir_.file("make.py");
    writeText(script, kMakeScript);
    int status = 0;
    const std::string output =
        runCapture("python3 " + script + " " + dir_.path() + " 2>&1", status);
    ASSERT_EQ(status, 0) << output;
    const std::map<std::string, std::string> expected = {
        {"doc.xml", fileBytes(dir_.file("content/Doc.xml"))},
        {"data/bytes.bin", fileBytes(dir_.file("content/data/bytes.bin"))},
        {"empty", ""}};
    for (const char* archive : {"stored.zip",
                                "deflated.zip",
                                "bzip2.zip",
                                "comment.zip",
                                "zip64.zip",
                                "descriptor.zip"}) {
        SCOPED_TRACE(archive);
        ZipReader reader;
        reader.open(dir_.file(archive), true);
        std::vector<std::string> names;
        for (const auto& item : expected) names.push_back(item.first);
        EXPECT_EQ(reader.fileNames(), names);
        for (const auto& [name, data] : expected) {
            SCOPED_TRACE(name);
            std::string text = "unset";
            reader.extractFile(name, text);
            EXPECT_TRUE(text == (data.empty() ? "unset" : data));
            // By offset, without the directory: only members whose sizes sit in the header.
            ZipReader lazy;
            lazy.open(dir_.file(archive), false);
            std::istream& in = lazy.openFile(reader.fileOffset(name));
            if (std::string(archive) == "descriptor.zip") {
                EXPECT_TRUE(in.fail());
            } else {
                std::string by_offset;
                EXPECT_TRUE(readString(in, by_offset, data.size()));
                EXPECT_TRUE(by_offset == data);
            }
        }
    }
    ZipReader lzma;
    lzma.open(dir_.file("lzma.zip"), true);
    std::string text;
    EXPECT_FALSE(lzma.readFile("doc.xml", text));
}

}  // namespace
}  // namespace quarvel
