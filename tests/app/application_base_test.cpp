#include "app/application_base.h"

#include "app/crash_reporter.h"
#include "app/identity.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sstream>

namespace quarvel {
namespace {

TEST(ApplicationBase, IdentityAndVersionStrings) {
    setProductIdentity();
    EXPECT_EQ(ApplicationBase::versionString(), QStringLiteral("1.4.5 build 7354"));
    EXPECT_EQ(ApplicationBase::fullProductName(), QStringLiteral("Norvik Quarvel"));
    EXPECT_EQ(ApplicationBase::editionName(), QStringLiteral("Quarvel Standard"));
    EXPECT_EQ(ApplicationBase::applicationName(), QStringLiteral("Quarvel"));
    EXPECT_TRUE(ApplicationBase::updateInfoUrl().endsWith(QStringLiteral("/current/quarvel.txt")));
    EXPECT_TRUE(ApplicationBase::downloadsUrl().endsWith(QStringLiteral("/downloads/")));
    EXPECT_TRUE(ApplicationBase::crashReportUrl().endsWith(QStringLiteral("/crash/submit.php")));
}

TEST(ApplicationBase, SystemInfoBanner) {
    setProductIdentity();
    const std::string head =
        "Norvik Quarvel Standard Version: 1.4.5 build 7354 (64 bit)\nPlatform: Linux\n";
    struct Case {
        const char* name;
        SystemInfo info;
        std::string tail;
    };
    const std::uint64_t kMiB = 1ull << 20, kGiB = 1ull << 30;
    const Case cases[] = {
        {"nothing known", {}, ""},
        {"desktop processor",
         {"Some CPU 3000", 2, 0x906EA, std::nullopt},
         "CPU: Some CPU 3000 (desktop)\nCPU family: 6 model: 158 signature: 906EAh\n"},
        {"server processor with extended family",
         {"Big Iron", 3, 0x00A00F11, std::nullopt},
         "CPU: Big Iron (server)\nCPU family: 25 model: 1 signature: A00F11h\n"},
        {"unknown class adds nothing", {"Mystery", 7, 0, std::nullopt}, "CPU: Mystery\n"},
        {"exactly 1 GiB", {"", 0, 0, kGiB}, "RAM: 1024 MB\n"},
        {"8 GiB", {"", 0, 0, 8 * kGiB}, "RAM: 8.00 GB\n"},
        {"exactly 10 GiB", {"", 0, 0, 10 * kGiB}, "RAM: 10.00 GB\n"},
        {"16 GiB", {"", 0, 0, 16 * kGiB}, "RAM: 16.0 GB\n"},
        {"rounds half up to megabytes", {"", 0, 0, 3 * kMiB / 2}, "RAM: 2 MB\n"},
        {"1 MiB or less prints nothing", {"", 0, 0, kMiB}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream out;
        writeSystemInfo(out, c.info);
        EXPECT_EQ(out.str(), head + c.tail);
    }
}

TEST(ApplicationBase, LanguagesOfTranslationFiles) {
    test::TempDir dir;
    for (const char* name :
         {"quarvel_de.qm", "qt_de.qm", "quarvel_ru.qm", "quarvel_pt_BR.qm", "readme.txt", "x.qm"}) {
        QFile file(QString::fromStdString(dir.file(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    EXPECT_EQ(languagesInFolder(QString::fromStdString(dir.path())),
              (QStringList{QStringLiteral("de"), QStringLiteral("pt_BR"), QStringLiteral("ru")}));
    EXPECT_TRUE(languagesInFolder(QString::fromStdString(dir.file("missing"))).isEmpty());
}

TEST(CrashReporter, KeepsContactDetailsWithinTheFieldSize) {
    CrashReporter::setContactEmail("me@example.org");
    EXPECT_EQ(CrashReporter::contactEmail(), "me@example.org");

    const std::string fits(CrashReporter::kMaxFieldBytes - 1, 'a');
    CrashReporter::setComment(fits);
    EXPECT_EQ(CrashReporter::comment(), fits);

    // A two-byte character straddling the limit is dropped whole.
    std::string long_text(CrashReporter::kMaxFieldBytes - 2, 'b');
    long_text += "\xC3\xA9tail";
    CrashReporter::setComment(long_text);
    EXPECT_EQ(CrashReporter::comment(), std::string(CrashReporter::kMaxFieldBytes - 2, 'b'));
}

}  // namespace
}  // namespace quarvel
