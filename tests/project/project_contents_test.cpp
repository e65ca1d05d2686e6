// Everything a chunk holds besides its products survives saving a project, opening it, saving it
// in place and under a new name: markers and scale bars with their groups and references, the
// photos of every frame with their tags, marker projections, and the image settings.

#include "core/file_utils.h"
#include "core/progress.h"
#include "core/xml_document.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/cir_calibration.h"
#include "document/frame.h"
#include "document/group.h"
#include "document/marker.h"
#include "document/meta_data.h"
#include "document/scalebar.h"
#include "document/sensor.h"
#include "document/view_animation.h"
#include "document/workspace.h"
#include "project/project_file.h"
#include "project/project_io.h"
#include "project/workspace_store.h"
#include "project/zip/zip_reader.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace quarvel {
namespace {

const ProgressCallback silent;

std::unique_ptr<XML::Document> docOf(const std::string& archive) {
    ZipReader reader;
    reader.open(archive, true);
    std::string text;
    reader.extractFile("doc.xml", text);
    auto document = std::make_unique<XML::Document>();
    document->parse(text);
    return document;
}

std::map<std::string, std::string> valuesOf(const std::shared_ptr<MetaData>& meta) {
    return meta ? meta->values() : std::map<std::string, std::string>();
}

std::shared_ptr<MetaData> metaOf(std::map<std::string, std::string> values) {
    auto meta = std::make_shared<MetaData>();
    for (const auto& [key, value] : values) meta->setValue(key, value);
    return meta;
}

Marker::Projection placed(float x, float y, bool pinned, bool valid) {
    Marker::Projection p;
    p.x = x;
    p.y = y;
    p.pinned = pinned;
    p.valid = valid;
    return p;
}

// One chunk, two frames, three cameras whose photos lie in photo_folder; three markers (two in a
// group) placed on several photos, a blocked projection, two scale bars, and image settings.
std::shared_ptr<Workspace> surveyProject(const std::string& photo_folder) {
    auto document = std::make_shared<Workspace>();
    auto chunk = document->addChunk();
    chunk->setLabel("Quarry");
    auto sensor = chunk->addSensor();
    sensor->setLabel("Body 24mm");
    sensor->setResolution(6000, 4000);
    for (int i = 0; i < 3; ++i) chunk->addCamera()->setLabel("IMG_" + std::to_string(i));

    auto gcps = chunk->addMarkerGroup();
    gcps->setLabel("GCP");
    chunk->addMarkerGroup()->setLabel("Check points");
    MarkerBase::Reference reference;
    reference.location = {410234.125, 5612345.5, 212.25};
    reference.accuracy = {0.02, 0.02, 0.05};
    reference.location_set = reference.accuracy_set = true;
    auto a = chunk->addMarker();
    a->setLabel("GCP 1");
    a->setGroup(gcps);
    a->setReference(reference);
    a->setMeta(metaOf({{"Info/Surveyor", "Ann"}}));
    reference.location = {410301.5, 5612299.75, 209.5};
    reference.accuracy_set = false;
    reference.enabled = false;
    auto b = chunk->addMarker();
    b->setLabel("GCP 2");
    b->setGroup(gcps);
    b->setReference(reference);
    auto c = chunk->addMarker();
    c->setLabel("tie");
    c->setType(MarkerBase::kInternal);

    auto bars = chunk->addScalebarGroup();
    bars->setLabel("Tapes");
    auto bar = chunk->addMarkerScalebar(a, b);
    bar->setGroup(bars);
    ScalebarBase::Reference distance;
    distance.distance = 95.4321;
    distance.accuracy = 0.005;
    distance.distance_set = distance.accuracy_set = true;
    bar->setReference(distance);
    bar->setMeta(metaOf({{"Info/Tape", "steel"}}));
    chunk->addCameraScalebar(chunk->camera(0), chunk->camera(2));

    auto cir = std::make_shared<CirCalibration>();
    cir->coefficients = matrix3x3<double>(0.9, 0.1, 0, 0, 1, 0, 0.05, 0, 0.95);
    cir->enabled = false;
    chunk->setCirCalibration(cir);
    auto color = std::make_shared<ColorTransform>();
    color->formula = {"(B4-B3)/(B4+B3)", "B2"};
    color->level_min = -0.5;
    color->level_max = 0.9;
    color->formula_index = 1;
    color->color_ramp = Palette(0);
    chunk->setColorTransform(color);
    chunk->setPrimaryChannel(2);
    chunk->setImageBrightness(1.25);
    auto animation = std::make_shared<ViewAnimation>();
    animation->label = "Fly-over";
    animation->speed = 2;
    animation->loop = true;
    ViewAnimation::TrackPoint point;
    point.time = 0;
    point.position = {1, 2, 3};
    point.rotation = {0, 0, 0, 1};
    animation->points.push_back(point);
    point.time = 4.5;
    point.position = {-1, 0.5, 30};
    animation->points.push_back(point);
    chunk->setAnimation(animation);

    chunk->addFrame();
    chunk->addFrame();
    const auto frames = chunk->frames();
    for (size_t f = 0; f < frames.size(); ++f) {
        for (int i = 0; i < 3; ++i) {
            if (f == 1 && i == 2) continue;  // a camera without photo in the second frame
            auto photo = std::make_shared<Photo>();
            photo->setPath(photo_folder + "/t" + std::to_string(f) + "/IMG_" + std::to_string(i) +
                           ".JPG");
            photo->layer_index = i == 1 ? 1 : 0;
            MetaData tags;
            tags.setValue("Exif/Make", "Acme");
            tags.setValue("Exif/DateTimeOriginal", "2026:05:0" + std::to_string(f + 1));
            photo->setMeta(tags);
            frames[f]->camera(i)->setPhoto(photo);
        }
        frames[f]->marker(a->key())->setProjection(0, placed(1234.5f, 876.25f, true, true));
        frames[f]->marker(a->key())->setProjection(1, placed(2222.75f, 100.5f, false, true));
        frames[f]->marker(b->key())->setProjection(1, placed(0, 0, true, false));
    }
    Vignetting vignetting;
    vignetting.channels.resize(1);
    vignetting.channels[0].cxx = 0.125f;
    frames[0]->camera(2)->setVignetting(vignetting);
    frames[0]->camera(2)->setMeta(metaOf({{"Info/Retake", "yes"}}));
    frames[1]->marker(c->key())->setMeta(metaOf({{"Info/Auto", "1"}}));
    return document;
}

using Projections = std::map<uint32_t, std::tuple<float, float, float, float, bool, bool>>;

struct FrameContents {
    // camera key -> path, layer, tags
    std::map<int, std::tuple<std::string, int, std::map<std::string, std::string>>> photos;
    std::map<int, std::string> vignetting;
    std::map<int, std::map<std::string, std::string>> camera_meta;
    std::map<int, Projections> projections;
    std::map<int, std::map<std::string, std::string>> marker_meta;
};

struct Contents {
    // key -> label, type, group, sensor, location set, location, accuracy set, accuracy, enabled
    std::map<int,
             std::tuple<std::string, int, int, int, bool, std::string, bool, std::string, bool>>
        markers;
    std::map<int, std::map<std::string, std::string>> marker_meta;
    std::vector<std::pair<int, std::string>> marker_groups;
    // key -> label, group, marker ends, camera ends, distance set, distance, accuracy, enabled
    std::map<int,
             std::tuple<std::string, int, std::string, std::string, bool, double, double, bool>>
        scalebars;
    std::map<int, std::map<std::string, std::string>> scalebar_meta;
    std::vector<std::pair<int, std::string>> scalebar_groups;
    int next_marker_key = 0;
    int next_scalebar_key = 0;
    std::string cir;
    std::string color;
    int primary_channel = 0;
    double brightness = 0;
    std::string animation;
    std::map<int, FrameContents> frames;
};

std::string text(const vector3<double>& v) {
    return std::to_string(v[0]) + " " + std::to_string(v[1]) + " " + std::to_string(v[2]);
}

int keyOf(const std::shared_ptr<Object>& object) {
    return object ? object->key() : -1;
}

Contents contentsOf(const std::shared_ptr<Chunk>& chunk) {
    Contents s;
    for (const auto& m : chunk->markers(0)) {
        const auto r = m->reference();
        s.markers[m->key()] = std::make_tuple(m->label(),
                                              m->markerType(),
                                              keyOf(m->group()),
                                              keyOf(m->sensor()),
                                              r.location_set,
                                              text(r.location),
                                              r.accuracy_set,
                                              r.accuracy_set ? text(r.accuracy) : "",
                                              r.enabled);
        s.marker_meta[m->key()] = valuesOf(m->meta());
    }
    for (const auto& g : chunk->markerGroups()) s.marker_groups.emplace_back(g->key(), g->label());
    for (const auto& b : chunk->scalebars(0)) {
        const auto r = b->reference();
        s.scalebars[b->key()] = std::make_tuple(
            b->label(),
            keyOf(b->group()),
            std::to_string(keyOf(b->marker1())) + "-" + std::to_string(keyOf(b->marker2())),
            std::to_string(keyOf(b->camera1())) + "-" + std::to_string(keyOf(b->camera2())),
            r.distance_set,
            r.distance,
            r.accuracy,
            r.enabled);
        s.scalebar_meta[b->key()] = valuesOf(b->meta());
    }
    for (const auto& g : chunk->scalebarGroups())
        s.scalebar_groups.emplace_back(g->key(), g->label());
    s.next_marker_key = chunk->nextElementKey(MarkerBase::kType);
    s.next_scalebar_key = chunk->nextElementKey(ScalebarBase::kType);
    if (const auto cir = chunk->cirCalibration()) {
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) s.cir += std::to_string(cir->coefficients(r, c)) + " ";
        s.cir += cir->enabled ? "on" : "off";
    }
    if (const auto color = chunk->colorTransform()) {
        for (const auto& f : color->formula) s.color += f + "|";
        s.color += std::to_string(color->level_min) + " " + std::to_string(color->level_max) + " " +
                   std::to_string(color->formula_index) + " " + std::to_string(color->interpolate) +
                   " " + std::to_string(color->enabled);
        for (const auto& e : color->color_ramp.entries)
            s.color += " " + std::to_string(e.value) + ":" + std::to_string(e.color[0]) + "," +
                       std::to_string(e.color[1]) + "," + std::to_string(e.color[2]);
    }
    s.primary_channel = chunk->primaryChannel();
    s.brightness = chunk->imageBrightness();
    if (const auto animation = chunk->animation()) {
        s.animation = animation->label + " " + std::to_string(animation->speed) + " " +
                      std::to_string(animation->field_of_view) + " " +
                      std::to_string(animation->loop);
        for (const auto& p : animation->points)
            s.animation += " " + std::to_string(p.time) + "@" + text(p.position);
    }
    for (const auto& frame : chunk->frames()) {
        FrameContents& f = s.frames[frame->key()];
        for (const auto& camera : frame->cameras()) {
            if (const auto photo = camera->photo())
                f.photos[camera->key()] =
                    std::make_tuple(photo->path, photo->layer_index, photo->metaData().values());
            const Vignetting v = camera->vignetting();
            if (!v.channels.empty())
                f.vignetting[camera->key()] = std::to_string(v.channels[0].cxx);
            f.camera_meta[camera->key()] = valuesOf(camera->meta());
        }
        for (const auto& marker : frame->markers()) {
            Projections& p = f.projections[marker->key()];
            for (const auto& [key, q] : marker->projections()) {
                // A blocked projection carries no position.
                p[key] = q.valid ? std::make_tuple(q.x, q.y, q.dx, q.dy, q.pinned, q.valid)
                                 : std::make_tuple(0.f, 0.f, 0.f, 0.f, q.pinned, q.valid);
            }
            f.marker_meta[marker->key()] = valuesOf(marker->meta());
        }
    }
    return s;
}

