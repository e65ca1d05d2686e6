#include "document/shapes/shapes.h"

#include "core/mutex.h"
#include "document/chunk_object.h"
#include "document/frame.h"

#include <algorithm>
#include <limits>

namespace quarvel {

namespace {

// The only way to reach the protected constructors: the shape and its count are allocated
// together by make_shared.
struct MakeSharedShape : Shape {
    explicit MakeSharedShape(uint32_t key) : Shape(key) {}
};

struct MakeSharedShapeGroup : ShapeGroup {
    MakeSharedShapeGroup(const std::shared_ptr<Shapes>& shapes, int key)
        : ShapeGroup(shapes, key) {}
};

}  // namespace

Shapes::Shapes() : Asset(kType, -1, nullptr) {
    setLoaded(true);
    setModified(true, 0);
    // Registered for in-memory assets as well, so that layer edits keep the modified flag
    // honest whichever way the asset came into being.
    ChunkObject::modifiedSignal().connect(this, &Shapes::onChunkObjectModified);
}

Shapes::Shapes(const std::string& path, const std::string& contours_path)
    : Asset(kType, -1, nullptr), contours_path_(contours_path) {
    setPath(path);
    setLoaded(false);
    setModified(false, 0);
    ChunkObject::modifiedSignal().connect(this, &Shapes::onChunkObjectModified);
}

Shapes::~Shapes() {
    ChunkObject::modifiedSignal().disconnect(this);
}

std::shared_ptr<Shapes> Shapes::self() {
    return std::static_pointer_cast<Shapes>(shared_from_this());
}

void Shapes::changed() {
    setModified(true, 0);
    notifyModified(0);
}

OrthoProjection Shapes::projection() const {
    MutexLock lock(mutex());
    return projection_;
}

void Shapes::setProjection(const OrthoProjection& projection) {
    MutexLock lock(mutex());
    projection_ = projection;
}

void Shapes::setCrs(const CoordinateSystem& crs) {
    MutexLock lock(mutex());
    projection_.crs = crs;
}

std::string Shapes::contoursPath() const {
    MutexLock lock(mutex());
    return contours_path_;
}

uint32_t Shapes::nextShapeKey() const {
    MutexLock lock(mutex());
    return next_shape_key_;
}

uint32_t Shapes::nextGroupKey() const {
    MutexLock lock(mutex());
    return next_group_key_;
}

void Shapes::setNextShapeKey(uint32_t key) {
    MutexLock lock(mutex());
    next_shape_key_ = key;
}

void Shapes::setNextGroupKey(uint32_t key) {
    MutexLock lock(mutex());
    next_group_key_ = key;
}

size_t Shapes::shapeCount() const {
    MutexLock lock(mutex());
    return shape_list_.size();
}

size_t Shapes::groupCount() const {
    MutexLock lock(mutex());
    return group_list_.size();
}

std::vector<std::shared_ptr<Shape>> Shapes::shapes() const {
    MutexLock lock(mutex());
    return shape_list_.items;
}

std::vector<std::shared_ptr<ShapeGroup>> Shapes::groups() const {
    MutexLock lock(mutex());
    std::vector<std::shared_ptr<ShapeGroup>> out;
    out.reserve(group_list_.size());
    for (const auto& g : group_list_.items)
        if (g) out.push_back(g);
    return out;
}

std::shared_ptr<Shape> Shapes::shapeAt(size_t position) const {
    MutexLock lock(mutex());
    return shape_list_.at(position);
}

std::shared_ptr<ShapeGroup> Shapes::groupAt(size_t position) const {
    MutexLock lock(mutex());
    return group_list_.at(position);
}

std::shared_ptr<Shape> Shapes::shapeByKey(uint32_t key) const {
    MutexLock lock(mutex());
    return shape_list_.find(static_cast<int32_t>(key));
}

std::shared_ptr<ShapeGroup> Shapes::groupByKey(uint32_t key) const {
    MutexLock lock(mutex());
    return group_list_.find(static_cast<int32_t>(key));
}

std::vector<std::shared_ptr<Shape>> Shapes::findShapes(const std::set<uint32_t>& keys) const {
    MutexLock lock(mutex());
    std::vector<std::shared_ptr<Shape>> out;
    for (uint32_t key : keys)
        if (auto s = shape_list_.find(static_cast<int32_t>(key))) out.push_back(s);
    return out;
}

std::vector<std::shared_ptr<ShapeGroup>> Shapes::findGroups(const std::set<uint32_t>& keys) const {
    MutexLock lock(mutex());
    std::vector<std::shared_ptr<ShapeGroup>> out;
    for (uint32_t key : keys)
        if (auto g = group_list_.find(static_cast<int32_t>(key))) out.push_back(g);
    return out;
}

std::shared_ptr<ShapeGroup> Shapes::findGroupByLabel(const std::string& label) const {
    MutexLock lock(mutex());
    for (const auto& g : group_list_.items)
        if (g && g->label() == label) return g;
    return nullptr;
}

std::set<uint32_t> Shapes::shapeKeys() const {
    MutexLock lock(mutex());
    return shape_list_.keys();
}

std::set<uint32_t> Shapes::groupKeys() const {
    MutexLock lock(mutex());
    return group_list_.keys();
}

std::set<uint32_t> Shapes::selectedKeys() const {
    MutexLock lock(mutex());
    std::set<uint32_t> out;
    for (const auto& s : shape_list_.items)
        if (s->selected()) out.insert(s->key());
    return out;
}

std::set<uint32_t> Shapes::selectedGroupKeys() const {
    MutexLock lock(mutex());
    std::set<uint32_t> out;
    for (const auto& g : group_list_.items)
        if (g && g->selected()) out.insert(static_cast<uint32_t>(g->key()));
    return out;
}

std::set<uint32_t> Shapes::shapeKeysInGroups(const std::set<uint32_t>& group_keys) const {
    std::set<uint32_t> out;
    if (group_keys.empty()) return out;
    MutexLock lock(mutex());
    for (const auto& s : shape_list_.items) {
        std::shared_ptr<ShapeGroup> g = s->group();
        if (g && group_keys.count(static_cast<uint32_t>(g->key()))) out.insert(s->key());
    }
    return out;
}

std::set<uint32_t> Shapes::attachedShapeKeys() const {
    MutexLock lock(mutex());
    std::set<uint32_t> out;
    for (const auto& s : shape_list_.items)
        if (s->hasVertexIds()) out.insert(s->key());
    return out;
}

bbox2<double> Shapes::bounds2D() const {
    bbox2<double> box;
    box.min =
        vector2<double>(std::numeric_limits<double>::max(), std::numeric_limits<double>::max());
    box.max =
        vector2<double>(-std::numeric_limits<double>::max(), -std::numeric_limits<double>::max());
    for (const auto& s : shapes())
        for (const auto& v : s->vertices2D()) box.add(v);
    return box;
}

std::map<uint32_t, ShapeGroupInfo> Shapes::groupInfos() const {
    std::map<uint32_t, ShapeGroupInfo> out;
    MutexLock lock(mutex());
    for (const auto& s : shape_list_.items) {
        std::shared_ptr<ShapeGroup> g = s->group();
        if (!g) continue;
        ShapeGroupInfo& info = out[static_cast<uint32_t>(g->key())];
        switch (s->type()) {
            case Shape::Point:
                ++info.points;
                break;
            case Shape::Polyline:
                ++info.polylines;
                break;
            case Shape::Polygon:
                ++info.polygons;
                break;
        }
    }
    return out;
}

ShapeGroupInfo Shapes::totalInfo() const {
    ShapeGroupInfo total;
    for (const auto& entry : groupInfos()) {
        total.points += entry.second.points;
        total.polylines += entry.second.polylines;
        total.polygons += entry.second.polygons;
    }
    return total;
}

std::shared_ptr<ShapeGroup> Shapes::noLayerGroup() {
    {
        MutexLock lock(mutex());
        if (auto g = no_layer_.lock()) return g;
    }
    std::shared_ptr<ShapeGroup> layer = addGroupWithKey(0);
    if (layer->label().empty()) layer->setLabel("No Layer");
    MutexLock lock(mutex());
    no_layer_ = layer;
    // "No Layer" leads the list; the other layers keep their order.
    std::vector<int32_t> order = group_list_.keyList();
    order.erase(std::remove(order.begin(), order.end(), 0), order.end());
    order.insert(order.begin(), 0);
    group_list_.reorder(order);
    return layer;
}

std::shared_ptr<ShapeGroup> Shapes::defaultGroup() {
    std::shared_ptr<ShapeGroup> no_layer = noLayerGroup();
    MutexLock lock(mutex());
    if (auto g = default_group_.lock()) return g;
    default_group_ = no_layer;
    return no_layer;
}

void Shapes::setDefaultGroup(const std::shared_ptr<ShapeGroup>& group) {
    std::shared_ptr<ShapeGroup> no_layer = noLayerGroup();
    {
        MutexLock lock(mutex());
        // The same object, or both empty: nothing changes.
        if (default_group_.lock() == group) return;
        default_group_ = group ? group : no_layer;
    }
    changed();
}

std::shared_ptr<ShapeGroup> Shapes::addGroupWithKey(uint32_t key) {
    {
        MutexLock lock(mutex());
        if (key + 1u > next_group_key_) next_group_key_ = key + 1u;
        if (auto existing = group_list_.find(static_cast<int32_t>(key))) return existing;
    }
    auto layer = std::make_shared<MakeSharedShapeGroup>(self(), static_cast<int>(key));
    MutexLock lock(mutex());
    group_list_.insert(layer);
    if (key == 0) no_layer_ = layer;
    return layer;
}

std::shared_ptr<ShapeGroup> Shapes::addGroup() {
    uint32_t key;
    {
        MutexLock lock(mutex());
        key = next_group_key_++;
    }
    std::shared_ptr<ShapeGroup> layer = addGroupWithKey(key);
    changed();
    return layer;
}

void Shapes::removeGroups(const std::set<uint32_t>& keys, bool remove_shapes) {
    std::shared_ptr<ShapeGroup> no_layer = noLayerGroup();
    std::shared_ptr<ShapeGroup> current_default = defaultGroup();
    std::set<uint32_t> doomed_shapes;
    {
        MutexLock lock(mutex());
        for (const auto& s : shape_list_.items) {
            std::shared_ptr<ShapeGroup> g = s->group();
            if (!g || !keys.count(static_cast<uint32_t>(g->key()))) continue;
            s->setGroup(no_layer);
            if (remove_shapes) doomed_shapes.insert(s->key());
        }
        if (keys.count(static_cast<uint32_t>(current_default->key()))) default_group_ = no_layer;
        const uint32_t no_layer_key = static_cast<uint32_t>(no_layer->key());
        for (uint32_t key : keys) {
            if (key == no_layer_key) continue;
            group_list_.remove(KeySet{key});
        }
    }
    if (remove_shapes) {
        const bool was_blocked = blockSignals(true);
        try {
            removeShapes(doomed_shapes);
        } catch (...) {
            blockSignals(was_blocked);
            throw;
        }
        blockSignals(was_blocked);
    }
    changed();
}

void Shapes::removeGroup(uint32_t key) {
    removeGroups({key}, false);
}

std::shared_ptr<Shape> Shapes::addShapeWithKey(uint32_t key) {
    {
        MutexLock lock(mutex());
        if (key + 1u > next_shape_key_) next_shape_key_ = key + 1u;
    }
    auto shape = std::make_shared<MakeSharedShape>(key);
    shape->setGroup(defaultGroup());
    {
        MutexLock lock(mutex());
        shape_list_.insert(shape);
    }
    changed();
    return shape;
}

std::shared_ptr<Shape> Shapes::addShape() {
    uint32_t key;
    {
        MutexLock lock(mutex());
        key = next_shape_key_++;
    }
    return addShapeWithKey(key);
}

void Shapes::removeShapes(const std::set<uint32_t>& keys) {
    {
        MutexLock lock(mutex());
        shape_list_.remove(keys);
    }
    changed();
}

void Shapes::clearLists() {
    MutexLock lock(mutex());
    shape_list_ = ElementList<std::shared_ptr<Shape>>();
    group_list_ = ElementList<std::shared_ptr<ShapeGroup>>();
    no_layer_.reset();
    default_group_.reset();
}

void Shapes::removeShape(uint32_t key) {
    removeShapes({key});
}

sigslot::signal_list1<Shapes*>& Shapes::selectedSignal() {
    static sigslot::signal_list1<Shapes*> signal;
    return signal;
}

void Shapes::notifySelected() {
    if (!signalsBlocked()) selectedSignal().emit(this);
}

void Shapes::onChunkObjectModified(ChunkObject* object, int /*flags*/) {
    if (!object || object->type() != ShapeGroup::kType) return;
    // Matched by identity: every shapes asset hears every layer, and another frame's layer with
    // the same key must not make this asset look modified.
    bool ours = false;
    {
        MutexLock lock(mutex());
        ours = group_list_.find(object->key()).get() == object;
    }
    if (ours) setModified(true, 0);
}

std::shared_ptr<Shapes> frameShapes(const std::shared_ptr<Frame>& frame) {
    if (!frame) return nullptr;
    auto shapes = std::dynamic_pointer_cast<Shapes>(frame->activeAsset(AssetType::Shapes));
    if (shapes) shapes->load();
    return shapes;
}

void registerShapesMaker() {
    Asset::registerMaker(AssetType::Shapes, [](const std::shared_ptr<Frame>& frame) {
        auto shapes = std::make_shared<Shapes>();
        shapes->setFrame(frame);
        return std::static_pointer_cast<Asset>(shapes);
    });
}

}  // namespace quarvel
