#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace quarvel {

// The format of one placeholder, "{name:spec}", in the style of Python's format mini-language.
// Only texts and unsigned numbers are formatted, so sign, '#', ',' and precision are accepted
// and change nothing.
struct FormatSpec {
    // Widths above this are cut to it: a file name cannot be longer, and an unchecked width
    // taken from a template would size the padding.
    static constexpr int kMaxWidth = 255;

    char fill = ' ';
    char align = ' ';  // '<' left, '>' right, '=' after sign, '^' as right; ' ' none
    char sign = '-';
    bool alternate = false;
    int width = -1;  // -1: none
    bool thousands = false;
    int precision = -1;  // -1: none
    char type = ' ';     // 'x'/'X' hexadecimal (lower case), 'o' octal, 'd' or none decimal

    // Fills the fields from spec; true when every character was used.
    bool parse(const std::string& spec);
};

std::string formatTemplateValue(const FormatSpec& spec, const std::string& value);
std::string formatTemplateValue(const FormatSpec& spec, uint64_t value);

// Replaces every "{name}" and "{name:spec}" in text by the formatted value, left to right; an
// inserted value is not searched again for the same name.
void replaceTemplateVariable(std::string& text, const std::string& name, const std::string& value);
void replaceTemplateVariable(std::string& text, const std::string& name, uint64_t value);

// What the templates can name of the document, filled by the document layer from the project,
// chunk, frame, camera and camera group at hand. An absent field leaves its placeholders in the
// text unchanged. Plain value; no locks.
struct FileNameTemplateContext {
    // The project file path; empty for a project never saved. Absent without a document.
    std::optional<std::string> projectPath;
    std::optional<std::string> chunkLabel;
    // The frame's position in its chunk. Absent without a frame, and for a frame that has no
    // owning chunk (its position is then undefined).
    std::optional<size_t> frameIndex;
    // The photo path of the frame's first camera; absent when the chunk has no camera or that
    // camera has no photo.
    std::optional<std::string> firstPhotoPath;
    // The camera's label and photo path (camera form).
    std::optional<std::string> cameraLabel;
    std::optional<std::string> photoPath;
    // The camera group's label (group form).
    std::optional<std::string> groupLabel;
};

// Applies frame, imagefolder, chunklabel, projectfolder, projectname, projectpath and filenum,
// in this order. Values that are names rather than folders (labels, the project name, the
// photo's name and extension) have '/', '\\' and a leading '.' replaced by '_', so a label can
// never steer the resulting path out of the folder the template names.
std::string expandTemplateVariables(const std::string& pattern,
                                    const FileNameTemplateContext& context,
                                    size_t fileNumber);
std::string expandFileNameTemplate(const std::string& pattern,
                                   const FileNameTemplateContext& context,
                                   size_t fileNumber);
// Applies filename and fileext (when the camera has a photo) and camera first.
std::string expandCameraFileNameTemplate(const std::string& pattern,
                                         const FileNameTemplateContext& context,
                                         size_t fileNumber);
// Applies group first.
std::string expandGroupFileNameTemplate(const std::string& pattern,
                                        const FileNameTemplateContext& context,
                                        size_t fileNumber);

// The value as a single path component: separators, NUL bytes and a leading '.' become '_'.
std::string safeTemplateName(const std::string& value);

}  // namespace quarvel
