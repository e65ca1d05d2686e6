#pragma once

#include <QStringList>

#include <iosfwd>
#include <string>
#include <vector>

namespace quarvel {

// The program's command line: quarvel [project] [flags]. main reads it twice: leniently over
// everything it was given, then strictly over what Qt leaves after taking its own options.
// Strings are UTF-8.
struct CommandLineOptions {
    std::string program_path;
    // Only the first argument names a project, and only when it does not begin with "-".
    std::string project_path;
    std::string crash_email;
    std::string crash_comment;
    bool auto_submit = false;
    bool print_version_number = false;
    bool print_version = false;

    // Fills the record from args (element 0 the program path). Returns false when help is asked
    // for or "--email" or "--comment" lacks its value. An unknown argument is skipped when not
    // strict; when strict, "Unrecognized parameter: " and the argument go to out and reading
    // stops there with false. The crash-report fields and flags keep what an earlier pass set.
    bool parse(const std::vector<std::string>& args, bool strict, std::ostream& out);
    bool parse(const std::vector<std::string>& args, bool strict);
    // The lenient first pass over main's arguments.
    bool parseArgv(int argc, char** argv);
    // The strict second pass over the arguments Qt leaves.
    bool parseArguments(const QStringList& arguments);
};

// "Norvik Quarvel Standard Version: 1.4.5 build 7354 (64 bit)"; word replaces " Version: ".
std::string versionLine(const char* word = " Version: ");
// The version line and the maker's notice line, as "--version" prints them.
void printVersion(std::ostream& out);
// The usage text of "-h" and "--help".
void printUsage(std::ostream& out);
void printUsage();

}  // namespace quarvel
