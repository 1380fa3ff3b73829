// Message post-and-handle throughput of ClsMessageLoop beside a plain mutex and
// condition-variable queue in the same run: producers post small messages as fast as
// they can and one thread handles them. The counter throughput_vs_plain_queue is our
// messages per second over the plain queue's (target: at least 0.7).
#include "foundation/ClsMessageLoop.h"
#include "foundation/ClsMessageTarget.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

namespace {

// Measures 1 or 4 producer threads each posting 250,000 messages to one handling thread, for
// ClsMessageLoop and for PlainQueue. CountingTarget counts handled messages and releases a
// semaphore when the count reaches the expected total. Produce times from spawning the producers
// until that release, so the span covers both posting and draining. The counter is plain time over
// ours, so higher means ours handles more messages per second.
constexpr int kMessagesPerProducer = 250000;

// Counts messages and lets the benchmark go when the last one is handled.
class CountingTarget : public ClsMessageTarget {
public:
    explicit CountingTarget(uint64_t expected) : m_expected(expected) {}
    bool HandleMessage(uint32_t, void*) override
    {
        // The equality test releases exactly once, when the count reaches the expected total; in
        // PlainQueue only the worker thread ever calls this.
        if (++m_handled == m_expected)
            m_done.release();
        return true;
    }
    // Blocks until the last message is handled, because the semaphore starts at 0.
    void Wait() { m_done.acquire(); }

private:
    uint64_t m_expected;
    uint64_t m_handled = 0;
    std::binary_semaphore m_done{0};
};

// The textbook queue: one mutex, one condition variable, one message per pop.
class PlainQueue {
public:
    struct Message {
        ClsMessageTarget* target;
        uint32_t messageId;
        void* data;
    };

    // The worker starts in the constructor. m_thread is declared last, so the mutex, condition
    // variable and deque exist before Run touches them.
    PlainQueue() : m_thread([this] { Run(); }) {}
    ~PlainQueue()
    {
        // A null target is the stop message. It queues behind every earlier message, so the worker
        // drains them all before returning and join can finish.
        Post({nullptr, 0, nullptr});
        m_thread.join();
    }
    void Post(Message message)
    {
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(message);
        }
        // Notifying after the lock is released keeps the woken worker from blocking at once on the
        // mutex.
        m_ready.notify_one();
    }

private:
    void Run()
    {
        for (;;) {
            Message message;
            {
                std::unique_lock lock(m_mutex);
                // The predicate guards against spurious wakeups and against a notify that arrived
                // before the wait.
                m_ready.wait(lock, [this] { return !m_queue.empty(); });
                message = m_queue.front();
                m_queue.pop_front();
            }
            if (!message.target)
                return;
            message.target->HandleMessage(message.messageId, message.data);
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<Message> m_queue;
    std::thread m_thread;
};

template <typename PostOne>
double Produce(int producers, CountingTarget& target, PostOne post)
{
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        // Every producer posts ids 0 to 249,999; the target counts only how many messages it
        // handles.
        threads.emplace_back([&] {
            for (int i = 0; i < kMessagesPerProducer; ++i)
                post(static_cast<uint32_t>(i));
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // Joining the producers only means every message is posted; Wait covers the handling still
    // pending.
    target.Wait();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double RunLoop(int producers)
{
    ClsMessageLoop loop;
    loop.Start(0);
    CountingTarget target(static_cast<uint64_t>(producers) * kMessagesPerProducer);
    return Produce(producers, target, [&](uint32_t id) { loop.Post(&target, id, nullptr); });
}

double RunPlain(int producers)
{
    PlainQueue queue;
    CountingTarget target(static_cast<uint64_t>(producers) * kMessagesPerProducer);
    return Produce(producers, target, [&](uint32_t id) { queue.Post({&target, id, nullptr}); });
}

void BM_ClsMessageLoopPostAndHandle(benchmark::State& state)
{
    int producers = static_cast<int>(state.range(0));
    double ours = 0, plain = 0;
    for (auto _ : state) {
        double seconds = RunLoop(producers);
        state.SetIterationTime(seconds);
        ours += seconds;
        state.PauseTiming();
        plain += RunPlain(producers);
        state.ResumeTiming();
    }
    // Plain time over ours: plain 0.8 s against ours 1.0 s gives 0.8, above the 0.7 target.
    state.counters["throughput_vs_plain_queue"] = plain / ours;
    // With 4 producers and 10 iterations this is 10 × 4 × 250,000 = 10,000,000 messages.
    state.SetItemsProcessed(state.iterations() * producers * kMessagesPerProducer);
}

void BM_PlainQueuePostAndHandle(benchmark::State& state)
{
    int producers = static_cast<int>(state.range(0));
    for (auto _ : state)
        state.SetIterationTime(RunPlain(producers));
    state.SetItemsProcessed(state.iterations() * producers * kMessagesPerProducer);
}

} // namespace

// Each Arg becomes the producer count read through state.range(0).
BENCHMARK(BM_ClsMessageLoopPostAndHandle)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_PlainQueuePostAndHandle)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
