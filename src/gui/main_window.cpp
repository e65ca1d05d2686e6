#include "gui/main_window.h"

#include "app/application.h"
#include "app/console.h"
#include "app/settings_store.h"
#include "app/theme.h"
#include "document/workspace.h"

#include <QCloseEvent>
#include <QDockWidget>
#include <QFileInfo>
#include <QStatusBar>
#include <QTimer>

namespace quarvel {

namespace {

MainWindow* g_main_window = nullptr;

constexpr int kMaxRecentFiles = 5;
const char kGeometryKey[] = "geometry";
const char kWindowStateKey[] = "windowState";
const char kRecentFilesKey[] = "recentFileList";

SettingsStore* store() {
    return ApplicationBase::settings();
}

}  // namespace

MainWindow::MainWindow() : QMainWindow(nullptr) {
    g_main_window = this;

    setDockNestingEnabled(true);
    setDocumentMode(true);
    setCorner(Qt::TopLeftCorner, Qt::LeftDockWidgetArea);
    setCorner(Qt::BottomLeftCorner, Qt::LeftDockWidgetArea);
    setCorner(Qt::TopRightCorner, Qt::RightDockWidgetArea);
    setCorner(Qt::BottomRightCorner, Qt::RightDockWidgetArea);

    restoreWindowState();
    updateWindowTitle();
    retranslate();

    if (Application* app = Application::instance()) {
        connect(app, &Application::workspaceLoaded, this, &MainWindow::onWorkspaceLoaded);
        connect(app, &Application::workspaceSaved, this, &MainWindow::onWorkspaceSaved);
        connect(app, &Application::workspaceModified, this, &MainWindow::onWorkspaceModified);
    }

    if (SettingsStore* settings = store()) {
        ConsoleStyle style = ConsoleStyle::current();
        style.load(*settings);
        ConsoleStyle::apply(style);
    }
}

MainWindow::~MainWindow() {
    if (g_main_window == this) g_main_window = nullptr;
}

MainWindow* MainWindow::instance() {
    return g_main_window;
}

void MainWindow::setStateFlags(int mask, bool on) {
    if (on) {
        state_flags_ |= mask;
    } else {
        state_flags_ &= ~mask;
    }
}

void MainWindow::scheduleUpdate() {
    if (update_pending_) return;
    update_pending_ = true;
    QTimer::singleShot(0, this, &MainWindow::onUpdateUI);
}

void MainWindow::setModified(bool modified) {
    if (modified == modified_) return;
    modified_ = modified;
    scheduleUpdate();
}

void MainWindow::saveWindowState() {
    SettingsStore* settings = store();
    if (!settings) return;
    settings->setValue(QString::fromLatin1(kGeometryKey), saveGeometry(), QVariant());
    settings->setValue(QString::fromLatin1(kWindowStateKey), saveState(0), QVariant());
}

void MainWindow::restoreWindowState() {
    SettingsStore* settings = store();
    if (!settings) return;
    restoreGeometry(settings->value(QString::fromLatin1(kGeometryKey)).toByteArray());
    restoreState(settings->value(QString::fromLatin1(kWindowStateKey)).toByteArray(), 0);
}

void MainWindow::setCurrentFile(const QString& path) {
    project_path_ = path;
    setWindowModified(false);
    SettingsStore* settings = store();
    if (!path.isEmpty() && settings) {
        QStringList files = settings->value(QString::fromLatin1(kRecentFilesKey)).toStringList();
        files.removeAll(path);
        files.prepend(path);
        while (files.size() > kMaxRecentFiles) files.removeLast();
        settings->setValue(QString::fromLatin1(kRecentFilesKey), files, QVariant());
    }
    updateWindowTitle();
}

void MainWindow::updateWindowTitle() {
    QString title =
        project_path_.isEmpty() ? QStringLiteral("Untitled") : QFileInfo(project_path_).fileName();
    title += QStringLiteral("[*] ") + QChar(0x2014) + QLatin1Char(' ') +
             ApplicationBase::organizationName() + QLatin1Char(' ') +
             ApplicationBase::editionName();
    Application* app = Application::instance();
    std::shared_ptr<Workspace> doc = app ? app->workspace() : nullptr;
    if (doc && doc->isReadOnly()) title += tr(" [Read-only]");
    setWindowTitle(title);
}

void MainWindow::retranslate() {
    statusBar()->showMessage(tr("Ready"));
}

int MainWindow::messageBoxInformation(const QString& message,
                                      QMessageBox::StandardButtons buttons,
                                      QMessageBox::StandardButton default_button) {
    return showInformation(this, message, buttons, default_button);
}

int MainWindow::messageBoxWarning(const QString& message,
                                  QMessageBox::StandardButtons buttons,
                                  QMessageBox::StandardButton default_button) {
    return showWarning(this, message, buttons, default_button);
}

int MainWindow::messageBoxQuestion(const QString& message,
                                   QMessageBox::StandardButtons buttons,
                                   QMessageBox::StandardButton default_button) {
    return showQuestion(this, message, buttons, default_button);
}

int MainWindow::messageBoxReadOnly() {
    return messageBoxInformation(tr("The project can't be modified in read-only mode."));
}

void MainWindow::onFullScreen() {
    if (isFullScreen()) {
        showNormal();
        restoreWindowState();
        return;
    }
    saveWindowState();
    // The panes go away while full screen; the restored layout brings them back as they were.
    for (QDockWidget* dock : findChildren<QDockWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        dock->setVisible(false);
    }
    showFullScreen();
}

void MainWindow::onUpdateUI() {
    setWindowModified(modified_);
    update_pending_ = false;
}

void MainWindow::onWorkspaceLoaded(Workspace* doc) {
    if (!doc) return;
    scheduleUpdate();
    setCurrentFile(QString::fromStdString(doc->path()));
    setModified(doc->isModified(true));
}

void MainWindow::onWorkspaceSaved(Workspace* doc) {
    if (!doc) return;
    setCurrentFile(QString::fromStdString(doc->path()));
    setModified(false);
}

void MainWindow::onWorkspaceModified(Workspace*, int) {
    setModified(true);
    scheduleUpdate();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Full-screen geometry is not the layout to come back to.
    if (!isFullScreen()) saveWindowState();
    if (SettingsStore* settings = store()) ConsoleStyle::current().save(*settings);
    event->accept();
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    QTimer::singleShot(0, this, &MainWindow::restored);
}

void MainWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QMainWindow::changeEvent(event);
}

}  // namespace quarvel
