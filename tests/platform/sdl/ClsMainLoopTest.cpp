#include "platform/sdl/ClsMainLoop.h"

#include <gtest/gtest.h>

#include <SDL2/SDL_hints.h>

#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

// The loop without a display: SDL's dummy video driver still runs events and tasks.
class MainLoopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_TRUE(ClsMainLoop::Init());
    }
    void TearDown() override { ClsMainLoop::Shutdown(); }
};

} // namespace

TEST_F(MainLoopTest, TasksFromOtherThreadsRunInOrderOnTheMainThread)
{
    std::vector<int> order;
    bool onMainThread = true;
    std::thread poster([&] {
        EXPECT_FALSE(ClsMainLoop::IsMainThread());
        for (int i = 0; i < 100; ++i)
            ASSERT_TRUE(ClsMainLoop::PostTask([&order, &onMainThread, i] {
                order.push_back(i);
                onMainThread = onMainThread && ClsMainLoop::IsMainThread();
            }));
        ClsMainLoop::PostQuit(7);
    });
    EXPECT_EQ(ClsMainLoop::Run(), 7);
    poster.join();
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[size_t(i)], i);
    EXPECT_TRUE(onMainThread);
}

TEST_F(MainLoopTest, TheFirstQuitWinsAndLaterTasksAreRefused)
{
    ClsMainLoop::PostQuit(3);
    ClsMainLoop::PostQuit(4);
    EXPECT_FALSE(ClsMainLoop::PostTask([] { ADD_FAILURE() << "ran after the quit"; }));
    EXPECT_EQ(ClsMainLoop::Run(), 3);
}

TEST(MainLoop, AQuitBeforeInitStillEndsRun)
{
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ClsMainLoop::PostQuit(5);
    ASSERT_TRUE(ClsMainLoop::Init());
    EXPECT_EQ(ClsMainLoop::Run(), 5);
    ClsMainLoop::Shutdown();
    EXPECT_FALSE(ClsMainLoop::PostTask([] {}));
}

TEST_F(MainLoopTest, TasksLeftQueuedAtShutdownAreFreedWithoutRunning)
{
    auto alive = std::make_shared<int>(1);
    ASSERT_TRUE(ClsMainLoop::PostTask([alive] { ADD_FAILURE() << "ran at shutdown"; }));
    EXPECT_EQ(alive.use_count(), 2);
    ClsMainLoop::Shutdown();
    EXPECT_EQ(alive.use_count(), 1);
    ASSERT_TRUE(ClsMainLoop::Init()); // for TearDown
}
