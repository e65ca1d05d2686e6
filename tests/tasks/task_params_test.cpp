#include "tasks/task_params.h"

#include "tasks/task_add_photos_params.h"
#include "tasks/task_align_cameras_params.h"
#include "tasks/task_match_photos_params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarvel {
namespace {

const char kLoad[4] = {0, 0, 0, 0};
const char kStore[4] = {1, 0, 0, 0};
const char kStoreAll[4] = {1, 0, 1, 0};
const char kDocs[4] = {1, 1, 1, 0};
const char kDocsNoDefaults[4] = {1, 1, 0, 0};

TEST(TaskParams, StoringADefaultWritesNothingAndKeepsAnExistingEntry) {
    ParamMap map;
    map["x"] = Variant(7);
    int x = 3;
    serializeParam(map, "x", x, 3, kStore, nullptr);
    EXPECT_EQ(map.at("x").toInt(), 7);
    serializeParam(map, "x", x, 3, kStoreAll, nullptr);
    EXPECT_TRUE(map.at("x").hasType(Variant::kInt));
    EXPECT_EQ(map.at("x").toInt(), 3);
}

TEST(TaskParams, LoadingTakesOnlyTheExactType) {
    ParamMap map;
    map["flag"] = Variant(1);
    map["count"] = Variant(true);
    map["ratio"] = Variant(0.5);
    bool flag = false;
    int count = 4;
    float ratio = 2.0f;
    serializeParam(map, "flag", flag, false, kLoad, nullptr);
    serializeParam(map, "count", count, 4, kLoad, nullptr);
    serializeParam(map, "ratio", ratio, 2.0f, kLoad, nullptr);
    EXPECT_FALSE(flag);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(ratio, 2.0f);
    map["ratio"] = Variant(0.25f);
    serializeParam(map, "ratio", ratio, 2.0f, kLoad, nullptr);
    EXPECT_EQ(ratio, 0.25f);
}

TEST(TaskParams, KeySetsCollapseRepeatsAndStoreAscending) {
    ParamMap map;
    map["keys"] = Variant(std::vector<unsigned int>{5, 3, 5});
    std::set<unsigned int> keys = {9};
    serializeParam(map, "keys", keys, {}, kLoad, nullptr);
    EXPECT_EQ(keys, (std::set<unsigned int>{3, 5}));
    ParamMap out;
    serializeParam(out, "keys", keys, {}, kStore, nullptr);
    EXPECT_EQ(out.at("keys").toUIntVector(), (std::vector<unsigned int>{3, 5}));
    map["keys"] = Variant();
    serializeParam(map, "keys", keys, {}, kLoad, nullptr);
    EXPECT_TRUE(keys.empty());
}

TEST(TaskParams, NaNIsAlwaysStored) {
    ParamMap map;
    float value = std::numeric_limits<float>::quiet_NaN();
    serializeParam(map, "v", value, value, kStore, nullptr);
    ASSERT_EQ(map.count("v"), 1u);
    EXPECT_TRUE(std::isnan(map.at("v").toFloat()));
}

TEST(TaskParams, DocumentationWritesOnlyDocumentedParameters) {
    ParamMap map;
    bool a = true;
    bool b = true;
    bool c = true;
    serializeParam(map, "a", a, true, kDocsNoDefaults, nullptr);
    serializeParam(map, "b", b, true, kDocsNoDefaults, "");
    serializeParam(map, "c", c, true, kDocsNoDefaults, "Doc.");
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(map.at("c").toString(), "Doc.");
    serializeParam(map, "b", b, true, kDocs, "");
    EXPECT_EQ(map.count("b"), 1u);
}

TEST(TaskParams, PathListsSplitAndJoin) {
    struct Case {
        const char* text;
        std::vector<FilePath> paths;
    };
    const Case cases[] = {
        {"a.jpg;;b.jpg", {"a.jpg", "", "b.jpg"}},
        {"a.jpg;b.jpg;", {"a.jpg", "b.jpg"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ParamMap map;
        map["files"] = Variant(std::string(c.text));
        std::vector<FilePath> paths = {"old"};
        loadParam(map, "files", paths, kLoad);
        EXPECT_EQ(paths, c.paths);
    }
    ParamMap map;
    storeParam(map, "files", std::vector<FilePath>{"a", "", "b"}, {}, kStore);
    EXPECT_EQ(map.at("files").toString(), "a;;b");
    std::vector<FilePath> missing = {"x"};
    loadParam(ParamMap(), "files", missing, kLoad);
    EXPECT_TRUE(missing.empty());
}

TEST(TaskParams, RelativePathsTravelAgainstTheBaseFolder) {
    setParamBaseDirectory("/data/project");
    const char store_relative[4] = {1, 0, 0, 1};
    const char load_relative[4] = {0, 0, 0, 1};
    ParamMap map;
    storeParam(map, "folder", std::string("/data/project/0/align"), std::string(), store_relative);
    EXPECT_EQ(map.at("folder").toString(), "0/align");
    std::string folder;
    loadParam(map, "folder", folder, load_relative);
    EXPECT_EQ(folder, "/data/project/0/align");
    setParamBaseDirectory(std::string());
}

TEST(TaskAddPhotosParams, DefaultsAreNotStoredUnlessAsked) {
    TaskAddPhotosParams params;
    ParamMap map;
    params.storeParams(map, false, false);
    EXPECT_TRUE(map.empty());
    params.storeParams(map, false, true);
    EXPECT_EQ(map.size(), 11u);
    EXPECT_TRUE(map.at("load_reference").toBool());
    EXPECT_FALSE(map.at("load_xmp_shutter").toBool());
    EXPECT_TRUE(map.at("group").hasType(Variant::kUInt));
    EXPECT_EQ(map.at("group").toUInt(), 4294967295u);
    EXPECT_EQ(map.at("filenames").toString(), "");
    EXPECT_TRUE(map.at("filegroups").hasType(Variant::kIntArray));
    EXPECT_EQ(map.at("filegroups").count(), 0u);
    EXPECT_EQ(map.at("layout").type(), Variant::customType<TaskAddPhotosParams::ImageLayout>());
    EXPECT_EQ(map.at("layout").customValue<TaskAddPhotosParams::ImageLayout>(),
              TaskAddPhotosParams::UndefinedLayout);
}

TEST(TaskAddPhotosParams, RoundTripThroughTheMap) {
    TaskAddPhotosParams params;
    params.load_xmp_shutter = true;
    params.strip_extensions = false;
    params.layout = TaskAddPhotosParams::MultiframeLayout;
    params.group = 4;
    params.filenames = {"a.jpg", "b.jpg", "c.jpg"};
    params.filegroups = {1, 2};
    ParamMap map;
    params.storeParams(map, false, false);
    EXPECT_EQ(map.size(), 6u);
    TaskAddPhotosParams loaded;
    loaded.loadParams(map, false);
    EXPECT_TRUE(loaded.load_xmp_shutter);
    EXPECT_FALSE(loaded.strip_extensions);
    EXPECT_EQ(loaded.layout, TaskAddPhotosParams::MultiframeLayout);
    EXPECT_EQ(loaded.group, 4);
    EXPECT_EQ(loaded.filenames, params.filenames);
    EXPECT_EQ(loaded.filegroups, params.filegroups);
}

TEST(TaskAddPhotosParams, DocumentationHasTenEntries) {
    TaskAddPhotosParams params;
    ParamMap docs;
    params.storeParamDocs(docs);
    EXPECT_EQ(docs.size(), 10u);
    EXPECT_EQ(docs.count("load_xmp_shutter"), 0u);
    EXPECT_EQ(docs.at("layout").toString(), "Image layout.\n\n:type: :class:`Quarvel.ImageLayout`");
}

TEST(TaskAddPhotosParams, WrongTypesLeaveMembersUnchanged) {
    TaskAddPhotosParams params;
    params.group = 3;
    params.filegroups = {2};
    params.filenames = {"x"};
    ParamMap map;
    map["group"] = Variant(5);
    map["layout"] = Variant(2);
    map["filegroups"] = Variant(std::vector<unsigned int>{1});
    params.loadParams(map, false);
    EXPECT_EQ(params.group, 3);
    EXPECT_EQ(params.layout, TaskAddPhotosParams::UndefinedLayout);
    EXPECT_EQ(params.filegroups, std::vector<int32_t>{2});
    EXPECT_TRUE(params.filenames.empty());
}

TEST(TaskAddPhotosParams, SummaryNamesTheLayout) {
    TaskAddPhotosParams params;
    params.layout = TaskAddPhotosParams::MultiplaneLayout;
    params.load_reference = false;
    params.filegroups = {1, 2};
    EXPECT_EQ(params.parameterSummary(), "layout = MultiplaneLayout, load_reference = off");
}

TEST(TaskAddPhotosParams, ValidateRefusesBadFileGroups) {
    struct Case {
        std::vector<int32_t> groups;
        bool ok;
    };
    const Case cases[] = {{{}, true}, {{2, 1}, true}, {{2, 2}, false}, {{-1, 3}, false}};
    for (const Case& c : cases) {
        TaskAddPhotosParams params;
        params.filenames = {"a", "b", "c"};
        params.filegroups = c.groups;
        if (c.ok)
            EXPECT_NO_THROW(params.validate());
        else
            EXPECT_THROW(params.validate(), std::runtime_error);
    }
}

TEST(TaskMatchPhotosParams, PairsSubtaskAndSummary) {
    TaskMatchPhotosParams params;
    ParamMap map;
    map["pairs"] = Variant(std::vector<unsigned int>{1, 2, 3});
    map["subtask"] = Variant(std::string("bogus"));
    params.subtask = TaskMatchPhotosParams::Detect;
    params.loadParams(map, false);
    EXPECT_EQ(params.pairs, (std::set<std::pair<unsigned, unsigned>>{{1, 2}}));
    EXPECT_EQ(params.subtask, TaskMatchPhotosParams::None);
    EXPECT_TRUE(params.usesGpu());
    params.subtask = TaskMatchPhotosParams::Prematch;
    EXPECT_FALSE(params.usesGpu());

    TaskMatchPhotosParams defaults;
    EXPECT_EQ(defaults.parameterSummary(),
              "accuracy = High, preselection = generic, reference, keypoint limit = 40000, "
              "tiepoint limit = 4000, apply masks = 0, filter tie points = 1");
    defaults.downscale = 3;
    defaults.preselection_generic = false;
    defaults.preselection_reference = false;
    defaults.filter_mask = true;
    EXPECT_EQ(defaults.parameterSummary().substr(0, 35), "accuracy = 3, preselection = none, ");
    EXPECT_NE(defaults.parameterSummary().find("apply masks = 1"), std::string::npos);
}

TEST(TaskMatchPhotosParams, RoundTripStoresSubtaskByName) {
    TaskMatchPhotosParams params;
    params.subtask = TaskMatchPhotosParams::Finalize;
    params.blob_threshold = 0.5f;
    params.pairs = {{3, 7}, {1, 2}};
    params.data_folder = "/p/0/0/matching";
    ParamMap map;
    params.storeParams(map, false, false);
    EXPECT_EQ(map.at("subtask").toString(), "finalize");
    EXPECT_EQ(map.at("pairs").toUIntVector(), (std::vector<unsigned>{1, 2, 3, 7}));
    TaskMatchPhotosParams loaded;
    loaded.loadParams(map, false);
    EXPECT_EQ(loaded.subtask, TaskMatchPhotosParams::Finalize);
    EXPECT_EQ(loaded.blob_threshold, 0.5f);
    EXPECT_EQ(loaded.pairs, params.pairs);
    EXPECT_EQ(loaded.data_folder, params.data_folder);
    ParamMap docs;
    params.storeParamDocs(docs);
    EXPECT_EQ(docs.count("blob_threshold"), 0u);
    EXPECT_EQ(docs.count("data_folder"), 0u);
}

TEST(TaskMatchPhotosParams, ValidateRefusesNegativeLimits) {
    TaskMatchPhotosParams params;
    EXPECT_NO_THROW(params.validate());
    params.keypoint_limit = -1;
    EXPECT_THROW(params.validate(), std::runtime_error);
}

TEST(TaskAlignCamerasParams, SubtaskNamesAndSerialization) {
    struct Case {
        const char* name;
        int32_t code;
    };
    const Case cases[] = {{"merge", 4}, {"Merge", 0}, {"cleanup", 6}, {"", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TaskAlignCamerasParams params;
        params.subtask = 3;
        ParamMap map;
        map["subtask"] = Variant(std::string(c.name));
        params.loadParams(map, false);
        EXPECT_EQ(params.subtask, c.code);
    }
    TaskAlignCamerasParams params;
    params.filter_threshold = 0.01f;
    params.merge_level = 2;
    params.cameras = {4, 1};
    params.subtask = TaskAlignCamerasParams::Merge;
    ParamMap map;
    params.storeParams(map, false, false);
    EXPECT_EQ(map.size(), 4u);
    TaskAlignCamerasParams loaded;
    loaded.loadParams(map, false);
    EXPECT_EQ(loaded.filter_threshold, 0.01f);
    EXPECT_EQ(loaded.merge_level, 2);
    EXPECT_EQ(loaded.cameras, params.cameras);
    EXPECT_EQ(loaded.subtask, TaskAlignCamerasParams::Merge);
    EXPECT_EQ(loaded.parameterSummary(), "adaptive fitting = 0");
    ParamMap docs;
    loaded.storeParamDocs(docs);
    EXPECT_EQ(docs.size(), 4u + 1u);  // four docstrings and the subtask name
}

TEST(TaskAlignCamerasParams, ValidateRefusesNonFiniteThresholds) {
    TaskAlignCamerasParams params;
    EXPECT_NO_THROW(params.validate());
    params.model_threshold = std::numeric_limits<float>::infinity();
    EXPECT_THROW(params.validate(), std::runtime_error);
}

}  // namespace
}  // namespace quarvel
