#pragma once

#include "document/band.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quarvel {

namespace XML {
class Document;
}

// The "doc.xml" entry of a point cloud archive: which entries hold the tracks, the points and
// each camera's projections, with their counts, the photos' data type and bands, and the
// keypoint block archives. The archive layer adds the metadata element and checks the version.
struct PointCloudDocument {
    struct Part {
        // The archive entry; an empty path means the part is absent.
        std::string path;
        uint64_t count = 0;
    };
    struct ProjectionPart {
        uint32_t camera = 0;
        std::string path;
        uint64_t count = 0;
        // A rig plane: the projections belong to the camera of this plane of the rig whose key
        // is camera; -1 when camera names the photo itself.
        int plane = -1;
    };

    // "1.4.0" when the chunk holds secondary cameras of a multi-camera rig, else "1.2.0".
    std::string version = "1.2.0";
    bool hasDataType = false;
    int dataType = 2;
    bool hasBands = false;
    std::vector<Band> bands;
    Part tracks;
    Part points;
    std::vector<ProjectionPart> projections;
    // Block archive paths relative to the folder of the point cloud archive, as written.
    std::vector<std::string> blocks;
};

// Replaces the document's tree by the point cloud document, attributes in their fixed order.
void writePointCloudDocument(const PointCloudDocument& content, XML::Document& doc);
// Reads a parsed document: std::runtime_error "Invalid document" for another root. Elements
// with an empty path or without a camera, and points of a group, are left out; unknown
// elements are skipped. Paths are returned as written: block paths must be confined by the
// caller before use.
PointCloudDocument readPointCloudDocument(const XML::Document& doc);

}  // namespace quarvel
