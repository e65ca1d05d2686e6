#pragma once

#include <QMainWindow>
#include <QMessageBox>
#include <QString>

namespace quarvel {

class Workspace;

// The application's one top-level window. It follows the application's current document: its
// title names the project file and shows an asterisk while the document has unsaved changes.
// Document changes only record the new state and schedule one deferred refresh per pass of the
// event loop. The window keeps its geometry and dock layout in the settings store between runs.
// A process-wide pointer reaches the window from the start of its construction until its
// destruction begins; callers check it for null. GUI thread only.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    MainWindow();
    ~MainWindow() override;

    // The window, or null outside its lifetime.
    static MainWindow* instance();

    // Bit 0x1 is set while the timeline plays frames.
    int stateFlags() const { return state_flags_; }
    void setStateFlags(int mask, bool on);

    // Queues one onUpdateUI unless one is already queued.
    void scheduleUpdate();
    // A changed value schedules a refresh, which shows it in the title.
    void setModified(bool modified);
    bool isModified() const { return modified_; }

    // Stores the geometry under "geometry" and the dock layout under "windowState".
    void saveWindowState();
    // Restores both; a missing or damaged value leaves the current layout.
    void restoreWindowState();

    // The project file shown in the title; empty for an untitled document.
    const QString& projectPath() const { return project_path_; }
    // Makes path the current project file, puts it first in "recentFileList" (at most five
    // paths, newest first) and updates the title.
    void setCurrentFile(const QString& path);
    // "<file name or Untitled>[*] — <organisation> <edition>", then " [Read-only]" when the
    // current document may not be written.
    void updateWindowTitle();

    // Re-applies every translated text.
    void retranslate();

Q_SIGNALS:
    // Emitted after every show of the window.
    void restored();

public Q_SLOTS:
    int messageBoxInformation(const QString& message,
                              QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                              QMessageBox::StandardButton default_button = QMessageBox::NoButton);
    int messageBoxWarning(const QString& message,
                          QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                          QMessageBox::StandardButton default_button = QMessageBox::NoButton);
    int messageBoxQuestion(const QString& message,
                           QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                           QMessageBox::StandardButton default_button = QMessageBox::NoButton);
    int messageBoxReadOnly();

    // Toggles full-screen mode. Entering stores the layout; leaving brings it back.
    void onFullScreen();

    // The deferred refresh: shows the modified state in the title.
    void onUpdateUI();

    void onWorkspaceLoaded(Workspace* doc);
    void onWorkspaceSaved(Workspace* doc);
    void onWorkspaceModified(Workspace* doc, int flags);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString project_path_;
    bool modified_ = false;
    int state_flags_ = 0;
    bool update_pending_ = false;
};

}  // namespace quarvel
