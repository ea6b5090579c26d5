#include "base/file_name.h"

#include <gtest/gtest.h>

using namespace orvane;

TEST(FileName, ExtensionIsWhatFollowsTheLastDotOfTheLastComponent) {
    struct Case {
        const char* path;
        const char* asWritten;
        const char* lowercased;
    };
    const Case cases[] = {
        {"/a/Report.PDF", "PDF", "pdf"},
        {"/a/b.c/Report.Final.DOCX", "DOCX", "docx"},
        {"archive.tar.gz", "gz", "gz"},
        {"/a/.bashrc", "", ""},          // a leading dot hides the name, it types nothing
        {".profile", "", ""},
        {"/a/.config.json", "json", "json"},
        {"/a/..x", "x", "x"},
        {"/a/a.", "", ""},
        {"/a.d/README", "", ""},         // a dot in a folder's name is not the file's
        {"/a/Memo.rtfd/", "rtfd", "rtfd"},  // a bundle named with its trailing slash
        {"/", "", ""},
        {"", "", ""},
        {"/a/.", "", ""},
        {"/a/..", "", ""},
        {"/a/Photo.\xC3\x89T\xC3\x89", "\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},  // "ÉTÉ" lower-cases fully
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fileExtension(c.path), c.asWritten) << c.path;
        EXPECT_EQ(lowercasedExtension(c.path), c.lowercased) << c.path;
    }
}
