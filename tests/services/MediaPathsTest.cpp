/*
 * Checks the path helpers on tables of cases. The cases cover extensions and the video, audio and
 * package kinds, then which relative paths pass as safe and as live media. They go on to user
 * media paths and their owners, and how a path maps to an owner's live folder.
 */
#include "services/MediaPaths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(MediaPathsTest, ExtensionsAndFileKinds)
{
    const struct {
        const char* path;
        const char* extension;
        bool video, audio, package;
    } cases[] = {
        {"a/b.c/d", "", false, false, false},
        {"Song.MP3", ".mp3", false, true, false},
        {"name.", ".", false, false, false},
        {"track.FLAC", ".flac", false, true, false},
        {"dir\\x.y\\clip", "", false, false, false},
        {"c:\\v\\Clip.MOV", ".mov", true, false, false},
        {"movie.tar.webm", ".webm", true, false, false},
        {"a.mkv", ".mkv", true, false, false},
        {"m.m4v", ".m4v", true, false, false},
        {"x.mp4", ".mp4", true, false, false},
        {"x.ogg", ".ogg", false, true, false},
        {"x.oga", ".oga", false, true, false},
        {"x.wav", ".wav", false, true, false},
        {"x.m4a", ".m4a", false, true, false},
        {"x.aac", ".aac", false, true, false},
        {"audio/song/region.LUM", ".lum", false, false, true},
        {"noextension", "", false, false, false},
        {"", "", false, false, false},
        {"x.mp3 ", ".mp3 ", false, false, false},
    };
    for (const auto& test : cases) {
        ClsString path(test.path);
        EXPECT_STREQ(PathExtension(path).Text(), test.extension) << test.path;
        EXPECT_EQ(IsVideoFile(path), test.video) << test.path;
        EXPECT_EQ(IsAudioFile(path), test.audio) << test.path;
        EXPECT_EQ(IsSongPackageFile(path), test.package) << test.path;
    }
}

TEST(MediaPathsTest, SafeRelativeAndLivePaths)
{
    const std::string longPath(512, 'a');
    const std::string justShortEnough(511, 'a');
    const struct {
        std::string path;
        bool safe, live;
    } cases[] = {
        {"", false, false},
        {"/etc", false, false},
        {"a\\b", false, false},
        {"c:x", false, false},
        {"a/../b", false, false},
        {"backgrounds/a b.jpg", true, false},
        {justShortEnough, true, false},
        {longPath, false, false},
        {"live/7/cache/x", true, true},
        {"live/7/visual/y/z.png", true, true},
        {"live/1234567890/cache/", true, true},
        {"live/07/cache/x", true, false},
        {"live/7/other/x", true, false},
        {"live/7/cache/../x", false, false},
        {"live//cache/x", true, false},
        {"live/x7/cache/x", true, false},
        {"live/7/cachex", true, false},
        {"Live/7/cache/x", true, false},
        {"live/7/cache/" + std::string(499, 'a'), false, false}, // 512 bytes
        {"live/7/cache/" + std::string(498, 'a'), true, true},
    };
    for (const auto& test : cases) {
        ClsString path(test.path.c_str());
        EXPECT_EQ(IsSafeRelativePath(path), test.safe) << test.path;
        EXPECT_EQ(IsLiveMediaPath(path), test.live) << test.path;
    }
}

TEST(MediaPathsTest, UserMediaPaths)
{
    const std::string at160 = "media/12/" + std::string(147, 'a') + ".jpg";
    const std::string at161 = "media/12/" + std::string(148, 'a') + ".jpg";
    // "media/12/" is 9 bytes, plus 147 letters, plus ".jpg" at 4, makes 160. One more letter
    // (at161) goes past the limit.
    ASSERT_EQ(at160.size(), 160u);
    const struct {
        std::string path;
        bool user;
        int64_t owner; // a user id for which IsUserMediaPathOf holds, 0 for none
    } cases[] = {
        {"media/12/photo.jpg", true, 12},
        {"media/12/photo.png", true, 12},
        {"media/12/clip1.mp4", true, 12},
        {"media/12/Song.MP3", true, 12},
        {"media/12/a-b_c.flac", true, 12},
        {"media/012/photo.jpg", false, 0},
        {"media/12/.hidden.jpg", false, 0},
        {"media/12/sub/photo.jpg", false, 0},
        {"media/12/photo.JPG", false, 0},
        {"media/12/a.jpg", true, 12}, // the shortest name
        {"media/12/pho to.jpg", false, 0},
        {"media/12/ph\xC3\xB6to.jpg", false, 0},
        {"media/12/photo..jpg", false, 0},
        {"media/12/photo.txt", false, 0},
        {"media/12photo.jpg", false, 0},
        {"media//photo.jpg", false, 0},
        {"media/1/photo.jpg", true, 1},
        {at160, true, 12},
        {at161, false, 0},
    };
    for (const auto& test : cases) {
        ClsString path(test.path.c_str());
        EXPECT_EQ(IsUserMediaPath(path), test.user) << test.path;
        if (test.owner)
            EXPECT_TRUE(IsUserMediaPathOf(path, test.owner)) << test.path;
    }
    ClsString clip("media/12/clip1.mp4");
    EXPECT_FALSE(IsUserMediaPathOf(clip, 1)); // media/12/ does not begin with media/1/
    // No path belongs to owner 0 or to a negative id.
    EXPECT_FALSE(IsUserMediaPathOf(clip, 0));
    EXPECT_FALSE(IsUserMediaPathOf(clip, -12));
    // The id is compared in full, so 120 is not 12.
    EXPECT_FALSE(IsUserMediaPathOf(ClsString("media/120/clip1.mp4"), 12));
}

TEST(MediaPathsTest, LiveMediaPathsOfAnOwner)
{
    const struct {
        const char* path;
        int64_t owner;
        bool audio;
        const char* live;
    } cases[] = {
        {"abc.mp3", 5, true, "live/5/cache/abc.mp3"},
        {"User/x.mp3", 5, true, "live/5/cache/User/x.mp3"},
        {"User/x.jpg", 5, false, "live/5/visual/User/x.jpg"},
        {"Backgrounds/x.jpg", 5, false, "Backgrounds/x.jpg"},
        {"media/5/photo.jpg", 5, false, "media/5/photo.jpg"},
        {"media/5/track.mp3", 5, true, "media/5/track.mp3"},
        {"live/7/cache/x.mp3", 5, true, "live/7/cache/x.mp3"},
        {"", 5, true, ""},
        {"abc.mp3", 0, true, "abc.mp3"},
        {"User/x.jpg", -1, false, "User/x.jpg"},
        {"abc.mp3", 1234567890123, true, "live/1234567890123/cache/abc.mp3"},
    };
    for (const auto& test : cases)
        EXPECT_STREQ(ToLiveMediaPath(ClsString(test.path), test.owner, test.audio).Text(), test.live) << test.path;

    EXPECT_TRUE(IsLiveMediaPathOf(ClsString("live/7/cache/x"), 7));
    // A longer id such as 70 does not match owner 7.
    EXPECT_FALSE(IsLiveMediaPathOf(ClsString("live/70/cache/x"), 7));
    EXPECT_FALSE(IsLiveMediaPathOf(ClsString("live/7/other/x"), 7));
    EXPECT_FALSE(IsLiveMediaPathOf(ClsString("live/7/cache/x"), 0));
}
