#pragma once

#include "app/qt_utf8_codec.h"
#include "app/settings_store.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

class QCoreApplication;
class QMainWindow;
class QTranslator;

namespace quarvel {

class Theme;

// What the start-up banner reports of the machine; gathered by printSystemInfo and kept apart
// so that the banner's wording can be produced for any machine.
struct SystemInfo {
    std::string cpu_brand;  // empty when the processor reports none
    int cpu_class = 0;      // 1 laptop, 2 desktop, 3 server, other values unknown
    std::uint32_t cpu_signature = 0;
    std::optional<std::uint64_t> total_memory;  // bytes; empty when it cannot be read
};

// The process-wide root object of the GUI program: the product identity and version, the Qt
// application object, the settings store, the current theme and the installed translations.
// Exactly one exists; every other part reaches these through the static accessors. Start-up sets
// the identity and version before constructing it. GUI thread only.
class ApplicationBase : public QObject {
    Q_OBJECT

public:
    struct Version {
        int major = 0;
        int minor = 0;
        int patch = 0;
        int build = 0;
    };

    // gui selects a QApplication over a QCoreApplication. Qt removes its own options from
    // argc and argv.
    ApplicationBase(int& argc, char** argv, bool gui);
    ~ApplicationBase() override;
    ApplicationBase(const ApplicationBase&) = delete;
    ApplicationBase& operator=(const ApplicationBase&) = delete;

    static ApplicationBase* instance();

    // Identity strings, empty until start-up sets them.
    static QString organizationName();
    static void setOrganizationName(const QString& name);
    static QString organizationDomain();
    static void setOrganizationDomain(const QString& domain);
    static QString productName();
    static void setProductName(const QString& name);
    static QString editionName();
    static void setEditionName(const QString& name);
    static QString applicationName();
    static void setApplicationName(const QString& name);
    static QString noticeText();
    static void setNoticeText(const QString& text);
    static QString websiteUrl();
    static void setWebsiteUrl(const QString& url);
    static QString downloadsUrl();
    static void setDownloadsUrl(const QString& url);
    static QString updateInfoUrl();
    static void setUpdateInfoUrl(const QString& url);
    static QString crashReportUrl();
    static void setCrashReportUrl(const QString& url);
    static QString splashImage();
    static void setSplashImage(const QString& path);

    // The organisation name, a space and the product name: the title of every message box.
    static QString fullProductName();

    static void setVersion(const Version& version);
    static Version version();
    // "major.minor.patch build N".
    static QString versionString();
    static int platformBits() { return 64; }
    static QString platformName() { return QStringLiteral("Linux"); }

    static SettingsStore* settings();
    static void loadSettings();
    static void syncSettings();

    // The current theme; null before the first setTheme.
    static Theme* theme();
    // The icon folder of the current theme; empty without a theme.
    static QString currentIconFolder();
    // Takes ownership of theme and installs it; a null theme changes nothing.
    void setTheme(Theme* theme);

    // Languages that have translation files in the lang folder beside the executable.
    static QStringList availableLanguages();
    // Replaces the installed translations by every file of the lang folder matching
    // "*_<language>.qm"; a language without files leaves none installed.
    void loadTranslation(const QString& language);
    void removeTranslations();

    // Folders of a named kind of data that exist, in search order: beside the executable, in
    // the per-user application data location, and in the generic data location below
    // data/<organisation>/<application>. create makes the two per-user folders first.
    static QStringList dataFolders(const QString& name, bool create);
    // Absolute paths of the regular files (not links) of those folders that match any of the
    // space-separated patterns, folder by folder in name order.
    static QStringList dataFiles(const QString& name, const QString& patterns, bool create);

    // The start-up banner: product, version, platform, processor and memory lines.
    static void printSystemInfo();

    // Called whenever the theme changes; derived classes extend it and call this version first.
    virtual void applyThemeColors();

Q_SIGNALS:
    void themeChanged();

private:
    std::unique_ptr<QCoreApplication> app_;
    SettingsStore settings_;
    std::unique_ptr<Theme> theme_;
    QList<QTranslator*> translators_;
    // Installed as the process codec for the base's lifetime.
    QtUtf8Codec codec_;
    utf8::Utf8Codec* previous_codec_ = nullptr;
};

// The language codes of the translation files "*_*.qm" in folder: each file name loses everything
// from its last "." on and everything up to its first "_"; duplicates are listed once, in file
// name order. quarvel_pt_BR.qm gives pt_BR.
QStringList languagesInFolder(const QString& folder);

// Writes the banner lines for the current identity and the given machine.
void writeSystemInfo(std::ostream& out, const SystemInfo& info);

// The first top-level widget that is a QMainWindow, or null.
QMainWindow* findMainWindow();

}  // namespace quarvel
