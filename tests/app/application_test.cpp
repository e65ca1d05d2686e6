#include "app/application.h"

#include "app/console.h"
#include "app/identity.h"
#include "app/theme.h"
#include "document/workspace.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>

namespace quarvel {
namespace {

// A running Application with its settings file in a fresh folder.
class ApplicationTest : public ::testing::Test {
protected:
    void SetUp() override {
        setProductIdentity();
        QSettings::setPath(
            QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(dir_.path()));
    }

    void start() { app_ = std::make_unique<Application>(argc_, argv_, true); }
    void stop() { app_.reset(); }

    static QSettings* file() {
        static QSettings* settings = nullptr;
        delete settings;
        settings = new QSettings(QStringLiteral("Norvik"), QStringLiteral("Quarvel"));
        settings->setFallbacksEnabled(false);
        return settings;
    }

    void TearDown() override { stop(); }

    test::TempDir dir_;
    int argc_ = 1;
    char arg0_[8] = "quarvel";
    char* argv_[2] = {arg0_, nullptr};
    std::unique_ptr<Application> app_;
};

TEST_F(ApplicationTest, SettingTheSameDocumentAnnouncesASave) {
    start();
    std::vector<Workspace*> loaded, saved;
    QObject::connect(
        app_.get(), &Application::workspaceLoaded, [&](Workspace* w) { loaded.push_back(w); });
    QObject::connect(
        app_.get(), &Application::workspaceSaved, [&](Workspace* w) { saved.push_back(w); });

    app_->newWorkspace();
    const std::shared_ptr<Workspace> first = app_->workspace();
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->isModified(true));
    EXPECT_EQ(loaded, std::vector<Workspace*>{first.get()});
    EXPECT_TRUE(saved.empty());

    app_->setWorkspace(first);
    EXPECT_EQ(loaded.size(), 1u);
    EXPECT_EQ(saved, std::vector<Workspace*>{first.get()});

    auto second = std::make_shared<Workspace>();
    app_->setWorkspace(second);
    EXPECT_EQ(loaded, (std::vector<Workspace*>{first.get(), second.get()}));
    EXPECT_EQ(saved.size(), 1u);
    EXPECT_EQ(app_->workspace(), second);
}

TEST_F(ApplicationTest, DocumentSetInAJobThreadReachesTheGuiThreadQueued) {
    start();
    QObject receiver;
    std::vector<Workspace*> loaded;
    std::vector<QThread*> threads;
    QObject::connect(app_.get(), &Application::workspaceLoaded, &receiver, [&](Workspace* w) {
        loaded.push_back(w);
        threads.push_back(QThread::currentThread());
    });
    auto doc = std::make_shared<Workspace>();
    std::thread job([&] { app_->setWorkspace(doc); });
    job.join();
    EXPECT_TRUE(loaded.empty());
    QCoreApplication::processEvents();
    EXPECT_EQ(loaded, std::vector<Workspace*>{doc.get()});
    EXPECT_EQ(threads, std::vector<QThread*>{QThread::currentThread()});
}

TEST_F(ApplicationTest, LoadsTheSettingsRecordAndSavesItOnExit) {
    file()->setValue(QStringLiteral("main/network/port"), 6001);
    start();
    EXPECT_EQ(appSettings().network_port, 6001);
    EXPECT_EQ(Application::instance(), app_.get());

    AppSettings changed = appSettings();
    changed.network_host = QStringLiteral("10.0.0.7");
    setAppSettings(changed);
    stop();
    EXPECT_EQ(Application::instance(), nullptr);

    EXPECT_EQ(file()->value(QStringLiteral("main/network/host")).toString(),
              QStringLiteral("10.0.0.7"));
    EXPECT_EQ(file()->value(QStringLiteral("main/network/port")).toInt(), 6001);
    // Keys still at their defaults are not written.
    EXPECT_FALSE(file()->contains(QStringLiteral("main/language")));
    appSettings() = AppSettings();
}

// One application per process: the display connection is made once per test.
class StoredThemeTest : public ApplicationTest,
                        public ::testing::WithParamInterface<const char*> {};

TEST_P(StoredThemeTest, ClassicThemeIsTheFallback) {
    const char* stored = GetParam();
    if (*stored) file()->setValue(QStringLiteral("main/theme"), QString::fromLatin1(stored));
    start();
    ASSERT_NE(ApplicationBase::theme(), nullptr);
    EXPECT_EQ(ApplicationBase::theme()->name(), QStringLiteral("classic"));
    EXPECT_EQ(currentIconGroup(), QStringLiteral("main"));
    EXPECT_EQ(ApplicationBase::currentIconFolder(), QStringLiteral(":/resources/images"));
    EXPECT_EQ(currentSmallIconSize(), 16);
    EXPECT_TRUE(ApplicationBase::theme()->requiresRestart());
}

INSTANTIATE_TEST_SUITE_P(StoredNames,
                         StoredThemeTest,
                         ::testing::Values("", "classic", "Dark", "unknown"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             const std::string name = info.param;
                             return name.empty() ? std::string("absent") : name;
                         });

TEST_F(ApplicationTest, DataFoldersAndFilesOfTheUser) {
    start();
    test::TempDir home;
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(home.path()));
    const QString user = QString::fromStdString(home.path());

