/*
 * Tests ClsSafeFolder, which opens a folder by absolute path and then does every file operation
 * relative to that open folder. Open refuses any path with a symbolic link, ".", "..", an empty
 * component, a trailing slash or a reserved name, and with create set it makes only the last
 * folder. OpenFile, IsRegularFile, RenameFile and DeleteFile take single names inside the folder
 * and refuse links, non-regular files and names with separators or "..". OpenFile and RenameFile
 * also refuse files with two hard links, which DeleteFile accepts. The fixture builds a fresh
 * layout for each test and opens media as m_media.
 */
#include "platform/ClsSafeFolder.h"

#include "platform/ClsFile.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <regex>
#include <unistd.h>

namespace {

// Converts a std::string path, such as the result of m_root / "media", into the ClsString the
// folder calls take.
ClsString Text(const std::string& text)
{
    return ClsString(text.c_str());
}

// A scratch folder with a real folder "media", a symbolic link "linked" to it, a file
// "single", a file "shared" with a second hard link "shared-twin", and a symbolic link
// "pointer" to "single".
class ClsSafeFolderTest : public testing::Test {
protected:
    void SetUp() override
    {
        // An empty root path would make every path below relative to the working directory.
        ASSERT_FALSE(m_root.Path().empty());
        mkdir((m_root / "media").c_str(), 0700);
        // "linked" holds an absolute target, so following it would land in media itself.
        ASSERT_EQ(symlink((m_root / "media").c_str(), (m_root / "linked").c_str()), 0);
        m_root.Write("media/single", "single");
        m_root.Write("media/shared", "shared");
        // The hard link gives the file a link count of 2, which OpenFile and RenameFile refuse.
        ASSERT_EQ(link((m_root / "media/shared").c_str(), (m_root / "media/shared-twin").c_str()), 0);
        // The relative target "single" resolves inside media, so following the link would reach a
        // regular file. Refusals of "pointer" therefore come from the link itself.
        ASSERT_EQ(symlink("single", (m_root / "media/pointer").c_str()), 0);
        // create is false, so media must already exist; it was made just above.
        ASSERT_TRUE(m_media.Open(Text(m_root / "media"), false));
    }

    TestFolder m_root;
    ClsSafeFolder m_media;
};

} // namespace

TEST_F(ClsSafeFolderTest, OpenRefusesUnsafePaths)
{
    struct Case {
        std::string path;
        bool create;
        bool opens;
    };
    const Case cases[] = {
        {m_root / "media", false, true},
        {m_root / "linked", false, false},                 // the last component is a link
        {m_root / "linked/sub", true, false},              // a link on the way
        {m_root / "media/../media", false, false},          // ".." is never followed
        {m_root / "media/./x", true, false},
        {m_root / "media//x", true, false},                // an empty component
        {m_root / "media/", false, false},                 // a final "/"
        {"media", false, false},                           // not absolute
        {"", false, false},
        {"/", false, false},
        {m_root / "media/CON", true, false},               // a reserved name
        {m_root / "media/single", false, false},           // a file, not a folder
        {m_root / "missing", false, false},
        {m_root / "missing/new", true, false},             // only the last folder is created
        {m_root / "media/new", true, true},
    };
    // A fresh object for each case, so one result cannot carry into the next.
    for (const Case& c : cases) {
        ClsSafeFolder folder;
        EXPECT_EQ(folder.Open(Text(c.path), c.create), c.opens) << c.path;
        EXPECT_EQ(folder.IsOpen(), c.opens) << c.path;
        // A refused open leaves IsOpen false and the descriptor negative; an accepted one gives a
        // descriptor of 0 or more.
        EXPECT_EQ(folder.Descriptor() >= 0, c.opens) << c.path;
    }
    // missing/new was refused because missing does not exist, and nothing was created on the way.
    EXPECT_FALSE(m_root.Exists("missing"));
    struct stat info;
    ASSERT_EQ(stat((m_root / "media/new").c_str(), &info), 0);
    // media/new, made by the last case, gets mode 0700.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The refused media/./x case made no folder x.
    EXPECT_FALSE(m_root.Exists("media/x"));
}

TEST_F(ClsSafeFolderTest, ARefusedOpenLeavesTheFolderClosed)
{
    EXPECT_TRUE(m_media.IsOpen());
    EXPECT_STREQ(m_media.Path().Text(), (m_root / "media").c_str());
    // A refused Open on an already open object closes it and clears Path; the earlier folder is
    // not kept.
    EXPECT_FALSE(m_media.Open(Text(m_root / "linked"), false));
    EXPECT_FALSE(m_media.IsOpen());
    EXPECT_TRUE(m_media.Path().IsEmpty());
    ClsFile file;
    // With the folder closed, file operations on it fail.
    EXPECT_FALSE(m_media.OpenFile(ClsString("single"), file, kFileRead));
}

