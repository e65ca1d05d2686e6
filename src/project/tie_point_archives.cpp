#include "project/tie_point_archives.h"

#include "core/exceptions.h"
#include "core/file_utils.h"
#include "document/pointcloud/point_cloud.h"
#include "project/zip/zip_reader.h"

#include <memory>
#include <string>

namespace quarvel {

void installTiePointArchives() {
    PointCloud::setIndexReader(
        [](const std::string& path, std::string& document, KeypointBlock::EntryIndex& index) {
            ZipReader reader;
            reader.open(path, true);
            index.clear();
            for (const std::string& name : reader.fileNames()) {
                uint64_t size = 0;
                uint64_t offset = 0;
                if (reader.fileInfo(name, size, offset)) index[asciiToLower(name)] = {size, offset};
            }
            if (index.count("doc.xml") == 0) throw file_io_error("Can't unpack file: doc.xml");
            reader.extractFile("doc.xml", document);
        });
    PointCloud::setEntryOpener(
        [](const std::string& path, uint64_t position) -> std::unique_ptr<std::istream> {
            // Only the entry's local header is read: the directory of an archive with thousands
            // of entries would cost more than the entry itself.
            auto reader = std::make_unique<ZipReader>();
            reader->open(path, false);
            reader->openFile(position);
            return reader;
        });
}

}  // namespace quarvel
