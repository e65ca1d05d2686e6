#pragma once

#include <map>
#include <string>

namespace quarvel {

// What a crash report is sent with: who made the program, which version crashed, where reports
// go and who to contact. The application base installs it at start-up and removes it at exit;
// start-up adds the user's contact details from the command line. No crash dump writer is
// linked into this build, so nothing is submitted; the details are kept for the report dialog
// and for a writer that a later build links. GUI thread only.
class CrashReporter {
public:
    // The contact address and comment are kept, like the report format allows, in at most this
    // many bytes including the terminating zero; longer values are cut at a UTF-8 boundary.
    static constexpr std::size_t kMaxFieldBytes = 1000;

    struct Details {
        std::string vendor;
        std::string product;
        std::string version;  // "major.minor.patch.build"
        std::string submit_url;
        std::string executable_folder;
    };

    static void install(const Details& details);
    static void remove();
    static bool isInstalled();
    static const Details& details();

    static void setContactEmail(const std::string& email);
    static const std::string& contactEmail();
    static void setComment(const std::string& comment);
    static const std::string& comment();
    static void setAutoSubmit(bool on);
    static bool autoSubmit();

    // Extra key and value pairs sent with a report (the processor name, for one).
    static void annotate(const std::string& key, const std::string& value);
    static std::map<std::string, std::string> annotations();
};

}  // namespace quarvel
