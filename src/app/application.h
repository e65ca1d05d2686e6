#pragma once

#include "app/app_settings.h"
#include "app/application_base.h"

#include <memory>

namespace quarvel {

class SignalMapper;
class Workspace;

// The one application object of a run. It holds the current document for every GUI part,
// announces a new current document and the document's changes with Qt signals on the GUI
// thread, loads the settings record at start and writes it back at the end. Created by main on its
// stack.
//
// workspace() and setWorkspace() may be called from any thread: a process-wide lock guards the
// pointer and callers always work on their own copy. Everything else runs on the GUI thread.
class Application : public ApplicationBase {
    Q_OBJECT

public:
    Application(int& argc, char** argv, bool gui);
    ~Application() override;

    static Application* instance();

    // A copy of the current document; empty only before the first newWorkspace.
    std::shared_ptr<Workspace> workspace() const;
    // Makes workspace current. The same document again announces a finished save
    // (workspaceSaved); another document announces a load (workspaceLoaded). Both signals are
    // emitted on the calling thread.
    void setWorkspace(const std::shared_ptr<Workspace>& workspace);
    // Makes a new, unmodified, empty document current.
    void newWorkspace();

    // The queue that carries document notifications to the GUI thread.
    SignalMapper* signalMapper() const { return mapper_.get(); }

Q_SIGNALS:
    void workspaceLoaded(Workspace* doc);
    void workspaceSaved(Workspace* doc);
    // A change of the current document, delivered on the GUI thread.
    void workspaceModified(Workspace* doc, int flags);

private:
    std::unique_ptr<SignalMapper> mapper_;
    std::shared_ptr<Workspace> workspace_;
};

// Installs settings as the global record and applies what changed: a new language installs its
// translations.
void setAppSettings(const AppSettings& settings);

}  // namespace quarvel
