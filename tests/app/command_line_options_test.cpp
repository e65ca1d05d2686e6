#include "app/command_line_options.h"

#include "app/identity.h"

#include <gtest/gtest.h>

#include <sstream>

namespace quarvel {
namespace {

struct ParseCase {
    const char* name;
    std::vector<std::string> args;
    bool strict;
    bool result;
    std::string project;
    std::string email;
    std::string comment;
    bool auto_submit;
    bool dump_version;
    bool version;
    std::string printed;
};

TEST(CommandLineOptions, ParsesEachFlagAndTheProjectRules) {
    const std::vector<ParseCase> cases = {
        {"no arguments", {}, true, true, "", "", "", false, false, false, ""},
        {"program only", {"quarvel"}, true, true, "", "", "", false, false, false, ""},
        {"project", {"quarvel", "a.qvx"}, true, true, "a.qvx", "", "", false, false, false, ""},
        {"project with crash details",
         {"quarvel", "a.qvx", "--email", "me@x.org", "--comment", "hello world"},
         true,
         true,
         "a.qvx",
         "me@x.org",
         "hello world",
         false,
         false,
         false,
         ""},
        {"auto submit",
         {"quarvel", "--auto-submit"},
         true,
         true,
         "",
         "",
         "",
         true,
         false,
         false,
         ""},
        {"email as last argument",
         {"quarvel", "--email"},
         false,
         false,
         "",
         "",
         "",
         false,
         false,
         false,
         ""},
        {"comment as last argument",
         {"quarvel", "x.qvx", "--comment"},
         false,
         false,
         "x.qvx",
         "",
         "",
         false,
         false,
         false,
         ""},
        {"help before project",
         {"quarvel", "--help", "a.qvx"},
         false,
         false,
         "",
         "",
         "",
         false,
         false,
         false,
         ""},
        {"short help", {"quarvel", "-h"}, true, false, "", "", "", false, false, false, ""},
        {"both version requests",
         {"quarvel", "-dumpversion", "--version"},
         true,
         true,
         "",
         "",
         "",
         false,
         true,
         true,
         ""},
        {"last value wins",
         {"quarvel", "--email", "a@x", "--email", "b@x"},
         true,
         true,
         "",
         "b@x",
         "",
         false,
         false,
         false,
         ""},
        {"an email value that looks like a flag",
         {"quarvel", "--email", "--version"},
         true,
         true,
         "",
         "--version",
         "",
         false,
         false,
         false,
         ""},
        {"project only at position 1",
         {"quarvel", "--auto-submit", "a.qvx"},
         false,
         true,
         "",
         "",
         "",
         true,
         false,
         false,
         ""},
        {"lenient pass skips unknown options",
         {"quarvel", "--foo", "a.qvx", "--version"},
         false,
         true,
         "",
         "",
         "",
         false,
         false,
         true,
         ""},
        {"unknown option before project",
         {"quarvel", "--foo", "a.qvx", "--auto-submit"},
         true,
         false,
         "",
         "",
         "",
         false,
         false,
         false,
         "Unrecognized parameter: --foo\n"},
        {"unknown option after project",
         {"quarvel", "a.qvx", "-x", "--version", "--auto-submit"},
         true,
         false,
         "a.qvx",
         "",
         "",
         false,
         false,
         false,
         "Unrecognized parameter: -x\n"},
        {"second path is unknown",
         {"quarvel", "a.qvx", "b.qvx"},
         true,
         false,
         "a.qvx",
         "",
         "",
         false,
         false,
         false,
         "Unrecognized parameter: b.qvx\n"},
        {"flags are case-sensitive",
         {"quarvel", "--VERSION"},
         true,
         false,
         "",
         "",
         "",
         false,
         false,
         false,
         "Unrecognized parameter: --VERSION\n"},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        CommandLineOptions options;
        std::ostringstream out;
        EXPECT_EQ(options.parse(c.args, c.strict, out), c.result);
        EXPECT_EQ(options.program_path, c.args.empty() ? "" : c.args[0]);
        EXPECT_EQ(options.project_path, c.project);
        EXPECT_EQ(options.crash_email, c.email);
        EXPECT_EQ(options.crash_comment, c.comment);
        EXPECT_EQ(options.auto_submit, c.auto_submit);
        EXPECT_EQ(options.print_version_number, c.dump_version);
        EXPECT_EQ(options.print_version, c.version);
        EXPECT_EQ(out.str(), c.printed);
    }
}

TEST(CommandLineOptions, SecondPassKeepsWhatTheFirstSetAndDecidesTheProject) {
    // Qt has removed "-style fusion" before the second pass sees the list.
    const char* argv[] = {"quarvel", "-style", "fusion", "a.qvx", "--email", "me@x.org"};
    CommandLineOptions options;
    ASSERT_TRUE(options.parseArgv(6, const_cast<char**>(argv)));
    EXPECT_EQ(options.project_path, "");
    EXPECT_EQ(options.crash_email, "me@x.org");

    std::ostringstream out;
    EXPECT_TRUE(options.parse({"quarvel", "a.qvx"}, true, out));
    EXPECT_EQ(options.project_path, "a.qvx");
    EXPECT_EQ(options.crash_email, "me@x.org");
}

TEST(CommandLineOptions, SecondPassReadsUtf8FromQt) {
    CommandLineOptions options;
    EXPECT_TRUE(
        options.parseArguments({QStringLiteral("quarvel"), QString::fromUtf8("Überflug.qvx")}));
    EXPECT_EQ(options.project_path, "Überflug.qvx");
}

TEST(CommandLineOptions, VersionTexts) {
    setProductIdentity();
    EXPECT_EQ(versionLine(), "Norvik Quarvel Standard Version: 1.4.5 build 7354 (64 bit)");

    std::ostringstream version;
    printVersion(version);
    const std::string text = version.str();
    ASSERT_EQ(text.rfind("Norvik Quarvel Standard Version: 1.4.5 build 7354 (64 bit)\n", 0), 0u);
    // Exactly two lines: the version line and the maker's notice.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);

    std::ostringstream usage;
    printUsage(usage);
    EXPECT_EQ(usage.str(),
              "Norvik Quarvel Standard version 1.4.5 build 7354 (64 bit)\n"
              "Usage: quarvel [project] [flags]\n"
              "       --auto-submit                         auto submit crash reports\n"
              "       --email <email>                       contact email for crash reports\n"
              "       --comment <comment>                   optional comment for crash reports\n");
}

}  // namespace
}  // namespace quarvel