void expectSameContents(const Contents& a, const Contents& b) {
    EXPECT_EQ(a.markers, b.markers);
    EXPECT_EQ(a.marker_meta, b.marker_meta);
    EXPECT_EQ(a.marker_groups, b.marker_groups);
    EXPECT_EQ(a.scalebars, b.scalebars);
    EXPECT_EQ(a.scalebar_meta, b.scalebar_meta);
    EXPECT_EQ(a.scalebar_groups, b.scalebar_groups);
    EXPECT_EQ(a.next_marker_key, b.next_marker_key);
    EXPECT_EQ(a.next_scalebar_key, b.next_scalebar_key);
    EXPECT_EQ(a.cir, b.cir);
    EXPECT_EQ(a.color, b.color);
    EXPECT_EQ(a.primary_channel, b.primary_channel);
    EXPECT_EQ(a.brightness, b.brightness);
    EXPECT_EQ(a.animation, b.animation);
    ASSERT_EQ(a.frames.size(), b.frames.size());
    for (const auto& [key, frame] : a.frames) {
        SCOPED_TRACE("frame " + std::to_string(key));
        const FrameContents& other = b.frames.at(key);
        EXPECT_EQ(frame.photos, other.photos);
        EXPECT_EQ(frame.vignetting, other.vignetting);
        EXPECT_EQ(frame.camera_meta, other.camera_meta);
        EXPECT_EQ(frame.projections, other.projections);
        EXPECT_EQ(frame.marker_meta, other.marker_meta);
    }
}