TEST_F(ClsSafeFolderTest, OnlyRegularSingleLinkFilesAreOpened)
{
    struct Case {
        const char* name;
        int mode;
        bool opens;
    };
    // single opens for reading and for reading and writing, but not with kFileCreateNew because it
    // exists. shared is refused because of its second link. pointer is refused even in the create
    // modes, so a link at the name is neither followed nor replaced. A missing name, "..", a path
    // with separators, a reserved name and mode 4 are also refused.
    const Case cases[] = {
        {"single", kFileRead, true},
        {"single", kFileReadWrite, true},
        {"single", kFileCreateNew, false},
        {"shared", kFileRead, false},       // two hard links
        {"shared", kFileCreateEmpty, false},
        {"pointer", kFileRead, false},      // a symbolic link
        {"pointer", kFileCreateEmpty, false},
        {"pointer", kFileCreateNew, false},
        {"new", kFileRead, false},
        {"..", kFileRead, false},
        {"../media/single", kFileRead, false},
        {"nul.txt", kFileCreateNew, false},
        {"single", 4, false},
    };
    for (const Case& c : cases) {
        ClsFile file;
        EXPECT_EQ(m_media.OpenFile(ClsString(c.name), file, c.mode), c.opens) << c.name << " mode " << c.mode;
        // A refused OpenFile leaves the ClsFile closed.
        EXPECT_EQ(file.IsOpen(), c.opens);
    }
    // Refusals changed nothing: the hard-linked file was not emptied before the check.
    EXPECT_EQ(m_root.Read("media/shared"), "shared");
    EXPECT_EQ(m_root.Read("media/single"), "single");
    // The reserved name was refused before anything was created.
    EXPECT_FALSE(m_root.Exists("media/nul.txt"));
}

