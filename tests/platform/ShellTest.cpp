#include "platform/Shell.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// xdg-open on a machine without a desktop hands the target to $BROWSER; the browser
// here is a script that records its arguments, one per line after their count.
class ShellTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_folder.Path().empty());
        mkdir((m_folder / "content").c_str(), 0700);
        mkdir((m_folder / "content/cache").c_str(), 0700);
        mkdir((m_folder / "outside").c_str(), 0700);
        m_folder.Write("content/cache/help.html", "<p>help</p>");
        m_folder.Write("outside/secret.txt", "secret");
        symlink((m_folder / "outside").c_str(), (m_folder / "content/escape").c_str());
        symlink((m_folder / "outside/secret.txt").c_str(), (m_folder / "content/cache/secret.txt").c_str());
        m_folder.WriteScript("browser.sh", "{ echo $#; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '"
            + (m_folder / "opened") + "'\n");
        ClearShellOpenFolders();
        AddShellOpenFolder(ClsString((m_folder / "content/").c_str()));

        setenv("BROWSER", (m_folder / "browser.sh").c_str(), 1);
        setenv("XDG_CURRENT_DESKTOP", "X-Generic", 1);
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
            unsetenv(name);
    }
    void TearDown() override { ClearShellOpenFolders(); }

    // Opens the target and waits for xdg-open to finish; returns what the browser got.
    std::string Open(const std::string& target)
    {
        TestInbox<int> inbox;
        if (!OpenWithShell(ClsString(target.c_str()), [&](int exitCode) { inbox.Post(exitCode); }))
            return "refused";
        int exitCode = -1;
        EXPECT_TRUE(inbox.Wait(exitCode));
        EXPECT_EQ(exitCode, 0);
        return m_folder.Read("opened");
    }

    TestFolder m_folder;
};

} // namespace

TEST_F(ShellTest, TheBrowserGetsExactlyTheAddressAsItsOneArgument)
{
    const std::string address = "https://lumenary.invalid/register?from=app&lang=en#top";
    EXPECT_EQ(Open(address), "1\n" + address + "\n");
    EXPECT_EQ(Open("mailto:help@lumenary.invalid?subject=Feedback%20form"), "1\nmailto:help@lumenary.invalid?subject=Feedback%20form\n");
}

TEST_F(ShellTest, AProgramFileIsHandedOverAsItsPath)
{
    std::string path = m_folder / "content/cache/help.html";
    EXPECT_EQ(Open(path), "1\n" + path + "\n");
}

TEST_F(ShellTest, OnlySafeAddressesAndProgramPathsAreOpenable)
{
    struct Case {
        std::string target;
        bool openable;
    };
    const Case cases[] = {
        {"https://lumenary.invalid/account", true},
        {"HTTP://lumenary.invalid/download", true},
        {"https://lumenary.invalid/wiki/Psalm_(song)", true},
        {"mailto:a@b.invalid", true},
        {m_folder / "content/cache/help.html", true},
        {m_folder / "content/cache", true},
        {m_folder / "content/cache/", true},
        {m_folder / "content", true},
        {"", false},
        {"file:///etc/passwd", false},
        {"FILE:" + (m_folder / "content/cache/help.html"), false},
        {"javascript:alert(1)", false},
        {"ftp://lumenary.invalid/", false},
        {"-h", false},
        {"--manual", false},
        {"https://", false},
        {"https:///etc/passwd", false},
        {"mailto:", false},
        {"https://lumenary.invalid/`id`", false},
        {"https://lumenary.invalid/$(id)", false},
        {"https://lumenary.invalid/a;reboot", false},
        {"https://lumenary.invalid/a|cat", false},
        {"https://lumenary.invalid/'quoted'", false},
        {"https://lumenary.invalid/\"quoted\"", false},
        {"https://lumenary.invalid/a b", false},
        {"https://lumenary.invalid/a\nb", false},
        {"https://lumenary.invalid/<x>", false},
        {"https://lumenary.invalid/a\\b", false},
        {"https://lumenary.invalid/\xc3\xa9", false},
        {"/etc/passwd", false},
        {m_folder / "outside/secret.txt", false},
        {m_folder / "content/../outside/secret.txt", false},
        {m_folder / "content/escape/secret.txt", false},   // through a linked folder
        {m_folder / "content/cache/secret.txt", false},    // a link to a file outside
        {m_folder / "content/cache/missing.html", false},
        {m_folder / "contentious/file", false},            // only a shared prefix
        {"content/cache/help.html", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsShellOpenable(ClsString(c.target.c_str())), c.openable) << c.target;
}

TEST_F(ShellTest, RefusedTargetsStartNothing)
{
    for (const char* target : {"file:///etc/passwd", "https://lumenary.invalid/$(touch x)", "/etc/hostname"})
        EXPECT_EQ(Open(target), "refused") << target;
    EXPECT_FALSE(m_folder.Exists("opened"));
}