    EXPECT_TRUE(ApplicationBase::dataFolders(QStringLiteral("panels"), false).isEmpty());
    const QStringList created = ApplicationBase::dataFolders(QStringLiteral("panels"), true);
    EXPECT_EQ(created,
              (QStringList{user + "/Norvik/Quarvel/panels", user + "/data/Norvik/Quarvel/panels"}));

    for (const char* name : {"b.xml", "a.xml", "notes.txt"}) {
        QFile file(created[0] + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QFile::link(created[0] + "/a.xml", created[0] + "/link.xml");
    QFile other(created[1] + "/c.xml");
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    EXPECT_EQ(ApplicationBase::dataFiles(QStringLiteral("panels"), QStringLiteral("*.xml"), false),
              (QStringList{created[0] + "/a.xml", created[0] + "/b.xml", created[1] + "/c.xml"}));
    EXPECT_EQ(
        ApplicationBase::dataFiles(QStringLiteral("panels"), QStringLiteral("*.txt c.*"), false),
        (QStringList{created[0] + "/notes.txt", created[1] + "/c.xml"}));
    qunsetenv("XDG_DATA_HOME");
}

TEST_F(ApplicationTest, SetThemeAnnouncesTheChangeAndAppliesConsoleColours) {
    start();
    QSignalSpy changed(app_.get(), &ApplicationBase::themeChanged);
    ConsoleStyle odd;
    odd.font_size = 30;
    odd.background = Qt::red;
    ConsoleStyle::apply(odd);

    app_->setTheme(Theme::create(QStringLiteral("classic")));
    EXPECT_EQ(changed.count(), 1);
    // The classic theme starts the console from its plain defaults.
    EXPECT_FALSE(ConsoleStyle::current().background.isValid());
    EXPECT_EQ(ConsoleStyle::current().font_size, -1);

    app_->setTheme(nullptr);
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(ApplicationTest, SuppressedMessagesAndBadTypesShowNothing) {
    start();
    ApplicationBase::settings()->setValue(
        QStringLiteral("main/dont_show_again/tip"), true, QVariant());
    Theme* theme = ApplicationBase::theme();
    EXPECT_EQ(theme->showMessage(nullptr,
                                 Theme::Information,
                                 QStringLiteral("text"),
                                 QString(),
                                 QStringLiteral("tip"),
                                 QMessageBox::Ok,
                                 QMessageBox::NoButton,
                                 42),
              42);
    EXPECT_EQ(theme->showMessage(
                  nullptr, 7, QStringLiteral("text"), QString(), QMessageBox::Ok, QMessageBox::Ok),
              0);
}

TEST_F(ApplicationTest, MessageBoxWithDetailsShowsThemBehindItsButton) {
    start();
    QString seen_title, seen_details;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        seen_title = box->windowTitle();
        seen_details = box->detailedText();
        box->button(QMessageBox::No)->click();
    });
    const int result = ApplicationBase::theme()->showMessage(nullptr,
                                                             Theme::Question,
                                                             QStringLiteral("Continue?"),
                                                             QStringLiteral("at line 3"),
                                                             QMessageBox::Yes | QMessageBox::No,
                                                             QMessageBox::Yes);
    EXPECT_EQ(result, QMessageBox::No);
    EXPECT_EQ(seen_title, QStringLiteral("Norvik Quarvel"));
    EXPECT_EQ(seen_details, QStringLiteral("at line 3"));

    QTimer::singleShot(0, [] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        // The plain box answers Enter with its default button.
        QTest::keyClick(box, Qt::Key_Return);
    });
    EXPECT_EQ(showWarning(nullptr,
                          QStringLiteral("Careful"),
                          QMessageBox::Ok | QMessageBox::Cancel,
                          QMessageBox::Cancel),
              QMessageBox::Cancel);
}

