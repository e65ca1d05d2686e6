#include "app/application_base.h"

#include "app/console.h"
#include "app/crash_reporter.h"
#include "app/theme.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QMainWindow>
#include <QPalette>
#include <QSettings>
#include <QStandardPaths>
#include <QTranslator>

#include <cxxabi.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <typeinfo>

namespace quarvel {

namespace {

struct Identity {
    QString organization_name;
    QString organization_domain;
    QString product_name;
    QString edition_name;
    QString application_name;
    QString notice_text;
    QString website_url;
    QString downloads_url;
    QString update_info_url;
    QString crash_report_url;
    QString splash_image;
    ApplicationBase::Version version;
};

Identity& identity() {
    static Identity id;
    return id;
}

ApplicationBase* g_instance = nullptr;

// The readable name of a dynamic type, as a user reporting the message would want to see it.
std::string typeName(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

// The Qt application object, extended to say which event and receiver an escaping exception
// came from before it travels on to the caller of the event loop.
template <typename Base>
class DerivedApplication : public Base {
public:
    DerivedApplication(int& argc, char** argv) : Base(argc, argv) {}

    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return Base::notify(receiver, event);
        } catch (const std::exception& e) {
            std::cerr << "Error sending " << typeName(typeid(*event)) << " to "
                      << typeName(typeid(*receiver)) << ": " << e.what() << std::endl;
            throw;
        }
    }
};

QString translationFolder() {
    return QCoreApplication::applicationDirPath() + "/lang";
}

}  // namespace

ApplicationBase::ApplicationBase(int& argc, char** argv, bool gui) {
    if (gui) {
        app_ = std::make_unique<DerivedApplication<QApplication>>(argc, argv);
    } else {
        app_ = std::make_unique<DerivedApplication<QCoreApplication>>(argc, argv);
    }

    const Identity& id = identity();
    const Version& v = id.version;
    CrashReporter::Details details;
    details.vendor = id.organization_name.toStdString();
    details.product = id.application_name.toStdString();
    details.version =
        QString::asprintf("%d.%d.%d.%d", v.major, v.minor, v.patch, v.build).toStdString();
    details.submit_url = id.crash_report_url.toStdString();
    const QString exe = QCoreApplication::applicationFilePath();
    details.executable_folder = exe.left(exe.lastIndexOf(QLatin1Char('/'))).toStdString();
    CrashReporter::install(details);

    QCoreApplication::setOrganizationName(id.organization_name);
    QCoreApplication::setOrganizationDomain(id.organization_domain);
    QCoreApplication::setApplicationName(id.application_name);

    g_instance = this;
    previous_codec_ = setUtf8Codec(&codec_);

    // Numbers in files and settings are always written with a "." decimal point.
    std::setlocale(LC_NUMERIC, "C");
    QLocale c_locale(QLocale::C, QLocale::AnyCountry);
    c_locale.setNumberOptions(QLocale::DefaultNumberOptions);
    QLocale::setDefault(c_locale);

    settings_.load();

    if (gui) {
        Theme::init();
        QSettings persistent;
        persistent.setFallbacksEnabled(false);
        const QString name =
            persistent.value(QStringLiteral("main/theme"), QStringLiteral("classic")).toString();
        Theme* theme = Theme::create(name);
        if (!theme) theme = new ClassicTheme();
        setTheme(theme);
    }
}

ApplicationBase::~ApplicationBase() {
    settings_.sync();
    removeTranslations();
    theme_.reset();
    app_.reset();
    g_instance = nullptr;
    setUtf8Codec(previous_codec_);
    CrashReporter::remove();
}

ApplicationBase* ApplicationBase::instance() {
    return g_instance;
}

