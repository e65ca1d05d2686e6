#include "app/app_settings.h"

#include "app/settings_store.h"
#include "settings_fixture.h"

namespace quarvel {
namespace {

using AppSettingsTest = test::SettingsTest;

TEST(AppSettings, DefaultsMatchTheFirstRun) {
    const AppSettings s;
    EXPECT_EQ(s.language, QStringLiteral("en"));
    EXPECT_TRUE(s.check_updates);
    EXPECT_TRUE(s.console_enable_rich_console);
    EXPECT_EQ(s.project_compression, 6);
    EXPECT_TRUE(s.strip_camera_ext);
    EXPECT_TRUE(s.load_xmp_calibration);
    EXPECT_EQ(s.network_host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(s.network_port, 5840);
    EXPECT_FALSE(s.network_parallel_build_depth_maps);
    EXPECT_FALSE(s.network_parallel_match_photos);
    EXPECT_EQ(s.network_workitem_size_pairs, 80);
    EXPECT_EQ(s.network_max_workgroup_size, 100);
    EXPECT_EQ(s.navigation_3d_mouse_sensitivity_translation, 1.0);
    EXPECT_EQ(s.navigation_3d_mouse_sensitivity_rotation, 1.0);
}

TEST_F(AppSettingsTest, SavingWritesOnlyWhatDiffersFromTheDefaults) {
    SettingsStore store;
    AppSettings s;
    s.save(store);
    store.sync();
    EXPECT_TRUE(file()->allKeys().isEmpty());

    s.network_port = 5841;
    s.save(store);
    store.sync();
    EXPECT_EQ(file()->allKeys(), QStringList{QStringLiteral("main/network/port")});

    // Once stored, going back to the default is written, not removed.
    s.network_port = 5840;
    s.save(store);
    store.sync();
    EXPECT_EQ(file()->value(QStringLiteral("main/network/port")).toInt(), 5840);
}

TEST_F(AppSettingsTest, FlagsAreWrittenAsNumbersExceptTheStealthMouse) {
    SettingsStore store;
    AppSettings s;
    s.attach_markers = true;
    s.navigation_stealth_mouse_enable = true;
    s.save(store);
    EXPECT_EQ(store.value(QStringLiteral("main/attach_markers")).userType(), QMetaType::Int);
    EXPECT_EQ(store.value(QStringLiteral("main/attach_markers")).toInt(), 1);
    EXPECT_EQ(store.value(QStringLiteral("main/navigation/stealth_mouse_enable")).userType(),
              QMetaType::Bool);
    store.sync();
    EXPECT_EQ(file()->value(QStringLiteral("main/attach_markers")).toString(), QStringLiteral("1"));
    EXPECT_EQ(file()->value(QStringLiteral("main/navigation/stealth_mouse_enable")).toString(),
              QStringLiteral("true"));
}

TEST_F(AppSettingsTest, LoadingConvertsStoredText) {
    struct Case {
        const char* key;
        const char* stored;
        std::function<bool(const AppSettings&)> check;
    };
    const Case cases[] = {
        {"main/log_enable", "1", [](const AppSettings& s) { return s.log_enable; }},
        {"main/log_enable", "true", [](const AppSettings& s) { return !s.log_enable; }},
        {"main/check_updates", "true", [](const AppSettings& s) { return s.check_updates; }},
        {"main/check_updates", "0", [](const AppSettings& s) { return !s.check_updates; }},
        {"main/network/port", "word", [](const AppSettings& s) { return s.network_port == 0; }},
        {"main/network/port", "6000", [](const AppSettings& s) { return s.network_port == 6000; }},
        {"main/navigation/3d_mouse_sensitivity_rotation",
         "2.5",
         [](const AppSettings& s) { return s.navigation_3d_mouse_sensitivity_rotation == 2.5; }},
        {"main/language", "de", [](const AppSettings& s) { return s.language == "de"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.stored);
        file()->clear();
        file()->setValue(QString::fromLatin1(c.key), QString::fromLatin1(c.stored));
        SettingsStore store;
        store.load();
        AppSettings s;
        s.load(store);
        EXPECT_TRUE(c.check(s));
    }
}

TEST_F(AppSettingsTest, RoundTripThroughTheFile) {
    AppSettings s;
    s.language = QStringLiteral("pt_BR");
    s.log_enable = true;
    s.log_path = QStringLiteral("/var/tmp/quarvel log.txt");
    s.network_root_path = QStringLiteral("/mnt/share");
    s.network_workitem_size_tiles = 3;
    s.navigation_3d_mouse_sensitivity_translation = 0.25;
    s.navigation_3d_mouse_invert_rz = true;
    s.navigation_stealth_mouse_enable = true;
    {
        SettingsStore store;
        s.save(store);
        store.sync();
    }
    SettingsStore store;
    store.load();
    AppSettings loaded;
    loaded.load(store);
    EXPECT_TRUE(loaded == s);
    EXPECT_FALSE(loaded == AppSettings());
    // An empty store leaves every field as it was.
    SettingsStore empty;
    AppSettings defaults;
    defaults.load(empty);
    EXPECT_TRUE(defaults == AppSettings());
}

}  // namespace
}  // namespace quarvel
