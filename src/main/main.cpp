#include "align/keypoint_archives.h"
#include "app/application.h"
#include "app/command_line_options.h"
#include "app/console.h"
#include "app/crash_reporter.h"
#include "app/identity.h"
#include "app/theme.h"
#include "core/parallel.h"
#include "dense/dense_cloud_builder_points.h"
#include "document/asset_makers.h"
#include "formats/mesh/mesh_formats.h"
#include "gpu/resample.h"
#include "gui/main_window.h"
#include "gui/panes/simple_console.h"
#include "project/project_io.h"

#include <QApplication>
#include <QCoreApplication>
#include <QVariant>

#include <ImfThreading.h>

#include <iostream>
#include <memory>

// Resources compiled into a static library must be registered by name from the program.
static void registerResources() {
    Q_INIT_RESOURCE(quarvel);
}

namespace quarvel {
namespace {

int runGui(const CommandLineOptions& options) {
    consoleFactories().push_back(std::make_shared<SimpleConsoleFactory>());

    const QString language = ApplicationBase::settings()
                                 ->value(QStringLiteral("main/language"), QStringLiteral("en"))
                                 .toString();
    if (!language.isEmpty()) Application::instance()->loadTranslation(language);

    auto window = std::make_unique<MainWindow>();
    ApplicationBase::printSystemInfo();
    window->show();
    Application::instance()->newWorkspace();
    // Draw the window before anything slow happens.
    QCoreApplication::processEvents();

    if (!options.project_path.empty()) {
        std::cerr << "Opening projects is not available in this build; starting without \""
                  << options.project_path << "\"" << std::endl;
    }

    if (Theme* theme = ApplicationBase::theme()) theme->onMainWindowReady();
    const int result = window->isVisible() ? QApplication::exec() : 0;
    window.reset();
    return result;
}

int run(int argc, char** argv) {
    registerResources();
    setProductIdentity();

    CommandLineOptions options;
    if (!options.parseArgv(argc, argv)) {
        printUsage();
        return 0;
    }
    if (options.print_version_number) {
        const ApplicationBase::Version v = ApplicationBase::version();
        std::cout << v.major << '.' << v.minor << '.' << v.patch << std::endl;
        return 0;
    }
    if (options.print_version) {
        printVersion(std::cout);
        return 0;
    }

    if (!options.crash_email.empty()) CrashReporter::setContactEmail(options.crash_email);
    if (!options.crash_comment.empty()) CrashReporter::setComment(options.crash_comment);
    if (options.auto_submit) CrashReporter::setAutoSubmit(true);

    Application app(argc, argv, true);
    // Qt has taken its own options; this pass decides the project and reports the first unknown
    // argument. Start-up goes on whatever it finds.
    (void)options.parseArguments(QCoreApplication::arguments());

    Imf::setGlobalThreadCount(processorCount());
    // Image resampling takes the GPU path on threads that hold a GPU context.
    gpu::installResampleHooks();
    // The document reaches its project documents and product archives through the project
    // layer.
    installProjectIo();
    installDensePointsBuilder();
    // Keypoint blocks of tie-point clouds keep their keypoints in archives of their own.
    installKeypointArchives();
    // Mesh models read and write their PLY mesh entries through the mesh formats.
    installMeshFormats();
    // Frames read from a project get real products through the makers of every asset kind.
    registerAssetMakers();
    setAppSettings(AppSettings(appSettings()));
    return runGui(options);
}

}  // namespace
}  // namespace quarvel

int main(int argc, char** argv) {
    return quarvel::run(argc, argv);
}