class ProjectContents : public ::testing::Test {
protected:
    void SetUp() override {
        installProjectIo();
        setAbsolutePathsSwitch(false);
        photos = dir.file("photos");
        for (const std::string& folder : {photos, photos + "/t0", photos + "/t1"})
            ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
        for (int f = 0; f < 2; ++f)
            for (int i = 0; i < 3; ++i)
                std::ofstream(photos + "/t" + std::to_string(f) + "/IMG_" + std::to_string(i) +
                              ".JPG")
                    << "jpeg";
    }
    void TearDown() override { setAbsolutePathsSwitch(false); }

    std::shared_ptr<Workspace> reopen(const std::string& qvx) {
        auto opened = std::make_shared<Workspace>();
        EXPECT_TRUE(openProject(*opened, qvx));
        return opened;
    }

    test::TempDir dir;
    std::string photos;
};

TEST_F(ProjectContents, SavedProjectOpensWithEveryObject) {
    auto source = surveyProject(photos);
    const std::string qvx = dir.file("site.qvx");
    ASSERT_NE(saveProjectCopy(*source, qvx, silent), nullptr);
    auto opened = reopen(qvx);
    ASSERT_EQ(opened->chunkCount(), 1u);
    const Contents expected = contentsOf(source->chunk(0));
    ASSERT_EQ(expected.markers.size(), 3u);
    ASSERT_EQ(expected.frames.at(0).photos.size(), 3u);
    expectSameContents(expected, contentsOf(opened->chunk(0)));

    // Photo paths are stored relative to each frame archive; the chunk keeps its settings.
    auto frame = docOf(dir.file("site.files/0/0/frame.zip"));
    const XML::Node* cameras = frame->root->findChild("cameras");
    ASSERT_NE(cameras, nullptr);
    EXPECT_EQ(cameras->child(0)->findChild("photo")->property("path", ""),
              "../../../photos/t0/IMG_0.JPG");
    ASSERT_NE(frame->root->findChild("markers"), nullptr);
    auto chunk = docOf(dir.file("site.files/0/chunk.zip"));
    std::vector<std::string> names;
    for (const auto& child : chunk->root->childNodes) names.push_back(child->name);
    const std::vector<std::string> order{"sensors", "cameras", "markers", "scalebars", "frames"};
    std::vector<std::string> seen;
    for (const auto& name : names)
        if (std::find(order.begin(), order.end(), name) != order.end()) seen.push_back(name);
    EXPECT_EQ(seen, order);
    const XML::Node* settings = chunk->root->findChild("settings");
    ASSERT_NE(settings, nullptr);
    EXPECT_NE(settings->findChild("color_transform"), nullptr);
    EXPECT_NE(settings->findChild("cir_calibration"), nullptr);
}

