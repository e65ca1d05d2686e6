#include "core/file_name_template.h"

#include "support/comma_decimal_locale.h"

#include <gtest/gtest.h>

namespace quarvel {
namespace {

FileNameTemplateContext cameraContext() {
    FileNameTemplateContext context;
    context.projectPath = "/work/site.2019.proj";
    context.chunkLabel = "Chunk 1";
    context.frameIndex = 0;
    context.firstPhotoPath = "/data/p/IMG_0001.JPG";
    context.cameraLabel = "IMG";
    context.photoPath = "/data/p/IMG_0001.JPG";
    return context;
}

TEST(FileNameTemplate, FormatsPlaceholders) {
    test::CommaDecimalLocale comma;
    struct Case {
        std::string pattern;
        size_t fileNumber;
        std::string expected;
    };
    const Case cases[] = {
        {"{filenum:03d}", 7, "007"},
        {"{filenum:x}", 255, "ff"},
        {"{filenum:X}", 255, "ff"},
        {"{filenum:o}", 8, "10"},
        {"{filenum:>5}", 42, "   42"},
        {"{filenum:<5}|", 42, "42   |"},
        {"{filenum:+}", 42, "42"},
        {"{filenum:.3}", 42, "42"},
        {"{filenum:,}", 1234567, "1234567"},
        {"{filenum}", 1234567, "1234567"},
        {"{filenum:}", 5, "5"},
        {"frame{filenum}.png-{filenum:02}", 3, "frame3.png-03"},
        {"{filenum:1}", 12345, "12345"},
        {"{filenum", 7, "{filenum"},
        {"{camera:*<8}", 0, "IMG*****"},
        {"{camera:10>}", 0, "IMG"},
        {"{frame}/{frame:02}", 0, "1/01"},
        {"{projectname}", 0, "site.2019"},
        {"{projectfolder}|{projectpath}", 0, "/work|/work/site.2019.proj"},
        {"{chunklabel}", 0, "Chunk 1"},
        {"{imagefolder}/{filename}.{fileext}", 0, "/data/p/IMG_0001.JPG"},
        {"{Camera} {unknown} {group}", 0, "{Camera} {unknown} {group}"},
    };
    const FileNameTemplateContext context = cameraContext();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(expandCameraFileNameTemplate(c.pattern, context, c.fileNumber), c.expected);
    }
}

TEST(FileNameTemplate, FormatSpecParse) {
    FormatSpec spec;
    EXPECT_TRUE(spec.parse("*<+#08,.3x"));
    EXPECT_EQ(spec.fill, '0');
    EXPECT_EQ(spec.align, '=');
    EXPECT_EQ(spec.sign, '+');
    EXPECT_TRUE(spec.alternate);
    EXPECT_EQ(spec.width, 8);
    EXPECT_TRUE(spec.thousands);
    EXPECT_EQ(spec.precision, 3);
    EXPECT_EQ(spec.type, 'x');

    FormatSpec trailing;
    EXPECT_FALSE(trailing.parse("5dz"));
    EXPECT_EQ(trailing.width, 5);
    EXPECT_EQ(trailing.type, 'd');
}

TEST(FileNameTemplate, FieldWidthIsCapped) {
    FormatSpec spec;
    spec.parse("99999999999999999999");
    EXPECT_EQ(spec.width, FormatSpec::kMaxWidth);
    const std::string text = expandFileNameTemplate("{filenum:9999999999}", {}, 1);
    EXPECT_EQ(text.size(), static_cast<size_t>(FormatSpec::kMaxWidth));
    EXPECT_EQ(text.back(), '1');
}

TEST(FileNameTemplate, AbsentPartsLeavePlaceholders) {
    const std::string pattern = "{frame}-{imagefolder}-{chunklabel}-{projectname}-{filenum}";
    EXPECT_EQ(expandFileNameTemplate(pattern, {}, 4),
              "{frame}-{imagefolder}-{chunklabel}-{projectname}-4");

    // A frame that has lost its chunk has no position: {frame} is skipped, not guessed.
    FileNameTemplateContext orphan;
    orphan.chunkLabel = "c";
    EXPECT_EQ(expandFileNameTemplate("{frame}_{chunklabel}", orphan, 0), "{frame}_c");

    // A project never saved gives empty project texts.
    FileNameTemplateContext unsaved;
    unsaved.projectPath = "";
    EXPECT_EQ(expandFileNameTemplate("[{projectfolder}|{projectname}|{projectpath}]", unsaved, 0),
              "[||]");
}

TEST(FileNameTemplate, CameraForms) {
    FileNameTemplateContext context = cameraContext();
    context.photoPath = "/elsewhere/scan";
    EXPECT_EQ(expandCameraFileNameTemplate("{imagefolder}/{filename}.{fileext}", context, 0),
              "/data/p/scan.");

    context.photoPath.reset();
    EXPECT_EQ(expandCameraFileNameTemplate("{filename}.{fileext}_{camera}", context, 0),
              "{filename}.{fileext}_IMG");

    // A later variable inside an earlier value is expanded by its own step.
    context.cameraLabel = "cam{filenum}";
    EXPECT_EQ(expandCameraFileNameTemplate("{camera}.png", context, 9), "cam9.png");

    FileNameTemplateContext group;
    group.groupLabel = "left";
    group.frameIndex = 2;
    EXPECT_EQ(expandGroupFileNameTemplate("{group}-{frame}.jpg", group, 0), "left-3.jpg");
}

TEST(FileNameTemplate, NamesCannotLeaveTheChosenFolder) {
    struct Case {
        const char* name;
        FileNameTemplateContext context;
        std::string pattern;
        std::string expected;
    };
    auto with = [](auto setter) {
        FileNameTemplateContext context;
        setter(context);
        return context;
    };
    const Case cases[] = {
        {"camera label with folders",
         with([](auto& c) { c.cameraLabel = "../../etc/passwd"; }),
         "/out/{camera}.png",
         "/out/_._.._etc_passwd.png"},
        {"chunk label of two dots",
         with([](auto& c) { c.chunkLabel = ".."; }),
         "/out/{chunklabel}/x.tif",
         "/out/_./x.tif"},
        {"backslashes in a group label",
         with([](auto& c) { c.groupLabel = "..\\..\\win"; }),
         "/out/{group}.jpg",
         "/out/_._.._win.jpg"},
        {"dots assembled from two labels",
         with([](auto& c) {
             c.chunkLabel = ".";
             c.cameraLabel = ".";
         }),
         "/out/{chunklabel}{camera}/x",
         "/out/__/x"},
        {"photo name of dots",
         with([](auto& c) { c.photoPath = "/p/...JPG"; }),
         "/out/{filename}.{fileext}",
         "/out/_..JPG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string expanded = c.context.groupLabel
                                         ? expandGroupFileNameTemplate(c.pattern, c.context, 0)
                                         : expandCameraFileNameTemplate(c.pattern, c.context, 0);
        EXPECT_EQ(expanded, c.expected);
    }
    // Folders stay folders: they are paths by nature.
    FileNameTemplateContext context;
    context.projectPath = "/work/p/site.proj";
    EXPECT_EQ(expandFileNameTemplate("{projectfolder}/out.tif", context, 0), "/work/p/out.tif");
}

}  // namespace
}  // namespace quarvel
