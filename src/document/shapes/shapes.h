#pragma once

#include "core/bbox.h"
#include "crs/ortho_projection.h"
#include "document/asset.h"
#include "document/element_list.h"
#include "document/shapes/shape.h"
#include "document/sigslot.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quarvel {

class ChunkObject;
class Frame;
class ProgressCallback;

namespace XML {
class Node;
}

// Per-layer counts of shapes by kind.
struct ShapeGroupInfo {
    size_t points = 0;
    size_t polylines = 0;
    size_t polygons = 0;
};

// The frame asset holding every vector shape of one frame: a keyed list of shapes, a keyed list
// of layers, the projection in which all vertices are given, the layer that new shapes join and
// the "No Layer" layer (key 0) that takes the shapes of removed layers. It is the only factory of
// shapes and layers and the only place where their keys are assigned. It is stored as one archive
// in its frame's folder, read on first use.
//
// Locking: one lock, the type lock of all shapes assets, guards the lists and the layer links;
// queries copy under it. It is not re-entrant, so composite operations (adding a shape, removing
// layers) call the simpler ones with the lock released and are not atomic as a whole. The asset
// lock may be held while a layer or a shape lock is taken, never the reverse. Notifications are
// sent after the lock is released, on the calling thread. The projection setters and the merge,
// reprojection and copy operations expect no concurrent change of the asset.
class Shapes : public Asset {
public:
    static constexpr int kType = AssetType::Shapes;

    // A new asset in memory: loaded and modified, written at the next save.
    Shapes();
    // An asset stored at path (and legacy contour lines at contours_path), read on first load().
    Shapes(const std::string& path, const std::string& contours_path);
    ~Shapes() override;

    OrthoProjection projection() const;
    // No vertex moves; no notification.
    void setProjection(const OrthoProjection& projection);
    // Replaces the coordinate system only; matrix, surface type and radius stay.
    void setCrs(const CoordinateSystem& crs);
    std::string contoursPath() const;

    // Keys the next addShape/addGroup hand out.
    uint32_t nextShapeKey() const;
    uint32_t nextGroupKey() const;
    // Taken as they are (a document may give counters below its keys); later adds can then
    // collide and fail with "Duplicate element keys not allowed".
    void setNextShapeKey(uint32_t key);
    void setNextGroupKey(uint32_t key);

    // Queries: copies taken under the lock.
    size_t shapeCount() const;
    size_t groupCount() const;
    std::vector<std::shared_ptr<Shape>> shapes() const;
    std::vector<std::shared_ptr<ShapeGroup>> groups() const;
    std::shared_ptr<Shape> shapeAt(size_t position) const;
    std::shared_ptr<ShapeGroup> groupAt(size_t position) const;
    std::shared_ptr<Shape> shapeByKey(uint32_t key) const;
    std::shared_ptr<ShapeGroup> groupByKey(uint32_t key) const;
    // In ascending key order; absent keys are skipped.
    std::vector<std::shared_ptr<Shape>> findShapes(const std::set<uint32_t>& keys) const;
    std::vector<std::shared_ptr<ShapeGroup>> findGroups(const std::set<uint32_t>& keys) const;
    // The first layer in list order with exactly this label.
    std::shared_ptr<ShapeGroup> findGroupByLabel(const std::string& label) const;
    std::set<uint32_t> shapeKeys() const;
    std::set<uint32_t> groupKeys() const;
    std::set<uint32_t> selectedKeys() const;
    std::set<uint32_t> selectedGroupKeys() const;
    // Shapes whose live layer has a key in the set.
    std::set<uint32_t> shapeKeysInGroups(const std::set<uint32_t>& group_keys) const;
    std::set<uint32_t> attachedShapeKeys() const;
    // Extent of the stored vertices of every shape; min above max without vertices.
    bbox2<double> bounds2D() const;
    // Counts by live layer key; layers without counted shapes have no entry.
    std::map<uint32_t, ShapeGroupInfo> groupInfos() const;
    ShapeGroupInfo totalInfo() const;