QString ApplicationBase::organizationName() {
    return identity().organization_name;
}
void ApplicationBase::setOrganizationName(const QString& name) {
    identity().organization_name = name;
}
QString ApplicationBase::organizationDomain() {
    return identity().organization_domain;
}
void ApplicationBase::setOrganizationDomain(const QString& domain) {
    identity().organization_domain = domain;
}
QString ApplicationBase::productName() {
    return identity().product_name;
}
void ApplicationBase::setProductName(const QString& name) {
    identity().product_name = name;
}
QString ApplicationBase::editionName() {
    return identity().edition_name;
}
void ApplicationBase::setEditionName(const QString& name) {
    identity().edition_name = name;
}
QString ApplicationBase::applicationName() {
    return identity().application_name;
}
void ApplicationBase::setApplicationName(const QString& name) {
    identity().application_name = name;
}
QString ApplicationBase::noticeText() {
    return identity().notice_text;
}
void ApplicationBase::setNoticeText(const QString& text) {
    identity().notice_text = text;
}
QString ApplicationBase::websiteUrl() {
    return identity().website_url;
}
void ApplicationBase::setWebsiteUrl(const QString& url) {
    identity().website_url = url;
}
QString ApplicationBase::downloadsUrl() {
    return identity().downloads_url;
}
void ApplicationBase::setDownloadsUrl(const QString& url) {
    identity().downloads_url = url;
}
QString ApplicationBase::updateInfoUrl() {
    return identity().update_info_url;
}
void ApplicationBase::setUpdateInfoUrl(const QString& url) {
    identity().update_info_url = url;
}
QString ApplicationBase::crashReportUrl() {
    return identity().crash_report_url;
}
void ApplicationBase::setCrashReportUrl(const QString& url) {
    identity().crash_report_url = url;
}
QString ApplicationBase::splashImage() {
    return identity().splash_image;
}
void ApplicationBase::setSplashImage(const QString& path) {
    identity().splash_image = path;
}

QString ApplicationBase::fullProductName() {
    return identity().organization_name + QLatin1Char(' ') + identity().product_name;
}

void ApplicationBase::setVersion(const Version& version) {
    identity().version = version;
}

ApplicationBase::Version ApplicationBase::version() {
    return identity().version;
}

QString ApplicationBase::versionString() {
    const Version& v = identity().version;
    return QStringLiteral("%1.%2.%3 build %4").arg(v.major).arg(v.minor).arg(v.patch).arg(v.build);
}

SettingsStore* ApplicationBase::settings() {
    return g_instance ? &g_instance->settings_ : nullptr;
}

void ApplicationBase::loadSettings() {
    if (g_instance) g_instance->settings_.load();
}

void ApplicationBase::syncSettings() {
    if (g_instance) g_instance->settings_.sync();
}

Theme* ApplicationBase::theme() {
    return g_instance ? g_instance->theme_.get() : nullptr;
}

QString ApplicationBase::currentIconFolder() {
    Theme* current = theme();
    return current ? current->iconFolder() : QString();
}

void ApplicationBase::setTheme(Theme* theme) {
    if (!theme) return;
    theme_.reset(theme);
    theme_->apply();
    // Every top-level widget re-runs its retranslation, which also picks the new icons.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        QCoreApplication::postEvent(widget, new QEvent(QEvent::LanguageChange));
    }
    applyThemeColors();
    Q_EMIT themeChanged();
}

QStringList ApplicationBase::availableLanguages() {
    return languagesInFolder(translationFolder());
}

void ApplicationBase::loadTranslation(const QString& language) {
    removeTranslations();
    QDir dir(translationFolder());
    const QStringList files = dir.entryList(
        QStringList{QStringLiteral("*_%1.qm").arg(language)}, QDir::Files, QDir::Name);
    for (const QString& file : files) {
        auto* translator = new QTranslator(this);
        if (translator->load(dir.absoluteFilePath(file))) {
            translators_.append(translator);
            QCoreApplication::installTranslator(translator);
        } else {
            delete translator;
        }
    }
}

void ApplicationBase::removeTranslations() {
    for (QTranslator* translator : qAsConst(translators_)) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
    translators_.clear();
}

QStringList ApplicationBase::dataFolders(const QString& name, bool create) {
    QStringList folders;
    const QString beside_executable = QCoreApplication::applicationDirPath() + "/" + name;
    if (QFileInfo(beside_executable).isDir()) folders.append(beside_executable);

    const QString app_data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const QString generic_data =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/data/" +
        identity().organization_name + "/" + identity().application_name;
    QStringList bases{app_data};
    if (generic_data != app_data) bases.append(generic_data);
    for (const QString& base : qAsConst(bases)) {
        if (base.isEmpty()) continue;
        const QString folder = base + "/" + name;
        if (create) QDir().mkpath(folder);
        if (QFileInfo(folder).isDir()) folders.append(folder);
    }
    return folders;
}

