#include "platform/FileChooser.h"

#include "TestSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vector>

namespace {

struct Answer {
    bool chosen = false;
    std::vector<std::string> paths;
};

ClsList<ClsString> Extensions(std::initializer_list<const char*> texts)
{
    ClsList<ClsString> list;
    for (const char* text : texts)
        list.Append(ClsString(text));
    return list;
}

// The chooser program is a script that records its arguments, then waits for the test
// to hand it an answer through a FIFO, prints it and exits with the status it was given.
// The inbox plays the part of the loop that receives the answer as a message.
class FileChooserTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_folder.Path().empty());
        ASSERT_EQ(mkfifo((m_folder / "answer").c_str(), 0600), 0);
        m_folder.WriteScript("chooser.sh",
            "printf '%s\\n' \"$@\" > '" + (m_folder / "arguments") + "'\n"
            "IFS= read -r status < '" + (m_folder / "answer") + "'\n"
            "[ -f '" + (m_folder / "output") + "' ] && cat '" + (m_folder / "output") + "'\n"
            "exit \"$status\"\n");
        SetFileChooserProgram(ClsString((m_folder / "chooser.sh").c_str()));
        // Holding both ends keeps the FIFO open for the script whenever it gets there.
        m_answer = open((m_folder / "answer").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(m_answer, 0);
    }
    void TearDown() override
    {
        CloseFileChooser();
        close(m_answer);
        SetFileChooserProgram(ClsString("zenity"));
    }

    // Lets the waiting chooser finish with this output and exit status.
    void Answer(const std::string& output, int status)
    {
        m_folder.Write("output", output);
        std::string line = std::to_string(status) + "\n";
        ASSERT_EQ(write(m_answer, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }

    ClsFileChosen ToInboxOne()
    {
        return [this](bool chosen, ClsString& path) { m_inbox.Post({chosen, {path.Text()}}); };
    }
    ClsFilesChosen ToInboxMany()
    {
        return [this](bool chosen, ClsList<ClsString>& paths) {
            ::Answer answer{chosen, {}};
            for (const ClsString& path : paths)
                answer.paths.push_back(path.Text());
            m_inbox.Post(answer);
        };
    }

    TestFolder m_folder;
    TestInbox<::Answer> m_inbox;
    int m_answer = -1;
};

} // namespace

TEST_F(FileChooserTest, TheChosenPathArrivesLaterWithoutBlockingTheCaller)
{
    ClsList<ClsString> extensions = Extensions({"xml", "sqlite"});
    ASSERT_TRUE(ChooseFileToOpen(extensions, ToInboxOne()));
    // The call came back while the chooser still waits for its answer.
    EXPECT_TRUE(IsFileDialogOpen());
    EXPECT_EQ(m_inbox.Count(), 0u);
    EXPECT_TRUE(extensions.IsEmpty());

    Answer("/home/me/bibles/web.xml\n", 0);
    ::Answer answer;
    ASSERT_TRUE(m_inbox.Wait(answer));
    EXPECT_TRUE(answer.chosen);
    ASSERT_EQ(answer.paths.size(), 1u);
    EXPECT_EQ(answer.paths[0], "/home/me/bibles/web.xml");
    EXPECT_FALSE(IsFileDialogOpen());
    EXPECT_EQ(m_folder.Read("arguments"), "--file-selection\n");
}

TEST_F(FileChooserTest, SeveralFilesWithTheSupportedFilter)
{
    ClsList<ClsString> extensions = Extensions({"jpg", "PNG", "bad ext"});
    ASSERT_TRUE(ChooseFilesToOpen(extensions, ToInboxMany()));
    EXPECT_TRUE(extensions.IsEmpty());
    Answer("/pics/a.jpg\n/pics/b c.png\n/pics/d|e.JPG\n", 0);
    ::Answer answer;
    ASSERT_TRUE(m_inbox.Wait(answer));
    EXPECT_TRUE(answer.chosen);
    EXPECT_EQ(answer.paths, (std::vector<std::string>{"/pics/a.jpg", "/pics/b c.png", "/pics/d|e.JPG"}));
    EXPECT_EQ(m_folder.Read("arguments"),
        "--file-selection\n--multiple\n--separator=\n\n"
        "--file-filter=Supported files | *.jpg *.JPG *.png *.PNG\n"
        "--file-filter=All files | *\n");
}

TEST_F(FileChooserTest, CancelAndFailureChooseNothing)
{
    struct Case {
        std::string output;
        int status;
    };
    const Case cases[] = {
        {"", 1},                 // cancelled
        {"/some/path\n", 1},     // output of a cancelled chooser is not an answer
        {"", 0},                 // nothing printed
        {"/some/path\n", 255},   // the chooser failed
    };
    for (const Case& c : cases) {
        ClsList<ClsString> extensions;
        ASSERT_TRUE(ChooseFileToOpen(extensions, ToInboxOne()));
        Answer(c.output, c.status);
        ::Answer answer;
        ASSERT_TRUE(m_inbox.Wait(answer));
        EXPECT_FALSE(answer.chosen) << c.output << " " << c.status;
        EXPECT_EQ(answer.paths, std::vector<std::string>{""});
        EXPECT_FALSE(IsFileDialogOpen());
    }
}

TEST_F(FileChooserTest, OneChooserAtATime)
{
    ClsList<ClsString> extensions;
    ASSERT_TRUE(ChooseFileToOpen(extensions, ToInboxOne()));
    ClsList<ClsString> more = Extensions({"jpg"});
    EXPECT_FALSE(ChooseFilesToOpen(more, ToInboxMany()));
    EXPECT_TRUE(more.IsEmpty());
    Answer("/a\n", 0);
    ::Answer answer;
    ASSERT_TRUE(m_inbox.Wait(answer));
    EXPECT_EQ(answer.paths[0], "/a");
    EXPECT_EQ(m_inbox.Count(), 0u) << "the refused call has no completion";

    // The next chooser may be asked for from inside the completion of the last one.
    ASSERT_TRUE(ChooseFileToOpen(extensions, [this](bool, ClsString&) {
        ClsList<ClsString> none;
        m_inbox.Post({ChooseFileToOpen(none, ToInboxOne()), {"chained"}});
    }));
    Answer("/b\n", 0);
    ASSERT_TRUE(m_inbox.Wait(answer));
    EXPECT_TRUE(answer.chosen) << "second chooser started";
    Answer("/c\n", 0);
    ASSERT_TRUE(m_inbox.Wait(answer));
    EXPECT_EQ(answer.paths[0], "/c");
}

TEST_F(FileChooserTest, ClosingAShownChooserReportsNothingChosen)
{
    ClsList<ClsString> extensions;
    ASSERT_TRUE(ChooseFileToOpen(extensions, ToInboxOne()));
    CloseFileChooser();
    ::Answer answer;
    ASSERT_TRUE(m_inbox.Wait(answer));
    EXPECT_FALSE(answer.chosen);
    EXPECT_FALSE(IsFileDialogOpen());
}

TEST_F(FileChooserTest, AMissingChooserProgramFailsAtOnce)
{
    SetFileChooserProgram(ClsString("lumenary-no-such-chooser"));
    ClsList<ClsString> extensions = Extensions({"mp3"});
    EXPECT_FALSE(ChooseFileToOpen(extensions, ToInboxOne()));
    EXPECT_TRUE(extensions.IsEmpty());
    EXPECT_FALSE(IsFileDialogOpen());
    EXPECT_EQ(m_inbox.Count(), 0u);
}
