/*
 * Checks the clipboard functions. SetClipboardText hands text to an installed writer, and when the
 * writer accepts it the kept copy is updated so GetClipboardText reads it back.
 * UpdateClipboardCopy replaces that copy directly. The fixture installs a lambda writer that
 * records each request in m_written and returns a fixed answer. SetUp and TearDown clear both the
 * writer and the copy, so one test's writer or text never carries over into the next.
 */
#include "platform/Clipboard.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Stands in for the window side: records what it was asked to put on the clipboard.
class ClipboardTest : public testing::Test {
protected:
    void SetUp() override
    {
        SetClipboardWriter({});
        UpdateClipboardCopy(ClsString());
    }
    void TearDown() override
    {
        SetClipboardWriter({});
        UpdateClipboardCopy(ClsString());
    }
    // accepts becomes the writer's return value. True lets SetClipboardText succeed and update the
    // copy. False makes it fail, and ARefusedWriteLeavesTheCopyAlone shows the copy is then left
    // as it was.
    void InstallWriter(bool accepts)
    {
        SetClipboardWriter([this, accepts](const ClsString& text) {
            m_written.push_back(text.Text());
            return accepts;
        });
    }
    std::vector<std::string> m_written;
};

} // namespace

TEST_F(ClipboardTest, WithoutAWindowNothingIsWrittenOrRead)
{
    ClsString text("unchanged");
    // With no writer installed, a read fails and leaves its argument untouched, and a write is
    // dropped.
    EXPECT_FALSE(GetClipboardText(text));
    EXPECT_STREQ(text.Text(), "unchanged");
    EXPECT_FALSE(SetClipboardText(ClsString("lost")));
    // The dropped write did not reach the copy either, so the read still fails.
    EXPECT_FALSE(GetClipboardText(text));
}

TEST_F(ClipboardTest, WritesGoToTheWindowSideAndAreReadBackAtOnce)
{
    InstallWriter(true);
    EXPECT_TRUE(SetClipboardText(ClsString("Amazing grace")));
    EXPECT_EQ(m_written, std::vector<std::string>{"Amazing grace"});
    ClsString text;
    EXPECT_TRUE(GetClipboardText(text));
    EXPECT_STREQ(text.Text(), "Amazing grace");

    // Another program changed the clipboard: the window side refreshes the copy.
    UpdateClipboardCopy(ClsString("from elsewhere"));
    EXPECT_TRUE(GetClipboardText(text));
    EXPECT_STREQ(text.Text(), "from elsewhere");
}

TEST_F(ClipboardTest, AnEmptyTextIsPutThereAndReadsAsNoText)
{
    InstallWriter(true);
    ASSERT_TRUE(SetClipboardText(ClsString("first")));
    // An empty text is still passed to the writer and the call succeeds.
    EXPECT_TRUE(SetClipboardText(ClsString()));
    EXPECT_EQ(m_written.back(), "");
    ClsString text("kept");
    // The copy now holds empty text, which reads as no text: GetClipboardText returns false and
    // "kept" survives.
    EXPECT_FALSE(GetClipboardText(text));
    EXPECT_STREQ(text.Text(), "kept");
}

TEST_F(ClipboardTest, ARefusedWriteLeavesTheCopyAlone)
{
    // Seeds the copy directly, as the window side does when another program changes the clipboard.
    UpdateClipboardCopy(ClsString("before"));
    InstallWriter(false);
    EXPECT_FALSE(SetClipboardText(ClsString("refused")));
    ClsString text;
    EXPECT_TRUE(GetClipboardText(text));
    EXPECT_STREQ(text.Text(), "before");
}