TEST_F(ClsSafeFolderTest, CreateNewAndCreateEmpty)
{
    ClsFile file;
    // kFileCreateNew makes fresh.bin, which does not exist yet.
    ASSERT_TRUE(m_media.OpenFile(ClsString("fresh.bin"), file, kFileCreateNew));
    EXPECT_EQ(file.WriteString(ClsString("abc")), 3u);
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(m_root.Read("media/fresh.bin"), "abc");

    // kFileCreateEmpty on the existing single-link file truncates it, so its size is 0 afterwards.
    ASSERT_TRUE(m_media.OpenFile(ClsString("fresh.bin"), file, kFileCreateEmpty));
    int64_t size = -1;
    EXPECT_TRUE(file.GetSize(size));
    EXPECT_EQ(size, 0);
    EXPECT_TRUE(file.Close());
    struct stat info;
    ASSERT_EQ(stat((m_root / "media/fresh.bin").c_str(), &info), 0);
    // The file keeps mode 0600 after being made and truncated.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(ClsSafeFolderTest, AFifoIsRefusedWithoutWaitingForAWriter)
{
    // On POSIX, opening a FIFO for reading normally blocks until a writer opens it. No writer ever
    // does here, so the test can only finish if OpenFile refuses without that wait.
    ASSERT_EQ(mkfifo((m_root / "media/pipe").c_str(), 0600), 0);
    ClsFile file;
    EXPECT_FALSE(m_media.OpenFile(ClsString("pipe"), file, kFileRead));
    EXPECT_FALSE(m_media.IsRegularFile(ClsString("pipe"), false));
}

TEST_F(ClsSafeFolderTest, TemporaryFilesHaveRandomHexNames)
{
    std::string previous;
    for (int i = 0; i < 3; ++i) {
        ClsFile file;
        ClsString name;
        ASSERT_TRUE(m_media.CreateTempFile(file, name));
        // 37 is 32 hex digits plus the 5 characters of ".part".
        EXPECT_EQ(name.Length(), 37u);
        EXPECT_TRUE(std::regex_match(name.Text(), std::regex("[0-9a-f]{32}\\.part"))) << name.Text();
        // Each name differs from the one made before it.
        EXPECT_NE(previous, name.Text());
        previous = name.Text();
        EXPECT_TRUE(file.IsWritable());
        EXPECT_EQ(file.WriteString(ClsString("data")), 4u);
        EXPECT_TRUE(file.Seek(0));
        char back[4];
        EXPECT_EQ(file.Read(back, 4), 4u) << "opened for reading and writing";
        // The new temporary file is regular and passes the single-link check.
        EXPECT_TRUE(m_media.IsRegularFile(name, true));
    }
    ClsSafeFolder closed;
    ClsFile file;
    ClsString name;
    // A ClsSafeFolder that was never opened cannot create a temporary file.
    EXPECT_FALSE(closed.CreateTempFile(file, name));
}

TEST_F(ClsSafeFolderTest, RegularFileTest)
{
    // The second argument demands exactly one link: shared passes without it and fails with it. A
    // link, a missing name and ".." fail either way.
    EXPECT_TRUE(m_media.IsRegularFile(ClsString("single"), true));
    EXPECT_TRUE(m_media.IsRegularFile(ClsString("shared"), false));
    EXPECT_FALSE(m_media.IsRegularFile(ClsString("shared"), true));
    EXPECT_FALSE(m_media.IsRegularFile(ClsString("pointer"), false));
    EXPECT_FALSE(m_media.IsRegularFile(ClsString("new"), false));
    EXPECT_FALSE(m_media.IsRegularFile(ClsString(".."), false));
}

TEST_F(ClsSafeFolderTest, RenameNeverReplacesUnlessAskedAndNeverTouchesLinks)
{
    struct Case {
        const char* from;
        const char* to;
        int flags;
        bool moves;
    };
    const Case cases[] = {
        {"single", "single", 0, false},                       // the same name
        {"single", "shared-twin", kMoveReplaceExisting, false}, // the target has two links
        {"shared", "renamed", 0, false},                      // the source has two links
        {"pointer", "renamed", 0, false},                     // the source is a link
        {"single", "pointer", kMoveReplaceExisting, false},   // the target is a link
        {"single", "a/b", 0, false},
        {"single", "..", 0, false},
        {"missing", "renamed", 0, false},
    };
    for (const Case& c : cases) {
        // result starts as true, so the check below shows that RenameFile sets it to false on
        // refusal.
        bool result = true;
        EXPECT_EQ(m_media.RenameFile(ClsString(c.from), ClsString(c.to), c.flags, result), c.moves) << c.from << " -> " << c.to;
        EXPECT_EQ(result, c.moves);
    }
    // None of the refused moves touched single.
    EXPECT_EQ(m_root.Read("media/single"), "single");

    m_root.Write("media/other", "other");
    bool result = true;
    // Without kMoveReplaceExisting, an existing regular target makes the move fail.
    EXPECT_FALSE(m_media.RenameFile(ClsString("single"), ClsString("other"), 0, result));
    EXPECT_FALSE(result);
    EXPECT_EQ(m_root.Read("media/other"), "other") << "a move that must not replace refused";
    EXPECT_TRUE(m_media.RenameFile(ClsString("single"), ClsString("final.mp3"), 0, result));
    EXPECT_TRUE(result);
    EXPECT_FALSE(m_root.Exists("media/single"));
    EXPECT_EQ(m_root.Read("media/final.mp3"), "single");
    // With kMoveReplaceExisting, a regular single-link target is replaced by the moved file.
    EXPECT_TRUE(m_media.RenameFile(ClsString("final.mp3"), ClsString("other"), kMoveReplaceExisting, result));
    EXPECT_EQ(m_root.Read("media/other"), "single");
}

TEST_F(ClsSafeFolderTest, TemporaryFileMovedToItsFinalName)
{
    ClsFile file;
    ClsString name;
    ASSERT_TRUE(m_media.CreateTempFile(file, name));
    ASSERT_EQ(file.WriteString(ClsString("payload")), 7u);
    // Everything is written and the handle closed before the file takes its final name.
    ASSERT_TRUE(file.Flush());
    ASSERT_TRUE(file.Close());
    bool moved = false;
    ASSERT_TRUE(m_media.RenameFile(name, ClsString("song.mp3"), 0, moved));
    EXPECT_EQ(m_root.Read("media/song.mp3"), "payload");
    // After the move, the temporary name no longer exists.
    EXPECT_FALSE(m_media.IsRegularFile(name, false));
}

TEST_F(ClsSafeFolderTest, DeleteRemovesOnlyRegularFiles)
{
    // A link is not deleted, and the link itself stays in place.
    EXPECT_FALSE(m_media.DeleteFile(ClsString("pointer")));
    EXPECT_TRUE(m_root.Exists("media/pointer"));
    EXPECT_FALSE(m_media.DeleteFile(ClsString("new")));
    mkdir((m_root / "media/folder").c_str(), 0700);
    // A folder is not deleted.
    EXPECT_FALSE(m_media.DeleteFile(ClsString("folder")));
    EXPECT_TRUE(m_media.DeleteFile(ClsString("shared"))); // any link count
    // Removing one name of a hard-linked file leaves its data reachable through the other name.
    EXPECT_EQ(m_root.Read("media/shared-twin"), "shared");
    EXPECT_TRUE(m_media.DeleteFile(ClsString("single")));
    EXPECT_FALSE(m_root.Exists("media/single"));
}

TEST_F(ClsSafeFolderTest, AFolderSwappedForALinkAfterOpeningDoesNotRedirectWrites)
{
    // Everything goes through the open folder, so renaming it away and planting a link
    // in its place leaves the writes in the folder that was checked.
    mkdir((m_root / "elsewhere").c_str(), 0700);
    // media's path will now lead to a link to elsewhere, while m_media still holds the original
    // folder, now named moved.
    ASSERT_EQ(rename((m_root / "media").c_str(), (m_root / "moved").c_str()), 0);
    ASSERT_EQ(symlink((m_root / "elsewhere").c_str(), (m_root / "media").c_str()), 0);
    ClsFile file;
    ASSERT_TRUE(m_media.OpenFile(ClsString("written"), file, kFileCreateNew));
    file.Close();
    EXPECT_TRUE(m_root.Exists("moved/written"));
    // The new file went into the folder that was opened, not through the link.
    EXPECT_FALSE(m_root.Exists("elsewhere/written"));
}
