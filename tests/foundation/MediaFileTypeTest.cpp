/*
 * Checks file-name classification against a table: the extension is lower-cased, taken from the
 * last dot of the final path part with the dot included, and empty when a slash or backslash
 * follows that dot.
 */
#include "foundation/MediaFileType.h"

#include <gtest/gtest.h>

TEST(MediaFileTypeTest, ExtensionsAndMediaKinds)
{
    struct Case {
        const char* name;
        const char* extension;
        bool video;
        bool videoOrAac;
    } cases[] = {
        {"Clip.MP4", ".mp4", true, true},
        {"clip.mov", ".mov", true, true},
        {"a.b.M4V", ".m4v", true, true},
        {"song.webm", ".webm", true, true},
        {"song.mkv", ".mkv", true, true},
        {"song.m4a", ".m4a", false, true},
        {"song.AAC", ".aac", false, true},
        {"song.mp3", ".mp3", false, false},
        {"song.ogg", ".ogg", false, false},
        {"folder.mp4/name", "", false, false},
        {"folder.mp4\\name", "", false, false},
        {"noextension", "", false, false},
        {"", "", false, false},
        {".mp4", ".mp4", true, true},
        {"name.", ".", false, false},
        {"clip.mp4.txt", ".txt", false, false},
        {"clip.mp44", ".mp44", false, false},
    };
    // Each name goes through all three functions; m4a and aac count only for the video-or-AAC
    // test.
    for (const Case& c : cases) {
        EXPECT_STREQ(MediaFileExtension(c.name).Text(), c.extension) << c.name;
        EXPECT_EQ(IsVideoFileName(c.name), c.video) << c.name;
        EXPECT_EQ(IsVideoOrAacFileName(c.name), c.videoOrAac) << c.name;
    }
}
