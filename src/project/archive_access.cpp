#include "project/archive_access.h"

#include "core/exceptions.h"
#include "document/archive.h"
#include "project/document_forms_install.h"
#include "project/tie_point_archives.h"
#include "project/zip/zip_reader.h"
#include "project/zip/zip_writer.h"

#include <memory>
#include <string>
#include <vector>

namespace quarvel {

namespace {

class ZipArchiveInput : public ArchiveInput {
public:
    explicit ZipArchiveInput(const std::string& path) : path_(path) { reader_.open(path, true); }

    const std::string& path() const override { return path_; }
    std::vector<std::string> entryNames() const override { return reader_.fileNames(); }
    bool hasEntry(const std::string& name) const override {
        uint64_t size = 0;
        uint64_t offset = 0;
        return reader_.fileInfo(name, size, offset);
    }
    uint64_t entrySize(const std::string& name) const override {
        uint64_t size = 0;
        uint64_t offset = 0;
        return reader_.fileInfo(name, size, offset) ? size : 0;
    }
    bool entryLocation(const std::string& name,
                       uint64_t& size,
                       uint64_t& header_offset) const override {
        return reader_.fileInfo(name, size, header_offset);
    }
    std::istream& openEntry(const std::string& name) override {
        if (!hasEntry(name)) throw file_io_error("Can't unpack file: " + name);
        return reader_.openFile(name);
    }
    std::string readEntry(const std::string& name) override {
        // The zip reader reads a missing entry as an empty one; a product asking for an entry
        // by name needs it to exist.
        if (!hasEntry(name)) throw file_io_error("Can't unpack file: " + name);
        std::string bytes;
        reader_.extractFile(name, bytes);
        return bytes;
    }

private:
    std::string path_;
    ZipReader reader_;
};

class ZipArchiveOutput : public ArchiveOutput {
public:
    explicit ZipArchiveOutput(const std::string& path) : path_(path) { writer_.create(path); }
    ~ZipArchiveOutput() override {
        if (!committed_) writer_.abandon();
    }

    const std::string& path() const override { return path_; }
    std::ostream& beginEntry(const std::string& name, bool compress) override {
        return writer_.openFile(name, compress);
    }
    void writeEntry(const std::string& name, const std::string& bytes, bool compress) override {
        std::ostream& out = writer_.openFile(name, compress);
        if (!writeString(out, bytes)) throw file_io_error("Can't write file: " + name);
    }
    void commit() override {
        writer_.close();
        committed_ = true;
    }

private:
    std::string path_;
    ZipWriter writer_;
    bool committed_ = false;
};

}  // namespace

void installArchiveAccess() {
    setArchiveAccess(
        [](const std::string& path) -> std::unique_ptr<ArchiveInput> {
            return std::make_unique<ZipArchiveInput>(path);
        },
        [](const std::string& path) -> std::unique_ptr<ArchiveOutput> {
            return std::make_unique<ZipArchiveOutput>(path);
        });
    // Product documents read and write calibrations, metadata and versions in the project's forms.
    installDocumentForms();
    installTiePointArchives();
}

}  // namespace quarvel
