#include "gui/main_window.h"

#include "app/application.h"
#include "app/identity.h"
#include "document/workspace.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>

#include <gtest/gtest.h>

#include <thread>

namespace quarvel {
namespace {

// A running Application, as start-up makes it, with the settings file in a fresh folder.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        setProductIdentity();
        QSettings::setPath(
            QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(dir_.path()));
        app_ = std::make_unique<Application>(argc_, argv_, true);
    }

    void TearDown() override { app_.reset(); }

    test::TempDir dir_;
    int argc_ = 1;
    char arg0_[8] = "quarvel";
    char* argv_[2] = {arg0_, nullptr};
    std::unique_ptr<Application> app_;
};

const QString kUntitled =
    QStringLiteral("Untitled[*] ") + QChar(0x2014) + QStringLiteral(" Norvik Quarvel Standard");

TEST_F(MainWindowTest, ShowsAndClosesWithAnEmptyDocument) {
    auto window = std::make_unique<MainWindow>();
    EXPECT_EQ(MainWindow::instance(), window.get());
    QSignalSpy restored(window.get(), &MainWindow::restored);

    window->show();
    app_->newWorkspace();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // The window may already have passed its zero-delay shot while becoming exposed.
    EXPECT_TRUE(restored.count() == 1 || restored.wait(2000));
    EXPECT_EQ(window->windowTitle(), kUntitled);
    EXPECT_FALSE(window->isWindowModified());
    EXPECT_EQ(window->statusBar()->currentMessage(), QStringLiteral("Ready"));

    EXPECT_TRUE(window->close());
    EXPECT_FALSE(window->isVisible());
    // Closing stored the layout for the next run.
    EXPECT_TRUE(ApplicationBase::settings()->contains(QStringLiteral("geometry")));
    EXPECT_TRUE(ApplicationBase::settings()->contains(QStringLiteral("windowState")));
    window.reset();
    EXPECT_EQ(MainWindow::instance(), nullptr);
}

TEST_F(MainWindowTest, RestoresGeometryAndDocksOfTheLastRun) {
    {
        MainWindow window;
        auto* dock = new QDockWidget(QStringLiteral("Photos"), &window);
        dock->setObjectName(QStringLiteral("Photos"));
        window.addDockWidget(Qt::BottomDockWidgetArea, dock);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.resize(640, 480);
        dock->hide();
        QTest::qWait(50);
        window.close();
    }
    // The store keeps the layout for the next window; the settings store tests cover the file.
    MainWindow window;
    auto* dock = new QDockWidget(QStringLiteral("Photos"), &window);
    dock->setObjectName(QStringLiteral("Photos"));
    window.addDockWidget(Qt::BottomDockWidgetArea, dock);
    window.restoreWindowState();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.size(), QSize(640, 480));
    EXPECT_FALSE(dock->isVisible());
}

TEST_F(MainWindowTest, FullScreenHidesPanesAndLeavingRestoresThem) {
    MainWindow window;
    auto* shown = new QDockWidget(QStringLiteral("Workspace"), &window);
    shown->setObjectName(QStringLiteral("Workspace"));
    auto* hidden = new QDockWidget(QStringLiteral("Timeline"), &window);
    hidden->setObjectName(QStringLiteral("Timeline"));
    window.addDockWidget(Qt::LeftDockWidgetArea, shown);
    window.addDockWidget(Qt::LeftDockWidgetArea, hidden);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    hidden->hide();
    QTest::qWait(20);

    window.onFullScreen();
    QTest::qWait(50);
    EXPECT_TRUE(window.isFullScreen());
    EXPECT_FALSE(shown->isVisible());
    // Closing in full screen does not store the full-screen layout.
    const QVariant stored = ApplicationBase::settings()->value(QStringLiteral("geometry"));
    QCloseEvent close;
    QCoreApplication::sendEvent(&window, &close);
    EXPECT_TRUE(close.isAccepted());
    EXPECT_EQ(ApplicationBase::settings()->value(QStringLiteral("geometry")), stored);

    window.onFullScreen();
    QTest::qWait(50);
    EXPECT_FALSE(window.isFullScreen());
    EXPECT_TRUE(shown->isVisible());
    EXPECT_FALSE(hidden->isVisible());
}

TEST_F(MainWindowTest, TitleFollowsTheDocument) {
    MainWindow window;
    app_->newWorkspace();

    auto saved = std::make_shared<Workspace>();
    saved->setPath("/data/survey/site.qvx");
    app_->setWorkspace(saved);
    EXPECT_EQ(window.projectPath(), QStringLiteral("/data/survey/site.qvx"));
    EXPECT_TRUE(window.windowTitle().startsWith(QStringLiteral("site.qvx[*] ")));
    // A new document is modified until it is saved.
    EXPECT_TRUE(window.isModified());
    QTest::qWait(10);
    EXPECT_TRUE(window.isWindowModified());

    app_->setWorkspace(saved);  // the same document again: a finished save
    EXPECT_FALSE(window.isModified());
    QTest::qWait(10);
    EXPECT_FALSE(window.isWindowModified());
    EXPECT_EQ(ApplicationBase::settings()->value(QStringLiteral("recentFileList")).toStringList(),
              QStringList{QStringLiteral("/data/survey/site.qvx")});

    app_->newWorkspace();
    EXPECT_EQ(window.windowTitle(), kUntitled);
}

TEST_F(MainWindowTest, ChangesMadeInAWorkerThreadMarkTheWindow) {
    MainWindow window;
    app_->newWorkspace();
    QCoreApplication::processEvents();
    ASSERT_FALSE(window.isWindowModified());

    std::shared_ptr<Workspace> doc = app_->workspace();
    std::thread worker([doc] { doc->setModified(true, 4); });
    worker.join();
    EXPECT_FALSE(window.isModified());  // nothing reaches the window outside its thread
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.isModified());
    EXPECT_TRUE(window.isWindowModified());

    // A change of a document that is no longer current never reaches the window.
    app_->newWorkspace();
    QCoreApplication::processEvents();
    ASSERT_FALSE(window.isModified());
    std::thread stale([doc] { doc->setModified(true, 1); });
    stale.join();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(window.isModified());
}

TEST_F(MainWindowTest, RecentFilesKeepTheNewestFive) {
    MainWindow window;
    for (const char* name : {"a", "b", "c", "d", "e", "b", "f"}) {
        window.setCurrentFile(QStringLiteral("/p/%1.qvx").arg(QLatin1String(name)));
    }
    EXPECT_EQ(ApplicationBase::settings()->value(QStringLiteral("recentFileList")).toStringList(),
              (QStringList{QStringLiteral("/p/f.qvx"),
                           QStringLiteral("/p/b.qvx"),
                           QStringLiteral("/p/e.qvx"),
                           QStringLiteral("/p/d.qvx"),
                           QStringLiteral("/p/c.qvx")}));
}

TEST_F(MainWindowTest, ChangesShowInTheTitleOnlyAtTheDeferredRefresh) {
    MainWindow window;
    for (int i = 0; i < 20; ++i) window.setModified(i % 2 == 0);
    window.setModified(true);
    // Nothing is refreshed inside the change itself.
    EXPECT_TRUE(window.isModified());
    EXPECT_FALSE(window.isWindowModified());
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.isWindowModified());

    window.setModified(false);
    window.setModified(false);
    EXPECT_TRUE(window.isWindowModified());
    QCoreApplication::processEvents();
    EXPECT_FALSE(window.isWindowModified());
}

}  // namespace
}  // namespace quarvel
