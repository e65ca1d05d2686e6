#include "core/exceptions.h"
#include "core/file_utils.h"
#include "core/mutex.h"
#include "core/progress.h"
#include "core/xml_document.h"
#include "document/archive.h"
#include "document/chunk.h"
#include "document/folder_guard.h"
#include "document/frame.h"
#include "document/raster/raster_paths.h"
#include "document/shapes/shapes.h"
#include "document/shapes/shapes_document.h"
#include "document/workspace.h"

#include <iostream>

namespace quarvel {

namespace {

struct ContoursHook {
    Mutex lock;
    Shapes::ContoursLoader loader;
};

ContoursHook& contoursHook() {
    static ContoursHook hook;
    return hook;
}

// Restores the asset's signal blocking however the load ends.
class SignalBlocker {
public:
    explicit SignalBlocker(Object& object) : object_(object), was_(object.blockSignals(true)) {}
    ~SignalBlocker() { object_.blockSignals(was_); }
    SignalBlocker(const SignalBlocker&) = delete;
    SignalBlocker& operator=(const SignalBlocker&) = delete;

private:
    Object& object_;
    bool was_;
};

}  // namespace

void Shapes::setContoursLoader(ContoursLoader loader) {
    MutexLock lock(contoursHook().lock);
    contoursHook().loader = std::move(loader);
}

std::string Shapes::confinedPath(const std::string& path) const {
    std::shared_ptr<Frame> owner_frame = frame();
    std::shared_ptr<Chunk> owner_chunk = owner_frame ? owner_frame->chunk() : nullptr;
    std::shared_ptr<Workspace> document = owner_chunk ? owner_chunk->workspace() : nullptr;
    const std::string data_path = document ? document->dataPath() : std::string();
    // An asset outside a saved project was given its path by its creator, not by a document.
    if (data_path.empty()) return path;
    const std::string data_folder = canonicalPath(parentPath(data_path));
    bool inside = !path.empty();
    for (const std::string& piece : splitPath(path))
        if (piece == "..") inside = false;
    if (inside) {
        const std::string real = fileExists(path)
                                     ? canonicalPath(path)
                                     : canonicalPath(parentPath(path)) + "/" + fileName(path);
        inside = liesStrictlyInside(real, data_folder);
    }
    if (!inside) {
        throw project_io_error("Can't open archive: " + path +
                               " lies outside the project's data folder");
    }
    return path;
}

void Shapes::save(const std::string& path, const ProgressCallback& /*progress*/) {
    if (path == this->path() && !isModified()) return;
    const std::unique_ptr<XML::Document> document = writeShapesDocument(*this);
    const std::string folder = parentPath(path);
    if (!folder.empty()) createDirectory(folder);
    // The archive is written under a temporary name and moved onto path only when complete, so
    // a failed save leaves the previous archive as it was.
    std::unique_ptr<ArchiveOutput> archive = createArchive(path);
    archive->writeEntry("doc.xml", document->toString(), false);
    archive->commit();
    setPath(path);
    setModified(false, 0);
}

void Shapes::store() {
    std::shared_ptr<Frame> owner = frame();
    if (!owner) throw null_frame();
    const std::string current = path();
    if (!current.empty()) confinedPath(current);
    save(storeTarget(current, *owner, "shapes", "shapes"), ProgressCallback());
}

void Shapes::applyDocument(const std::string& text) {
    XML::Document document;
    document.parse(text);
    readShapesDocument(*this, document);
}

void Shapes::load() {
    if (isLoaded()) return;
    MutexLock lock(MutexPool::instance().mutexFor(this));
    if (isLoaded()) return;
    SignalBlocker blocker(*this);

    const std::string archive_path = path();
    if (!archive_path.empty()) {
        std::unique_ptr<ArchiveInput> archive = openArchive(confinedPath(archive_path));
        const std::string text = archive->readEntry("doc.xml");
        try {
            applyDocument(text);
        } catch (const file_io_error&) {
            throw;
        } catch (const std::runtime_error& e) {
            // The document's own message, with the archive it came from.
            throw std::runtime_error(std::string(e.what()) + " in \"" + archive_path + "\"");
        }
    }

    const std::string contours = contoursPath();
    if (!contours.empty()) {
        confinedPath(contours);
        ContoursLoader loader;
        {
            MutexLock hook_lock(contoursHook().lock);
            loader = contoursHook().loader;
        }
        if (!loader) {
            std::cerr << "Warning: discarded contours, no contours reader installed" << std::endl;
        } else {
            ContoursConversion conversion = loader(contours);
            if (!conversion) throw project_io_error("Can't read project: " + contours);
            try {
                if (std::shared_ptr<Shapes> lines = conversion()) merge(lines);
            } catch (const std::exception& e) {
                std::cerr << "Warning: discarded contours, " << e.what() << std::endl;
            }
        }
    }

    setLoaded(true);
    setModified(false, 0);
}

std::shared_ptr<Shapes> Shapes::duplicate(const ProgressCallback& /*progress*/) const {
    auto copy = std::make_shared<Shapes>();
    copy->copyMeta(*this);
    std::shared_ptr<ShapeGroup> source_default;
    {
        MutexLock lock(mutex());
        source_default = default_group_.lock();
    }
    for (const auto& layer : groups()) {
        std::shared_ptr<ShapeGroup> target =
            copy->addGroupWithKey(static_cast<uint32_t>(layer->key()));
        target->setEnabled(layer->enabled());
        target->setLabel(layer->label());
        target->setLabelsEnabled(layer->labelsEnabled());
        target->setStyle(layer->style());
        if (layer == source_default) copy->setDefaultGroup(target);
    }
    for (const auto& shape : shapes()) {
        std::shared_ptr<Shape> target = copy->addShapeWithKey(shape->key());
        target->setType(shape->type());
        target->setLabel(shape->label());
        target->setVertices(shape->vertices(), shape->hasZ());
        target->setVertexIds(shape->vertexIds());
        target->setBoundary(shape->boundary());
        target->setMeta(shape->meta());
        if (std::shared_ptr<ShapeGroup> layer = shape->group())
            target->setGroup(copy->groupByKey(static_cast<uint32_t>(layer->key())));
    }
    copy->setProjection(projection());
    copy->setModified(true, 0);
    return copy;
}

std::shared_ptr<Shapes> Shapes::duplicateTo(const std::string& path,
                                            const ProgressCallback& progress) const {
    std::shared_ptr<Shapes> copy = duplicate(progress);
    copy->save(path, progress);
    return copy;
}

std::shared_ptr<Asset> Shapes::clone(const std::shared_ptr<Frame>& target,
                                     int /*key*/,
                                     const ProgressCallback& progress) {
    if (!target) throw null_frame();
    // The copy is made from memory; an asset not read yet would otherwise copy as empty.
    load();
    std::shared_ptr<Shapes> copy;
    if (!target->folder().empty())
        copy = duplicateTo(newAssetFolder(*target, "shapes") + "/shapes.zip", progress);
    else
        copy = duplicate(progress);
    if (!copy) throw null_shapes();
    target->setShapes(copy);
    progress.progress(100);
    return copy;
}

}  // namespace quarvel
