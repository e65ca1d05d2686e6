#include "core/file_name_template.h"

#include "core/file_utils.h"

#include <locale>
#include <sstream>

namespace quarvel {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads a run of digits at p, saturating at the cap instead of overflowing.
int readNumber(const std::string& text, size_t& p, int cap) {
    int value = 0;
    while (p < text.size() && isDigit(text[p])) {
        if (value < cap) value = std::min(cap, value * 10 + (text[p] - '0'));
        ++p;
    }
    return value;
}

std::ostringstream makeStream(const FormatSpec& spec) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    if (spec.width >= 0) {
        out.fill(spec.fill);
        out.width(spec.width);
        if (spec.align == '<') {
            out.setf(std::ios_base::left, std::ios_base::adjustfield);
        } else if (spec.align == '>') {
            out.setf(std::ios_base::right, std::ios_base::adjustfield);
        } else if (spec.align == '=') {
            out.setf(std::ios_base::internal, std::ios_base::adjustfield);
        }
    }
    if (spec.precision >= 0) {
        out.setf(std::ios_base::fixed, std::ios_base::floatfield);
        out.precision(spec.precision);
    }
    if (spec.sign == '+' || spec.sign == ' ') out.setf(std::ios_base::showpos);
    if (spec.type == 'x' || spec.type == 'X') {
        out.setf(std::ios_base::hex, std::ios_base::basefield);
    } else if (spec.type == 'o') {
        out.setf(std::ios_base::oct, std::ios_base::basefield);
    } else {
        out.setf(std::ios_base::dec, std::ios_base::basefield);
    }
    return out;
}

template <typename Value>
void replaceVariable(std::string& text, const std::string& name, const Value& value) {
    const std::string plain = "{" + name + "}";
    const std::string plainValue = formatTemplateValue(FormatSpec(), value);
    for (size_t pos = text.find(plain); pos != std::string::npos;
         pos = text.find(plain, pos + plainValue.size())) {
        text.replace(pos, plain.size(), plainValue);
    }
    const std::string prefix = "{" + name + ":";
    for (size_t pos = text.find(prefix); pos != std::string::npos;) {
        const size_t close = text.find('}', pos + prefix.size());
        if (close == std::string::npos) break;
        FormatSpec spec;
        // A spec with unused characters is still applied as far as it was read.
        (void)spec.parse(text.substr(pos + prefix.size(), close - pos - prefix.size()));
        const std::string formatted = formatTemplateValue(spec, value);
        text.replace(pos, close - pos + 1, formatted);
        pos = text.find(prefix, pos + formatted.size());
    }
}

}  // namespace

bool FormatSpec::parse(const std::string& spec) {
    size_t p = 0;
    const size_t alignAt = spec.find_first_of("<>=^");
    if (alignAt != std::string::npos) {
        align = spec[alignAt];
        if (alignAt > 0) fill = spec[alignAt - 1];
        p = alignAt + 1;
    }
    if (p >= spec.size()) return true;
    if (spec[p] == ' ' || spec[p] == '+' || spec[p] == '-') {
        sign = spec[p];
        if (++p >= spec.size()) return true;
    }
    if (spec[p] == '#') {
        alternate = true;
        if (++p >= spec.size()) return true;
    }
    if (spec[p] == '0') {
        fill = '0';
        align = '=';
        if (++p >= spec.size()) return true;
    }
    if (isDigit(spec[p])) {
        width = readNumber(spec, p, kMaxWidth);
        if (p >= spec.size()) return true;
    }
    if (spec[p] == ',') {
        thousands = true;
        if (++p >= spec.size()) return true;
    }
    if (spec[p] == '.') {
        ++p;
        precision = readNumber(spec, p, kMaxWidth);
        if (p >= spec.size()) return true;
    }
    type = spec[p];
    ++p;
    return p >= spec.size();
}

std::string formatTemplateValue(const FormatSpec& spec, const std::string& value) {
    std::ostringstream out = makeStream(spec);
    out << value;
    return out.str();
}

std::string formatTemplateValue(const FormatSpec& spec, uint64_t value) {
    std::ostringstream out = makeStream(spec);
    out << static_cast<unsigned long long>(value);
    return out.str();
}

void replaceTemplateVariable(std::string& text, const std::string& name, const std::string& value) {
    replaceVariable(text, name, value);
}

void replaceTemplateVariable(std::string& text, const std::string& name, uint64_t value) {
    replaceVariable(text, name, value);
}

std::string safeTemplateName(const std::string& value) {
    std::string result = value;
    for (char& c : result) {
        if (c == '/' || c == '\\' || c == '\0') c = '_';
    }
    // Without a leading dot no value can form "." or ".." as a path component by itself or
    // together with the text around it.
    if (!result.empty() && result[0] == '.') result[0] = '_';
    return result;
}

std::string expandTemplateVariables(const std::string& pattern,
                                    const FileNameTemplateContext& context,
                                    size_t fileNumber) {
    std::string text = pattern;
    if (context.frameIndex) {
        replaceTemplateVariable(text, "frame", static_cast<uint64_t>(*context.frameIndex) + 1);
    }
    if (context.frameIndex && context.firstPhotoPath) {
        replaceTemplateVariable(text, "imagefolder", parentPath(*context.firstPhotoPath));
    }
    if (context.chunkLabel) {
        replaceTemplateVariable(text, "chunklabel", safeTemplateName(*context.chunkLabel));
    }
    if (context.projectPath) {
        const std::string& path = *context.projectPath;
        replaceTemplateVariable(text, "projectfolder", parentPath(path));
        replaceTemplateVariable(text, "projectname", safeTemplateName(fileBaseName(path)));
        replaceTemplateVariable(text, "projectpath", path);
    }
    replaceTemplateVariable(text, "filenum", static_cast<uint64_t>(fileNumber));
    return text;
}

std::string expandFileNameTemplate(const std::string& pattern,
                                   const FileNameTemplateContext& context,
                                   size_t fileNumber) {
    return expandTemplateVariables(pattern, context, fileNumber);
}

std::string expandCameraFileNameTemplate(const std::string& pattern,
                                         const FileNameTemplateContext& context,
                                         size_t fileNumber) {
    std::string text = pattern;
    if (context.photoPath) {
        const std::string name = fileName(*context.photoPath);
        const size_t dot = name.rfind('.');
        const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
        const std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
        replaceTemplateVariable(text, "filename", safeTemplateName(base));
        replaceTemplateVariable(text, "fileext", safeTemplateName(extension));
    }
    if (context.cameraLabel) {
        replaceTemplateVariable(text, "camera", safeTemplateName(*context.cameraLabel));
    }
    return expandFileNameTemplate(text, context, fileNumber);
}

std::string expandGroupFileNameTemplate(const std::string& pattern,
                                        const FileNameTemplateContext& context,
                                        size_t fileNumber) {
    std::string text = pattern;
    if (context.groupLabel) {
        replaceTemplateVariable(text, "group", safeTemplateName(*context.groupLabel));
    }
    return expandFileNameTemplate(text, context, fileNumber);
}

}  // namespace quarvel