TEST_F(ApplicationTest, ExceptionsLeavingAnEventHandlerAreNamed) {
    start();
    struct Throwing : QObject {
        bool event(QEvent*) override { throw std::runtime_error("broken handler"); }
    } receiver;
    QEvent event(QEvent::User);
    testing::internal::CaptureStderr();
    EXPECT_THROW(QCoreApplication::sendEvent(&receiver, &event), std::runtime_error);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("Error sending QEvent to "), std::string::npos) << printed;
    EXPECT_NE(printed.find(": broken handler\n"), std::string::npos) << printed;
}

TEST(Theme, NamesAndHighDpiDecision) {
    EXPECT_EQ(Theme::create(QStringLiteral("Classic")), nullptr);
    EXPECT_EQ(Theme::create(QStringLiteral("")), nullptr);
    std::unique_ptr<Theme> classic(Theme::create(QStringLiteral("classic")));
    ASSERT_TRUE(classic);
    EXPECT_EQ(classic->settingsGroup(), QStringLiteral("main"));
    EXPECT_EQ(classic->iconSize(), 32);

    struct Case {
        const char* name;
        QVariant stored;
        double dpi_x, dpi_y;
        bool high;
    };
    const Case cases[] = {
        {"144 dpi screen", QVariant(), 144, 96, true},
        {"139 dpi screen", QVariant(), 139, 139, false},
        {"tall pixels", QVariant(), 96, 150, true},
        {"stored off wins", QVariant(false), 300, 300, false},
        {"stored on wins", QVariant(QStringLiteral("true")), 96, 96, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(highDpiFromSettingsOrScreen(c.stored, c.dpi_x, c.dpi_y), c.high);
    }
}

TEST(Theme, InitNeedsAnApplication) {
    try {
        Theme::init();
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Theme::init(): null application");
    }
}

TEST(AbstractConsole, OnlyOneAtATime) {
    struct TestConsole : AbstractConsole {
        void attach(QBoxLayout*) override {}
        void write(const QString& text, int) override { text_ += text; }
        void clear() override { text_.clear(); }
        void saveLog() override {}
        QString text() const override { return text_; }
        void styleChanged() override { ++style_changes; }
        QString text_;
        int style_changes = 0;
    };
    {
        TestConsole first;
        EXPECT_EQ(AbstractConsole::instance(), &first);
        try {
            TestConsole second;
            FAIL() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "AbstractConsole already exists");
        }
        EXPECT_EQ(AbstractConsole::instance(), &first);
        ConsoleStyle::apply(ConsoleStyle());
        EXPECT_EQ(first.style_changes, 1);
    }
    EXPECT_EQ(AbstractConsole::instance(), nullptr);
    TestConsole again;
    EXPECT_EQ(AbstractConsole::instance(), &again);
}

}  // namespace
}  // namespace quarvel
