#include "app/settings_store.h"

#include "settings_fixture.h"

namespace quarvel {
namespace {

using StoreTest = test::SettingsTest;

TEST(SettingsStore, FullKeysAndGroups) {
    struct Case {
        const char* group;
        const char* key;
        const char* full;
    };
    const Case cases[] = {
        {"", "main/language", "main/language"},
        {"main/", "network/", "main/network"},
        {"main/", "network//", "main/network/"},
        {"main", "grid_color", "main/grid_color"},
        {"main/dark", "text_color", "main/dark/text_color"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.group) + " + " + c.key);
        SettingsStore store;
        store.beginGroup(QString::fromLatin1(c.group));
        EXPECT_EQ(store.fullKey(QString::fromLatin1(c.key)), QString::fromLatin1(c.full));
    }

    SettingsStore store;
    store.beginGroup(QStringLiteral("main"));
    EXPECT_EQ(store.group(), QStringLiteral("main/"));
    store.beginGroup(QStringLiteral("photoview"));
    EXPECT_EQ(store.group(), QStringLiteral("photoview/"));
    store.beginGroup(QString());
    EXPECT_EQ(store.group(), QString());
    store.beginGroup(QStringLiteral("main/"));
    store.endGroup();
    EXPECT_EQ(store.fullKey(QStringLiteral("x")), QStringLiteral("x"));
}

TEST_F(StoreTest, RoundTripWritesOnlyChangedValues) {
    {
        SettingsStore store;
        store.load();
        store.setValue(QStringLiteral("main/network/port"), 5840, 5840);  // equals its default
        store.setValue(QStringLiteral("main/language"), QStringLiteral("de"), QStringLiteral("en"));
        store.setValue(QStringLiteral("main/high_dpi"), true, QVariant());
        store.beginGroup(QStringLiteral("main/dark"));
        store.setValue(QStringLiteral("text_color"), 0xff00ff00u, QVariant());
        store.endGroup();
        EXPECT_FALSE(store.contains(QStringLiteral("main/network/port")));
        store.sync();
    }
    auto f = file();
    EXPECT_FALSE(f->contains(QStringLiteral("main/network/port")));
    EXPECT_EQ(f->value(QStringLiteral("main/language")).toString(), QStringLiteral("de"));
    EXPECT_TRUE(f->value(QStringLiteral("main/high_dpi")).toBool());
    EXPECT_EQ(f->value(QStringLiteral("main/dark/text_color")).toUInt(), 0xff00ff00u);

    SettingsStore again;
    again.load();
    EXPECT_EQ(again.value(QStringLiteral("main/language"), QStringLiteral("en")).toString(),
              QStringLiteral("de"));
    EXPECT_EQ(again.value(QStringLiteral("main/dark/text_color")).toUInt(), 0xff00ff00u);
    EXPECT_TRUE(again.value(QStringLiteral("main/high_dpi")).toBool());
    EXPECT_EQ(again.value(QStringLiteral("main/missing"), 17).toInt(), 17);
}

TEST_F(StoreTest, ValueReadBackAsTextEqualsTheNumber) {
    file()->setValue(QStringLiteral("main/network/port"), QStringLiteral("5840"));
    SettingsStore store;
    store.load();
    // Setting the number the file holds as text is no change, so nothing is written.
    store.setValue(QStringLiteral("main/network/port"), 5840, 5840);
    file()->setValue(QStringLiteral("main/network/port"), QStringLiteral("1234"));
    store.sync();
    EXPECT_EQ(file()->value(QStringLiteral("main/network/port")).toString(),
              QStringLiteral("1234"));

    // With a different default an absent key is stored and written.
    store.setValue(QStringLiteral("main/other_port"), 5840, 0);
    store.sync();
    EXPECT_EQ(file()->value(QStringLiteral("main/other_port")).toInt(), 5840);
}

TEST_F(StoreTest, ContainsLooksBelowTheKey) {
    SettingsStore store;
    store.setValue(QStringLiteral("main/network/port"), 1, QVariant());
    EXPECT_TRUE(store.contains(QStringLiteral("main/network")));
    EXPECT_TRUE(store.contains(QStringLiteral("main/network/port")));
    EXPECT_FALSE(store.contains(QStringLiteral("main/net")));
    store.beginGroup(QStringLiteral("main"));
    EXPECT_TRUE(store.contains(QStringLiteral("network")));
}

TEST_F(StoreTest, RemoveThenSetKeepsOnlyTheNewKeys) {
    {
        auto f = file();
        f->setValue(QStringLiteral("main/language"), QStringLiteral("de"));
        f->setValue(QStringLiteral("main/log_path"), QStringLiteral("/tmp/log.txt"));
        f->setValue(QStringLiteral("mainly/kept"), 1);
    }
    SettingsStore store;
    store.load();
    store.remove(QStringLiteral("main"));
    EXPECT_FALSE(store.contains(QStringLiteral("main")));
    EXPECT_TRUE(store.contains(QStringLiteral("mainly/kept")));
    store.setValue(QStringLiteral("main/language"), QStringLiteral("fr"), QStringLiteral("en"));
    store.sync();

    auto f = file();
    EXPECT_EQ(f->value(QStringLiteral("main/language")).toString(), QStringLiteral("fr"));
    EXPECT_FALSE(f->contains(QStringLiteral("main/log_path")));
    EXPECT_TRUE(f->contains(QStringLiteral("mainly/kept")));
}

TEST_F(StoreTest, LoadOverwritesPendingChanges) {
    file()->setValue(QStringLiteral("main/language"), QStringLiteral("de"));
    SettingsStore store;
    store.setValue(QStringLiteral("main/language"), QStringLiteral("ru"), QVariant());
    store.load();
    EXPECT_EQ(store.value(QStringLiteral("main/language")).toString(), QStringLiteral("de"));
    file()->setValue(QStringLiteral("main/language"), QStringLiteral("it"));
    store.sync();  // nothing pending: the file keeps what another writer put there
    EXPECT_EQ(file()->value(QStringLiteral("main/language")).toString(), QStringLiteral("it"));
}

TEST_F(StoreTest, ClearRemovesEverythingFromTheFile) {
    {
        auto f = file();
        f->setValue(QStringLiteral("main/language"), QStringLiteral("de"));
        f->setValue(QStringLiteral("geometry"), QByteArray("abc"));
    }
    SettingsStore store;
    store.load();
    store.clear();
    EXPECT_FALSE(store.contains(QStringLiteral("geometry")));
    store.sync();
    EXPECT_TRUE(file()->allKeys().isEmpty());
}

}  // namespace
}  // namespace quarvel