TEST_F(ProjectContents, SaveAsIntoAnotherFolderKeepsPhotosWhereTheyAre) {
    ASSERT_NE(saveProjectCopy(*surveyProject(photos), dir.file("site.qvx"), silent), nullptr);
    auto opened = reopen(dir.file("site.qvx"));
    const Contents expected = contentsOf(opened->chunk(0));
    ASSERT_EQ(::mkdir(dir.file("elsewhere").c_str(), 0777), 0);
    const std::string copy = dir.file("elsewhere/deeper.qvx");
    ASSERT_NE(saveProjectCopy(*opened, copy, silent), nullptr);
    auto again = reopen(copy);
    expectSameContents(expected, contentsOf(again->chunk(0)));
    auto frame = docOf(dir.file("elsewhere/deeper.files/0/1/frame.zip"));
    EXPECT_EQ(frame->root->findChild("cameras")->child(0)->findChild("photo")->property("path", ""),
              "../../../../photos/t1/IMG_0.JPG");
}

TEST_F(ProjectContents, InPlaceSaveStoresEditedProjectionsAndMarkers) {
    ASSERT_NE(saveProjectCopy(*surveyProject(photos), dir.file("site.qvx"), silent), nullptr);
    auto opened = reopen(dir.file("site.qvx"));
    ASSERT_TRUE(opened->lock(false));
    auto chunk = opened->chunk(0);
    const int first = chunk->markerAt(0)->key();
    chunk->frame(1)->marker(first)->setProjection(2, placed(10.5f, 20.25f, true, true));
    chunk->frame(1)->marker(first)->removeProjection(0);
    chunk->removeMarker(chunk->markerAt(2)->key());
    chunk->marker(first)->setLabel("GCP 1 (moved)");
    opened->save(silent);
    const Contents expected = contentsOf(chunk);
    opened->unlock();

    auto again = reopen(dir.file("site.qvx"));
    const Contents read = contentsOf(again->chunk(0));
    EXPECT_EQ(read.markers.size(), 2u);
    EXPECT_EQ(std::get<0>(read.markers.at(first)), "GCP 1 (moved)");
    EXPECT_EQ(read.frames.at(1).projections.at(first).count(0), 0u);
    expectSameContents(expected, read);
}

