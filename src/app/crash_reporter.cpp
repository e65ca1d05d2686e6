#include "app/crash_reporter.h"

namespace quarvel {

namespace {

struct ReporterState {
    bool installed = false;
    CrashReporter::Details details;
    std::string email;
    std::string comment;
    bool auto_submit = false;
    std::map<std::string, std::string> annotations;
};

ReporterState& state() {
    static ReporterState s;
    return s;
}

// Cuts text to fit max_bytes with its terminating zero, never inside a UTF-8 sequence.
std::string fitField(const std::string& text, std::size_t max_bytes) {
    if (text.size() < max_bytes) return text;
    std::size_t end = max_bytes - 1;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace

void CrashReporter::install(const Details& details) {
    state().details = details;
    state().installed = true;
}

void CrashReporter::remove() {
    state().installed = false;
    state().annotations.clear();
}

bool CrashReporter::isInstalled() {
    return state().installed;
}

const CrashReporter::Details& CrashReporter::details() {
    return state().details;
}

void CrashReporter::setContactEmail(const std::string& email) {
    state().email = fitField(email, kMaxFieldBytes);
}

const std::string& CrashReporter::contactEmail() {
    return state().email;
}

void CrashReporter::setComment(const std::string& comment) {
    state().comment = fitField(comment, kMaxFieldBytes);
}

const std::string& CrashReporter::comment() {
    return state().comment;
}

void CrashReporter::setAutoSubmit(bool on) {
    state().auto_submit = on;
}

bool CrashReporter::autoSubmit() {
    return state().auto_submit;
}

void CrashReporter::annotate(const std::string& key, const std::string& value) {
    state().annotations[key] = value;
}

std::map<std::string, std::string> CrashReporter::annotations() {
    return state().annotations;
}

}  // namespace quarvel
