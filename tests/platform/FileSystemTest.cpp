#include "platform/FileSystem.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <regex>
#include <set>

TEST(FileSystemTest, ValidFileNames)
{
    struct Case {
        const char* name;
        bool valid;
    };
    const Case cases[] = {
        {"song.mp3", true}, {"a.b", true}, {"con1", true}, {"lpt0", true}, {"com0", true},
        {"console", true}, {".hidden", true}, {"Grüße.txt", true}, {"a b", true},
        {"", false}, {".", false}, {"..", false}, {"a.", false}, {"a ", false},
        {"CON.txt", false}, {"nul", false}, {"Aux", false}, {"prn.tar.gz", false},
        {"LPT3", false}, {"com9.tar.gz", false}, {"COM1", false},
        {"a/b", false}, {"a\\b", false}, {"a:b", false}, {"a*b", false}, {"a?b", false},
        {"a\"b", false}, {"a<b", false}, {"a>b", false}, {"a|b", false}, {"a\tb", false},
        {"a\nb", false}, {"\x1f", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsValidFileName(ClsString(c.name)), c.valid) << "'" << c.name << "'";
    EXPECT_FALSE(IsValidFileName(ClsString::FromBytes("a\0b", 3)));
}

TEST(FileSystemTest, MakeDirectoriesCreatesEveryFolderBeforeTheLastSlash)
{
    TestFolder folder;
    EXPECT_TRUE(MakeDirectories(ClsString((folder / "a/b/c/").c_str())));
    struct stat info;
    ASSERT_EQ(stat((folder / "a/b/c").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The part after the last "/" is a file name, not a folder; existing folders are fine.
    EXPECT_TRUE(MakeDirectories(ClsString((folder / "a/b/file.txt").c_str())));
    EXPECT_FALSE(folder.Exists("a/b/file.txt"));
    // A file where a folder is needed fails.
    folder.Write("plain", "x");
    EXPECT_FALSE(MakeDirectories(ClsString((folder / "plain/sub/").c_str())));
    EXPECT_FALSE(MakeDirectories(ClsString("")));
    EXPECT_TRUE(MakeDirectories(ClsString("relative-without-slash")));
}

TEST(FileSystemTest, UniqueNamesAreRandomLettersThatNameNothing)
{
    TestFolder folder;
    ClsString base((folder.Path() + "/").c_str());
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        ClsString name;
        ASSERT_TRUE(MakeUniqueFileName(base, ClsString(".jpg"), name));
        EXPECT_TRUE(std::regex_match(name.Text(), std::regex("[a-z]{8}"))) << name.Text();
        EXPECT_FALSE(folder.Exists(std::string(name.Text()) + ".jpg"));
        seen.insert(name.Text());
        folder.Write(std::string(name.Text()) + ".jpg", "taken");
    }
    EXPECT_EQ(seen.size(), 50u);
}

TEST(FileSystemTest, FileTestsAndMoves)
{
    TestFolder folder;
    folder.Write("a.txt", "A");
    folder.Write("b.txt", "B");
    ClsString a((folder / "a.txt").c_str()), b((folder / "b.txt").c_str()), c((folder / "c.txt").c_str());

    EXPECT_TRUE(FileExists(a));
    EXPECT_FALSE(FileExists(ClsString(folder.Path().c_str()))); // a folder is not a file
    EXPECT_FALSE(FileExists(c));

    EXPECT_FALSE(MoveFile(a, b)) << "an existing target is never replaced";
    EXPECT_EQ(folder.Read("b.txt"), "B");
    EXPECT_TRUE(MoveFile(a, c));
    EXPECT_FALSE(FileExists(a));
    EXPECT_EQ(folder.Read("c.txt"), "A");

    EXPECT_TRUE(DeleteFile(c));
    EXPECT_FALSE(DeleteFile(c));
    EXPECT_FALSE(DeleteFile(ClsString(folder.Path().c_str())));
}
