#pragma once

#include "document/chunk_object.h"

namespace quarvel {

// A folder of elements of one kind in the workspace tree; the elements point to their group.
class Group : public ChunkObject {
public:
    Group(int type, int key, const std::shared_ptr<Chunk>& chunk) : ChunkObject(type, key, chunk) {}
};

// A group of cameras: a folder, or a station whose cameras share one centre.
class CameraGroup : public Group {
public:
    static constexpr int kType = 7;
    static constexpr int kFolder = 0;
    static constexpr int kStation = 1;

    CameraGroup(const std::shared_ptr<Chunk>& chunk, int key) : Group(kType, key, chunk) {}

    // kFolder or kStation. (Object::type stays the document type code.)
    int groupType() const;
    // Stores the type and announces 0x100 (the chunk is not marked modified), also for the
    // type the group already has.
    void setType(int type);
    void copyFrom(const CameraGroup& other);

private:
    int group_type_ = kFolder;
};

class MarkerGroup : public Group {
public:
    static constexpr int kType = 10;
    MarkerGroup(const std::shared_ptr<Chunk>& chunk, int key) : Group(kType, key, chunk) {}
};

class ScalebarGroup : public Group {
public:
    static constexpr int kType = 13;
    ScalebarGroup(const std::shared_ptr<Chunk>& chunk, int key) : Group(kType, key, chunk) {}
};

// The chunk-level entry of one product (dense cloud, model, ...): its key names the product in
// every frame.
class AssetBase : public ChunkObject {
public:
    static constexpr int kType = 29;
    AssetBase(const std::shared_ptr<Chunk>& chunk, int key) : ChunkObject(kType, key, chunk) {}
};

}  // namespace quarvel
