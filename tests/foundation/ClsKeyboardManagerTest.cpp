/*
 * Tests ClsKeyboardManager, a single process-wide instance that offers keyboard messages to
 * registered ClsKeyboardTarget objects. Targets are offered newest first, and the manager moves to
 * older ones only while each declines. RecordingTarget writes every offer into a shared journal,
 * can run an onOffer hook in the middle of routing, and returns a fixed accept flag. The fixture
 * deletes the instance after each test, so registrations never carry over.
 */
#include "foundation/ClsKeyboardManager.h"

#include "foundation/ClsMessageLoop.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Records what it is offered; accepts when told to.
class RecordingTarget : public ClsKeyboardTarget {
public:
    RecordingTarget(const char* name, std::vector<std::string>& journal, bool accepts)
        : m_name(name), m_journal(journal), m_accepts(accepts) {}

    bool OnText(const ClsString& text) override { return Note("text " + std::string(text.Text())); }
    bool OnKey(int32_t keyCode, bool shift, bool control) override
    {
        return Note("key " + std::to_string(keyCode) + (shift ? " shift" : "") + (control ? " control" : ""));
    }
    bool OnCommand(uint32_t commandId, ClsString* data) override
    {
        // Only an accepting target fills the text for cut and copy, and it does so before Note, so
        // the journal shows the filled text.
        if (m_accepts && data && (commandId == kKeyboardCut || commandId == kKeyboardCopy))
            *data = "selection";
        return Note("command " + std::to_string(commandId) + (data ? " " + std::string(data->Text()) : ""));
    }

    std::function<void()> onOffer;

private:
    bool Note(const std::string& what)
    {
        m_journal.push_back(m_name + ": " + what);
        // The hook runs during the offer, letting a test change registrations while the manager is
        // routing.
        if (onOffer)
            onOffer();
        return m_accepts;
    }

    std::string m_name;
    std::vector<std::string>& m_journal;
    bool m_accepts;
};

class KeyboardManagerTest : public ::testing::Test {
protected:
    void TearDown() override { ClsKeyboardManager::DeleteInstance(); }
    ClsKeyboardManager& Manager() { return *ClsKeyboardManager::Instance(); }
    std::vector<std::string> journal;
};

} // namespace

TEST_F(KeyboardManagerTest, NewestTargetFirstAndOlderOnlyWhenDeclined)
{
    RecordingTarget older("A", journal, true);
    RecordingTarget newer("B", journal, false);
    ASSERT_TRUE(Manager().AddTarget(&older, false));
    ASSERT_TRUE(Manager().AddTarget(&newer, true));
    // Adding the same target twice fails and leaves the count at 2.
    EXPECT_FALSE(Manager().AddTarget(&newer, true));
    EXPECT_EQ(Manager().TargetCount(), 2u);

    // Key, typed-character and paste payloads are heap objects that this test never deletes, so
    // HandleMessage takes them over; copy instead gets the address of a caller-owned string to
    // fill.
    EXPECT_TRUE(Manager().HandleMessage(kKeyboardKey, new ClsKeyRecord{kKeyLeft, 1, 0}));
    EXPECT_TRUE(Manager().HandleMessage(kKeyboardTypedCharacter, new ClsString("\xC3\xA9")));
    EXPECT_TRUE(Manager().HandleMessage(kKeyboardPaste, new ClsString("clip")));
    EXPECT_TRUE(Manager().HandleMessage(kKeyboardRedo, nullptr));
    ClsString copied;
    EXPECT_TRUE(Manager().HandleMessage(kKeyboardCopy, &copied));
    EXPECT_STREQ(copied.Text(), "selection");

    // B declines each time, so every message goes on to A; for copy B sees the still-empty string
    // and A fills it, and HandleMessage returns true each time.
    const std::vector<std::string> expected = {
        "B: key 4 shift", "A: key 4 shift",
        "B: text \xC3\xA9", "A: text \xC3\xA9",
        "B: command 2 clip", "A: command 2 clip",
        "B: command 4", "A: command 4",
        "B: command 1 ", "A: command 1 selection",
    };
    EXPECT_EQ(journal, expected);
}

