/*
 * Tests ClsChildProcess. Start takes an argument list whose first entry is the program, a flag for
 * capturing output, and a completion callback that receives the exit code and captured text. The
 * callback arrives from a watcher rather than inside Start, so each test posts into a TestInbox
 * and waits on it. One object runs one program at a time, and Terminate or the destructor ends it.
 * StartDetached runs a program without an object and can still report its exit code.
 */
#include "platform/ClsChildProcess.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

struct Ended {
    int exitCode = 0;
    std::string output;
};

// Copies the texts in order into a ClsList, which Start takes as the program followed by its
// arguments.
ClsList<ClsString> Arguments(std::initializer_list<const char*> texts)
{
    ClsList<ClsString> list;
    for (const char* text : texts)
        list.Append(ClsString(text));
    return list;
}

} // namespace

TEST(ClsChildProcessTest, CapturesOutputAndExitStatusWithArgumentsTakenLiterally)
{
    TestInbox<Ended> inbox;
    ClsChildProcess child;
    // Shell syntax in an argument is only text: printf gets it as one argument.
    ASSERT_TRUE(child.Start(Arguments({"sh", "-c", "printf '%s|' \"$@\"; exit 3", "sh", "a b", "$(id)", ";x"}), true,
        [&](int exitCode, ClsString& output) { inbox.Post({exitCode, output.Text()}); }));
    Ended ended;
    ASSERT_TRUE(inbox.Wait(ended));
    // The script's "exit 3" reaches the callback unchanged.
    EXPECT_EQ(ended.exitCode, 3);
    // The "sh" after the script becomes $0, and printf prints each remaining argument followed by
    // "|". "a b" keeps its space as one argument, and "$(id)" and ";x" arrive unexpanded.
    EXPECT_EQ(ended.output, "a b|$(id)|;x|");
    EXPECT_FALSE(child.IsRunning());
}

TEST(ClsChildProcessTest, TerminateEndsTheProgramAndItsCompletionFollows)
{
    TestInbox<Ended> inbox;
    ClsChildProcess child;
    ASSERT_TRUE(child.Start(Arguments({"sleep", "60"}), false,
        [&](int exitCode, ClsString&) { inbox.Post({exitCode, ""}); }));
    EXPECT_TRUE(child.IsRunning());
    // A second Start while sleep runs is refused; the callback passed here is empty.
    EXPECT_FALSE(child.Start(Arguments({"true"}), false, {})) << "one program at a time";
    child.Terminate();
    Ended ended;
    ASSERT_TRUE(inbox.Wait(ended));
    // A program ended by a signal reports 128 plus the signal number, so SIGTERM (15) gives 143.
    EXPECT_EQ(ended.exitCode, 128 + SIGTERM);
    // Once it has ended the object starts the next one.
    ASSERT_TRUE(child.Start(Arguments({"true"}), false, [&](int exitCode, ClsString&) { inbox.Post({exitCode, ""}); }));
    ASSERT_TRUE(inbox.Wait(ended));
    EXPECT_EQ(ended.exitCode, 0);
}

TEST(ClsChildProcessTest, DestroyingTheObjectEndsARunningProgram)
{
    TestInbox<Ended> inbox;
    {
        // Leaving the block destroys the object while sleep 60 is still running.
        ClsChildProcess child;
        ASSERT_TRUE(child.Start(Arguments({"sleep", "60"}), true,
            [&](int exitCode, ClsString&) { inbox.Post({exitCode, ""}); }));
    }
    // The destructor waited for the watcher, so the completion has already run.
    EXPECT_EQ(inbox.Count(), 1u);
}

TEST(ClsChildProcessTest, AMissingProgramDoesNotStart)
{
    ClsChildProcess child;
    // A name not found on the path makes Start return false, and so does an empty argument list.
    EXPECT_FALSE(child.Start(Arguments({"lumenary-no-such-program"}), true, {}));
    EXPECT_FALSE(child.Start(ClsList<ClsString>(), false, {}));
    EXPECT_FALSE(ClsChildProcess::StartDetached(Arguments({"lumenary-no-such-program"})));
}

TEST(ClsChildProcessTest, DetachedProgramsAreReaped)
{
    TestInbox<int> inbox;
    // The detached program's exit code 7 is still delivered, so its process is waited for.
    ASSERT_TRUE(ClsChildProcess::StartDetached(Arguments({"sh", "-c", "exit 7"}), [&](int exitCode, ClsString&) { inbox.Post(exitCode); }));
    int exitCode = 0;
    ASSERT_TRUE(inbox.Wait(exitCode));
    EXPECT_EQ(exitCode, 7);
}
