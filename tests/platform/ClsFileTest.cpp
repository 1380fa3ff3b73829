/*
 * Tests ClsFile, a file handle opened either with Open(path, writable[, append]) or with OpenPath
 * and a mode constant, and then read, written, sought and sized. The tests cover a byte-for-byte
 * round trip that includes an embedded zero byte, and append mode. They check what each OpenPath
 * mode does to existing and missing files, and that paths that are not well-formed UTF-8 are
 * refused. Every call on a closed file must fail without a crash. TestFolder supplies a temporary
 * directory, and PathIn joins a name onto it.
 */
#include "platform/ClsFile.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

ClsString PathIn(const TestFolder& folder, const std::string& name)
{
    return ClsString((folder / name).c_str());
}

} // namespace

TEST(ClsFileTest, WritingCreatesTheParentFoldersAndReadingGivesTheBytesBack)
{
    TestFolder folder;
    ClsFile file;
    // Opening for writing creates the missing folders a and b on the way.
    ASSERT_TRUE(file.Open(PathIn(folder, "a/b/c.txt"), true));
    EXPECT_TRUE(file.IsWritable());
    size_t written = 0;
    // The literal has a zero byte at index 5. Passing length 11 makes it part of the data, and the
    // read below compares all 11 bytes.
    EXPECT_TRUE(file.WriteAll("hello\0world", 11, written));
    EXPECT_EQ(written, 11u);
    int64_t size = 0;
    EXPECT_TRUE(file.GetSize(size)); // flushes first
    EXPECT_EQ(size, 11);
    EXPECT_TRUE(file.Flush());
    EXPECT_TRUE(file.Close());

    ASSERT_TRUE(file.Open(PathIn(folder, "a/b/c.txt"), false));
    EXPECT_FALSE(file.IsWritable());
    EXPECT_FALSE(file.Flush()) << "only writable files flush";
    char buffer[32] = {};
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 11u);
    EXPECT_EQ(std::string(buffer, 11), std::string("hello\0world", 11));
    // After all 11 bytes are read, the position is at the end.
    EXPECT_TRUE(file.AtEnd());
    EXPECT_TRUE(file.Seek(6));
    int64_t position = 0;
    EXPECT_TRUE(file.Tell(position));
    EXPECT_EQ(position, 6);
    // A negative offset is refused.
    EXPECT_FALSE(file.Seek(-1));
    // Size gives the size as its return value, unlike GetSize with its out parameter.
    EXPECT_EQ(file.Size(), 11);
    EXPECT_FALSE(file.HasError());
}

TEST(ClsFileTest, AppendKeepsWhatIsThere)
{
    TestFolder folder;
    folder.Write("log.txt", "one\n");
    ClsFile file;
    // The third argument true appends, so "one\n" stays and "two\n" follows it.
    ASSERT_TRUE(file.Open(PathIn(folder, "log.txt"), true, true));
    // WriteString returns the number of bytes written: 4 for "two\n".
    EXPECT_EQ(file.WriteString(ClsString("two\n")), 4u);
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(folder.Read("log.txt"), "one\ntwo\n");
}

TEST(ClsFileTest, OpenPathModes)
{
    TestFolder folder;
    folder.Write("existing", "content");
    struct Case {
        const char* name;
        int mode;
        bool opens;
        const char* contentAfter; // null: the file does not exist afterwards
    };
    // kFileCreateNew fails on an existing file and leaves it intact. kFileCreateEmpty truncates.
    // The read modes never create a file. The values 4 and -1 are refused as modes.
    const Case cases[] = {
        {"existing", kFileRead, true, "content"},
        {"existing", kFileReadWrite, true, "content"},
        {"existing", kFileCreateNew, false, "content"},
        {"existing", kFileCreateEmpty, true, ""},
        {"missing", kFileRead, false, nullptr},
        {"missing", kFileReadWrite, false, nullptr},
        {"new", kFileCreateNew, true, ""},
        {"existing", 4, false, ""},
        {"existing", -1, false, ""},
    };
    for (const Case& c : cases) {
        ClsFile file;
        EXPECT_EQ(file.OpenPath(PathIn(folder, c.name), c.mode), c.opens) << c.name << " mode " << c.mode;
        // A file is writable exactly when it opened with any mode other than kFileRead.
        EXPECT_EQ(file.IsWritable(), c.opens && c.mode != kFileRead);
        // Close is called even after a failed open; on a closed file it returns true.
        file.Close();
        if (c.contentAfter)
            EXPECT_EQ(folder.Read(c.name), c.contentAfter) << c.name << " mode " << c.mode;
        else
            EXPECT_FALSE(folder.Exists(c.name));
    }
    struct stat info;
    ASSERT_EQ(stat((folder / "new").c_str(), &info), 0);
    // The file made by kFileCreateNew has permission bits 0600, read and write for the owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(ClsFileTest, OpenPathRefusesPathsThatAreNotCleanUtf8)
{
    TestFolder folder;
    ClsFile file;
    EXPECT_FALSE(file.OpenPath(ClsString(""), kFileCreateNew));
    // Each byte sequence here is not well-formed UTF-8, and OpenPath must refuse it before
    // creating anything.
    for (const char* bad : {"\xff", "\xc0\xaf", "\xed\xa0\x80", "\xe2\x82", "\xf4\x90\x80\x80"})
        EXPECT_FALSE(file.OpenPath(ClsString((folder / bad).c_str()), kFileCreateNew)) << bad;
    std::string withNul = folder / "a";
    // Appends a zero byte and "b". Passed to the system as a C string, the path would end at "a".
    withNul += std::string("\0b", 2);
    EXPECT_FALSE(file.OpenPath(ClsString::FromBytes(withNul.data(), withNul.size()), kFileCreateNew));
    // The path with the zero byte was refused whole, so no file "a" was made.
    EXPECT_FALSE(folder.Exists("a"));
    // Non-ASCII names that are well-formed UTF-8 are accepted.
    EXPECT_TRUE(file.OpenPath(PathIn(folder, "Grüße €.txt"), kFileCreateNew));
}

TEST(ClsFileTest, ClosedFileOperationsFailQuietly)
{
    ClsFile file;
    char buffer[4];
    // written starts at 7 to show that a failing WriteAll still resets it to 0.
    size_t written = 7;
    int64_t value = 0;
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 0u);
    EXPECT_EQ(file.Write("x", 1), 0u);
    EXPECT_FALSE(file.WriteAll("x", 1, written));
    EXPECT_EQ(written, 0u);
    EXPECT_FALSE(file.Seek(0));
    EXPECT_FALSE(file.Tell(value));
    EXPECT_FALSE(file.GetSize(value));
    EXPECT_EQ(file.Size(), 0);
    // A closed file reports an error but not end of file.
    EXPECT_TRUE(file.HasError());
    EXPECT_FALSE(file.AtEnd());
    // Descriptor -1 is refused for attaching.
    EXPECT_FALSE(file.AttachDescriptor(-1, kFileRead));
}

TEST(ClsFileTest, WriteAllRefusesNullBytesButAcceptsNothing)
{
    TestFolder folder;
    ClsFile file;
    ASSERT_TRUE(file.OpenPath(PathIn(folder, "f"), kFileCreateNew));
    size_t written = 5;
    // A null buffer with a nonzero length is refused, and written is still set to 0.
    EXPECT_FALSE(file.WriteAll(nullptr, 3, written));
    EXPECT_EQ(written, 0u);
    // With length 0 there is nothing to write, so a null buffer succeeds.
    EXPECT_TRUE(file.WriteAll(nullptr, 0, written));
}
