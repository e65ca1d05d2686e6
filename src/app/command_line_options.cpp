#include "app/command_line_options.h"

#include "app/application_base.h"

#include <iostream>

namespace quarvel {

bool CommandLineOptions::parse(const std::vector<std::string>& args,
                               bool strict,
                               std::ostream& out) {
    program_path.clear();
    project_path.clear();
    if (args.empty()) return true;
    program_path = args[0];
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--auto-submit") {
            auto_submit = true;
        } else if (arg == "--email") {
            if (i + 1 >= args.size()) return false;
            crash_email = args[++i];
        } else if (arg == "--comment") {
            if (i + 1 >= args.size()) return false;
            crash_comment = args[++i];
        } else if (arg == "-dumpversion") {
            print_version_number = true;
        } else if (arg == "--version") {
            print_version = true;
        } else if (arg == "-h" || arg == "--help") {
            return false;
        } else if (i == 1 && !arg.empty() && arg[0] != '-') {
            project_path = arg;
        } else if (strict) {
            out << "Unrecognized parameter: " << arg << std::endl;
            return false;
        }
    }
    return true;
}

bool CommandLineOptions::parse(const std::vector<std::string>& args, bool strict) {
    return parse(args, strict, std::cout);
}

bool CommandLineOptions::parseArgv(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
    return parse(args, false);
}

bool CommandLineOptions::parseArguments(const QStringList& arguments) {
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(arguments.size()));
    for (const QString& arg : arguments) args.push_back(arg.toUtf8().toStdString());
    return parse(args, true);
}

std::string versionLine(const char* word) {
    const ApplicationBase::Version v = ApplicationBase::version();
    return ApplicationBase::organizationName().toStdString() + " " +
           ApplicationBase::editionName().toStdString() + word + std::to_string(v.major) + "." +
           std::to_string(v.minor) + "." + std::to_string(v.patch) + " build " +
           std::to_string(v.build) + " (" + std::to_string(ApplicationBase::platformBits()) +
           " bit)";
}

void printVersion(std::ostream& out) {
    out << versionLine() << "\n";
    out << "Copyright (C) " << ApplicationBase::organizationName().toStdString()
        << ". All rights reserved." << std::endl;
}

void printUsage(std::ostream& out) {
    out << versionLine(" version ") << "\n"
        << "Usage: quarvel [project] [flags]\n"
        << "       --auto-submit                         auto submit crash reports\n"
        << "       --email <email>                       contact email for crash reports\n"
        << "       --comment <comment>                   optional comment for crash reports\n";
    out.flush();
}

void printUsage() {
    printUsage(std::cout);
}

}  // namespace quarvel