TEST_F(KeyboardManagerTest, UnacceptedInputIsDroppedAndFreed)
{
    // Under AddressSanitizer a leaked string or key record fails this test.
    EXPECT_FALSE(Manager().HandleMessage(kKeyboardTypedCharacter, new ClsString("x")));
    EXPECT_FALSE(Manager().HandleMessage(kKeyboardKey, new ClsKeyRecord{kKeyEnter, 0, 1}));
    EXPECT_FALSE(Manager().HandleMessage(kKeyboardPaste, new ClsString("clip")));
    // An unknown message id with no payload is declined as well.
    EXPECT_FALSE(Manager().HandleMessage(99, nullptr));
    ClsString cut;
    EXPECT_FALSE(Manager().HandleMessage(kKeyboardCut, &cut));
    // With no targets nothing fills the cut text, so it stays empty.
    EXPECT_TRUE(cut.IsEmpty());
}

TEST_F(KeyboardManagerTest, RemovingTargets)
{
    RecordingTarget a("A", journal, false);
    // Removing a target that was never added fails.
    EXPECT_FALSE(Manager().RemoveTarget(&a, false));
    ASSERT_TRUE(Manager().AddTarget(&a, false));
    EXPECT_TRUE(Manager().RemoveTarget(&a, false));
    // After the only target is removed, undo reaches nobody: HandleMessage returns false and the
    // journal stays empty.
    EXPECT_FALSE(Manager().HandleMessage(kKeyboardUndo, nullptr));
    EXPECT_TRUE(journal.empty());
}

TEST_F(KeyboardManagerTest, ATargetThatUnregistersAnotherDuringRoutingIsSafe)
{
    RecordingTarget older("A", journal, true);
    RecordingTarget newer("B", journal, false);
    Manager().AddTarget(&older, false);
    Manager().AddTarget(&newer, false);
    // B closes A (a dialog dismissing what is behind it) and declines.
    newer.onOffer = [&] { Manager().RemoveTarget(&older, false); };
    // A is removed before its turn, so it is never offered the message, and the result is false
    // because B declined.
    EXPECT_FALSE(Manager().HandleMessage(kKeyboardSelectAll, nullptr));
    EXPECT_EQ(journal, std::vector<std::string>{"B: command 5"});
}

TEST_F(KeyboardManagerTest, InstanceIsOneObjectAcrossThreads)
{
    // Deleting first makes all eight threads race to create the instance rather than find one
    // already made.
    ClsKeyboardManager::DeleteInstance();
    std::vector<ClsKeyboardManager*> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = ClsKeyboardManager::Instance(); });
    for (std::thread& thread : threads)
        thread.join();
    for (ClsKeyboardManager* manager : seen)
        EXPECT_EQ(manager, seen[0]);
}

TEST_F(KeyboardManagerTest, PostKeyReachesTargetsOnTheLoop)
{
    RecordingTarget target("A", journal, true);
    Manager().AddTarget(&target, false);
    ClsMessageLoop loop;
    loop.Start(0);
    // PostKey only queues the key; the target sees it when the loop handles it, with the control
    // flag recorded in the journal.
    ASSERT_TRUE(Manager().PostKey(loop, kKeyF11, false, true));
    // A sent message is handled after everything posted before it.
    struct Flush : ClsMessageTarget {
        bool HandleMessage(uint32_t, void*) override { return true; }
    } flush;
    loop.Send(&flush, 0, nullptr);
    loop.Stop();
    // The manager is bound to the loop now, so it goes first.
    ClsKeyboardManager::DeleteInstance();
    EXPECT_EQ(journal, std::vector<std::string>{"A: key 13 control"});
}
