#include "app/application.h"

#include "app/signal_mapper.h"
#include "core/mutex.h"
#include "document/workspace.h"

#include <QApplication>
#include <QIcon>

namespace quarvel {

namespace {

// Guards the current-document pointer only; held just long enough to copy or swap it.
Mutex& documentMutex() {
    static Mutex mutex;
    return mutex;
}

}  // namespace

Application::Application(int& argc, char** argv, bool gui)
    : ApplicationBase(argc, argv, gui), mapper_(std::make_unique<SignalMapper>()) {
    mapper_->map(Workspace::modifiedSignal(), this, &Application::workspaceModified);
    if (gui) {
        QIcon icon;
        icon.addFile(QStringLiteral(":/images/app_icon16.png"));
        icon.addFile(QStringLiteral(":/images/app_icon32.png"));
        icon.addFile(QStringLiteral(":/images/app_icon48.png"));
        QApplication::setWindowIcon(icon);
    }
    appSettings().load(*settings());
}

Application::~Application() {
    // The record goes into the store first; the base then writes the store to the file.
    appSettings().save(*settings());
    {
        MutexLock lock(documentMutex());
        workspace_.reset();
    }
    mapper_.reset();
}

Application* Application::instance() {
    return qobject_cast<Application*>(ApplicationBase::instance());
}

std::shared_ptr<Workspace> Application::workspace() const {
    MutexLock lock(documentMutex());
    return workspace_;
}

void Application::setWorkspace(const std::shared_ptr<Workspace>& workspace) {
    // The mapper switches first, so notifications that worker threads still send about the
    // previous document are dropped instead of reaching the GUI.
    mapper_->setWorkspace(workspace);
    MutexLock lock(documentMutex());
    if (workspace_ == workspace) {
        lock.unlock();
        Q_EMIT workspaceSaved(workspace.get());
        return;
    }
    std::shared_ptr<Workspace> previous = std::move(workspace_);
    workspace_ = workspace;
    lock.unlock();
    // The previous document is released outside the lock: its destructor may take other locks.
    previous.reset();
    Q_EMIT workspaceLoaded(workspace.get());
}

void Application::newWorkspace() {
    auto workspace = std::make_shared<Workspace>();
    workspace->setModifiedFlag(false, false);
    setWorkspace(workspace);
}

void setAppSettings(const AppSettings& settings) {
    const AppSettings previous = appSettings();
    appSettings() = settings;
    ApplicationBase* app = ApplicationBase::instance();
    if (app && settings.language != previous.language) app->loadTranslation(settings.language);
}

}  // namespace quarvel