QStringList ApplicationBase::dataFiles(const QString& name, const QString& patterns, bool create) {
    const QStringList filters = patterns.split(QLatin1Char(' '), Qt::KeepEmptyParts);
    QStringList files;
    for (const QString& folder : dataFolders(name, create)) {
        const QFileInfoList entries =
            QDir(folder).entryInfoList(filters, QDir::Files | QDir::NoSymLinks, QDir::Name);
        for (const QFileInfo& entry : entries) files.append(entry.absoluteFilePath());
    }
    return files;
}

void ApplicationBase::applyThemeColors() {
    Theme* current = theme();
    if (!current) return;
    const QString name = current->name();
    const QPalette palette = QApplication::palette();
    ConsoleStyle style;
    if (name == QLatin1String("classic")) {
        // The classic console keeps the widget's own background and border.
    } else if (name == QLatin1String("dark") || name == QLatin1String("light")) {
        style.background =
            palette.color(name == QLatin1String("dark") ? QPalette::Mid : QPalette::Base);
        style.border = QColor(Qt::transparent);
        style.color2 = palette.color(QPalette::Highlight);
        style.text_color = palette.color(QPalette::Text);
        style.error_color = QColor(163, 21, 21);
        style.color5 = palette.color(QPalette::Text);
        style.notice_color = palette.color(QPalette::Link);
    } else {
        return;
    }
    ConsoleStyle::apply(style);
}

QStringList languagesInFolder(const QString& folder) {
    QDir dir(folder);
    const QStringList files = dir.entryList(
        QStringList{QStringLiteral("*_*.qm")}, QDir::Files, QDir::Name | QDir::IgnoreCase);
    QStringList languages;
    for (const QString& file : files) {
        QString code = file.left(file.lastIndexOf(QLatin1Char('.')));
        code = code.mid(code.indexOf(QLatin1Char('_')) + 1);
        if (!languages.contains(code, Qt::CaseSensitive)) languages.append(code);
    }
    return languages;
}

void writeSystemInfo(std::ostream& out, const SystemInfo& info) {
    out << ApplicationBase::organizationName().toStdString() << ' '
        << ApplicationBase::editionName().toStdString()
        << " Version: " << ApplicationBase::versionString().toStdString() << " ("
        << ApplicationBase::platformBits() << " bit)\n";
    out << "Platform: " << ApplicationBase::platformName().toStdString() << '\n';
    if (!info.cpu_brand.empty()) {
        std::string text = info.cpu_brand;
        if (info.cpu_class == 1) text += " (laptop)";
        if (info.cpu_class == 2) text += " (desktop)";
        if (info.cpu_class == 3) text += " (server)";
        out << "CPU: " << text << '\n';
    }
    if (info.cpu_signature != 0) {
        const std::uint32_t s = info.cpu_signature;
        const unsigned family = ((s >> 8) & 0xF) + ((s >> 20) & 0xFF);
        const unsigned model = (((s >> 16) & 0xF) << 4) | ((s >> 4) & 0xF);
        char hex[16];
        std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(s));
        out << "CPU family: " << family << " model: " << model << " signature: " << hex << "h\n";
    }
    if (info.total_memory) {
        constexpr std::uint64_t kMiB = 1ull << 20;
        constexpr std::uint64_t kGiB = 1ull << 30;
        const std::uint64_t total = *info.total_memory;
        char text[64] = {0};
        if (total > 10 * kGiB) {
            std::snprintf(text, sizeof text, "%.1lf GB", static_cast<double>(total) / kGiB);
        } else if (total > kGiB) {
            std::snprintf(text, sizeof text, "%.2lf GB", static_cast<double>(total) / kGiB);
        } else if (total > kMiB) {
            std::snprintf(text, sizeof text, "%d MB", static_cast<int>((total + kMiB / 2) / kMiB));
        }
        if (text[0]) out << "RAM: " << text << '\n';
    }
    out.flush();
}

QMainWindow* findMainWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<QMainWindow*>(widget)) return window;
    }
    return nullptr;
}

}  // namespace quarvel