    // Layers. The asset must be owned by a std::shared_ptr to create one (std::bad_weak_ptr).
    // "No Layer", created (key 0, moved to the front) when missing; no notification.
    std::shared_ptr<ShapeGroup> noLayerGroup();
    // The layer new shapes join; "No Layer" when none is set or it is gone.
    std::shared_ptr<ShapeGroup> defaultGroup();
    // An empty pointer makes "No Layer" the default.
    void setDefaultGroup(const std::shared_ptr<ShapeGroup>& group);
    // The layer with this key, created when absent; no notification.
    std::shared_ptr<ShapeGroup> addGroupWithKey(uint32_t key);
    std::shared_ptr<ShapeGroup> addGroup();
    // Their shapes move to "No Layer", or are removed with remove_shapes; "No Layer" stays.
    void removeGroups(const std::set<uint32_t>& keys, bool remove_shapes);
    void removeGroup(uint32_t key);

    // Shapes. A new shape joins the default layer. A key in use raises std::runtime_error
    // "Duplicate element keys not allowed" (the next key has been raised by then).
    std::shared_ptr<Shape> addShapeWithKey(uint32_t key);
    std::shared_ptr<Shape> addShape();
    // Absent keys are ignored; always marks and notifies.
    void removeShapes(const std::set<uint32_t>& keys);
    void removeShape(uint32_t key);

    // Document elements (a "group" or "shape" element of the shapes document); std::runtime_error
    // with the document's messages.
    void readGroup(const XML::Node& node);
    void readShape(const XML::Node& node);
    // Empties both lists and forgets the default and "No Layer" layers; counters stay. No mark,
    // no notification: a document is about to refill the asset.
    void clearLists();

    // Announces the asset on selectedSignal unless its signals are blocked.
    void notifySelected();
    // Marks the asset modified when a layer of its own (matched by key) changed.
    void onChunkObjectModified(ChunkObject* object, int flags);
    static sigslot::signal_list1<Shapes*>& selectedSignal();

    // Storage. save() writes the document into the archive at path unless path is the stored
    // one and nothing changed; the archive appears only when complete.
    void save(const std::string& path, const ProgressCallback& progress);
    void load() override;
    void store() override;
    std::shared_ptr<Asset> clone(const std::shared_ptr<Frame>& target,
                                 int key,
                                 const ProgressCallback& progress) override;
    // An in-memory copy with the same keys.
    std::shared_ptr<Shapes> duplicate(const ProgressCallback& progress) const;
    // duplicate() saved at path; the save's errors pass on (the copy is never half-written).
    std::shared_ptr<Shapes> duplicateTo(const std::string& path,
                                        const ProgressCallback& progress) const;
    uint64_t dataSize() const override { return 1; }
    uint64_t unsavedDataSize() const override { return isModified() ? dataSize() : 0; }

    // Appends copies of the source's shapes under new keys, vertices converted into this asset's
    // projection (an empty asset takes the source's), each source layer holding shapes recreated
    // once as a new layer.
    void merge(const std::shared_ptr<Shapes>& source);
    // Converts every vertex not tied to markers into target, which becomes the projection.
    void reproject(const OrthoProjection& target);

    // Older projects kept contour lines beside the shapes; the raster layer installs the reader
    // that turns such an archive into shapes. The loader returns an empty function when the
    // archive is no contours document (archive errors raise), otherwise the conversion, whose
    // failures only discard the contour lines.
    using ContoursConversion = std::function<std::shared_ptr<Shapes>()>;
    using ContoursLoader = std::function<ContoursConversion(const std::string& path)>;
    static void setContoursLoader(ContoursLoader loader);

private:
    std::shared_ptr<Shapes> self();
    void changed();
    // The path when it lies inside the project's data folder (or the asset is in no project);
    // project_io_error otherwise.
    std::string confinedPath(const std::string& path) const;
    void applyDocument(const std::string& text);

    ElementList<std::shared_ptr<Shape>> shape_list_;
    ElementList<std::shared_ptr<ShapeGroup>> group_list_;
    std::weak_ptr<ShapeGroup> no_layer_;
    std::weak_ptr<ShapeGroup> default_group_;
    uint32_t next_shape_key_ = 0;
    uint32_t next_group_key_ = 1;
    OrthoProjection projection_;
    std::string contours_path_;
};

// The frame's shapes asset, loaded; empty when the frame (or its asset) is missing.
std::shared_ptr<Shapes> frameShapes(const std::shared_ptr<Frame>& frame);
// Installs the maker of empty shapes assets (Asset::make).
void registerShapesMaker();

}  // namespace quarvel