TEST_F(ProjectContents, AbsolutePathSwitchStoresPhotoPathsAsTheyAre) {
    setAbsolutePathsSwitch(true);
    ASSERT_NE(saveProjectCopy(*surveyProject(photos), dir.file("site.qvx"), silent), nullptr);
    auto frame = docOf(dir.file("site.files/0/0/frame.zip"));
    EXPECT_EQ(frame->root->findChild("cameras")->child(1)->findChild("photo")->property("path", ""),
              photos + "/t0/IMG_1.JPG");
    auto opened = reopen(dir.file("site.qvx"));
    EXPECT_EQ(opened->chunk(0)->frame(0)->camera(1)->photo()->path, photos + "/t0/IMG_1.JPG");
}

TEST_F(ProjectContents, RealPhotosKeepTheirPathsAndTags) {
    const std::string folder = std::string(QUARVEL_SHARED_DATA) + "/brighton_beach";
    struct stat st;
    if (::stat((folder + "/DJI_0018.JPG").c_str(), &st) != 0)
        GTEST_SKIP() << "no shared photos at " << folder;
    auto document = std::make_shared<Workspace>();
    auto chunk = document->addChunk();
    chunk->addFrame();
    for (const char* name : {"DJI_0018.JPG", "DJI_0019.JPG"}) {
        auto camera = chunk->frameAt(0)->addCamera();
        ASSERT_TRUE(camera->open(folder + "/" + name, 0)) << name;
    }
    const Contents expected = contentsOf(chunk);
    const auto& photo = expected.frames.at(0).photos.begin()->second;
    ASSERT_FALSE(std::get<2>(photo).empty());
    EXPECT_EQ(std::get<2>(photo).count("Exif/Model"), 1u);

    ASSERT_NE(saveProjectCopy(*document, dir.file("beach.qvx"), silent), nullptr);
    auto opened = reopen(dir.file("beach.qvx"));
    const Contents read = contentsOf(opened->chunk(0));
    expectSameContents(expected, read);
    EXPECT_EQ(std::get<0>(read.frames.at(0).photos.begin()->second),
              canonicalPath(folder + "/DJI_0018.JPG"));
}

}  // namespace
}  // namespace quarvel
