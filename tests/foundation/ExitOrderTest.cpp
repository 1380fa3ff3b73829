#include "foundation/ClsPointer.h"
#include "foundation/ClsString.h"
#include "foundation/ProgramGlobals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

// Set only in the child process of the exit test, so that the parent stays quiet.
bool g_reportDestruction = false;

// Reports its destruction on standard error together with a program global, which must
// still be intact while any of these objects is destroyed.
struct ExitProbe {
    ExitProbe() : name("default") {}
    explicit ExitProbe(const char* probeName) : name(probeName) {}
    ~ExitProbe()
    {
        if (g_reportDestruction)
            fprintf(stderr, "%s(%s);", name.Text(), g_productName.Text());
    }
    ClsString name; // heap text: a probe that is never destroyed leaks
};

ExitProbe g_firstGlobal("global1");
ExitProbe g_secondGlobal("global2");

ExitProbe& FirstStatic()
{
    static ExitProbe probe("static1");
    return probe;
}

ExitProbe& SecondStatic()
{
    static ExitProbe probe("static2");
    return probe;
}

ExitProbe& ThreadProbe()
{
    static thread_local ExitProbe probe("thread");
    return probe;
}

// Records on which thread a default object dies.
struct ThreadDefaultProbe {
    ThreadDefaultProbe() : text("a default object with heap text") { ++built; }
    ~ThreadDefaultProbe()
    {
        ++destroyed;
        destroyedOn = std::this_thread::get_id();
    }
    ClsString text;
    static inline std::atomic<int> built{0};
    static inline std::atomic<int> destroyed{0};
    static inline std::thread::id destroyedOn;
};

} // namespace

TEST(ExitOrderTest, ThreadLocalsThenStaticsByLastUseThenGlobalsByLastBuilt)
{
    EXPECT_EXIT(
        {
            g_reportDestruction = true;
            // First used in this order, so destroyed in the reverse one.
            (void)SecondStatic();
            (void)FirstStatic();
            (void)ThreadProbe();
            ClsPointer<ExitProbe> empty;
            (void)empty->name; // the main thread's default object
            exit(0);
        },
        testing::ExitedWithCode(0),
        "^default\\(Lumenary\\);thread\\(Lumenary\\);static1\\(Lumenary\\);static2\\(Lumenary\\);"
        "global2\\(Lumenary\\);global1\\(Lumenary\\);$");
}

TEST(ExitOrderTest, EveryThreadsDefaultObjectsDieWithItsThread)
{
    constexpr int kThreads = 4;
    int destroyedBefore = ThreadDefaultProbe::destroyed;
    ThreadDefaultProbe* mainDefault = &*ClsPointer<ThreadDefaultProbe>();
    for (int i = 0; i < kThreads; ++i) {
        std::thread::id workerId;
        ThreadDefaultProbe* first = nullptr;
        ThreadDefaultProbe* second = nullptr;
        std::thread worker([&] {
            workerId = std::this_thread::get_id();
            ClsPointer<ThreadDefaultProbe> a, b;
            first = &*a;
            second = &*b;
        });
        worker.join();
        EXPECT_EQ(first, second) << "one default object per type and thread";
        EXPECT_NE(first, mainDefault);
        EXPECT_EQ(ThreadDefaultProbe::destroyed, destroyedBefore + i + 1);
        EXPECT_EQ(ThreadDefaultProbe::destroyedOn, workerId) << "destroyed on its own thread";
    }

    // A thread that never dereferences an empty pointer builds none.
    int builtBefore = ThreadDefaultProbe::built;
    std::thread idle([] { ClsPointer<ThreadDefaultProbe> unused; (void)unused.IsEmpty(); });
    idle.join();
    EXPECT_EQ(ThreadDefaultProbe::built, builtBefore);
}
