/*
 * A producer thread wakes on m_wake, fills the ring from the source under the source lock and
 * signals m_dataReady. Render on the output thread reads the ring, wakes the producer after each
 * read and waits a bounded time when the ring is short. The first render after a reset, or one
 * with a new channel count, fixes the channel count and the source position and starts the
 * producer, which then pulls on its own regardless of later positions.
 */
#include "audio/ClsAudioDoubleBufferUnit.h"

#include "foundation/LogFile.h"
#include "platform/audio/ClsAudioDevice.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint64_t kSampleBytes = sizeof(float);

} // namespace

void ClsAudioDoubleBufferUnit::Event::Set()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_set = true;
    }
    m_changed.notify_one();
}

bool ClsAudioDoubleBufferUnit::Event::WaitFor(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate covers both a Set made before the wait began and spurious wake-ups.
    if (!m_changed.wait_for(lock, limit, [this] { return m_set; }))
        return false;
    m_set = false;
    return true;
}

void ClsAudioDoubleBufferUnit::Event::Wait()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_set; });
    m_set = false;
}

void ClsAudioDoubleBufferUnit::Event::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_set = false;
}

ClsAudioDoubleBufferUnit::~ClsAudioDoubleBufferUnit()
{
    StopProducer();
}

void ClsAudioDoubleBufferUnit::StartProducer()
{
    m_stopRequested.store(false);
    m_started.Clear();
    m_wake.Clear();
    m_dataReady.Clear();
    m_thread = std::thread([this] { RunProducer(); });
    // Waiting for the thread to start ensures its priority is set before Render sees it running.
    m_started.Wait();
    m_running.store(true);
}

void ClsAudioDoubleBufferUnit::StopProducer()
{
    if (!m_thread.joinable())
        return;
    m_stopRequested.store(true);
    // The wake lets a producer blocked in Wait see the stop request.
    m_wake.Set();
    m_thread.join();
    m_running.store(false);
}

void ClsAudioDoubleBufferUnit::RunProducer()
{
    SetThreadPriority();
    m_started.Set();
    for (;;) {
        m_wake.Wait();
        if (m_stopRequested.load())
            break;
        if (m_fillHook)
            m_fillHook();
        // Checked again because a hook that starves the producer may outlast a stop request.
        if (m_stopRequested.load())
            break;
        Fill();
        m_fillSteps.fetch_add(1);
    }
}

void ClsAudioDoubleBufferUnit::SetThreadPriority()
{
    bool changed = true;
    switch (threadPriority) {
    case -1:
        changed = SetCurrentThreadLowestPriority();
        break;
    case 0:
        break;
    case 1:
        changed = SetCurrentThreadTimeCritical();
        break;
    // Unknown values count as failure and are logged; 0 leaves the thread as it is.
    default:
        changed = false;
        break;
    }
    if (!changed)
        LogPrintf("Failed to set audio double buffer thread priority to %d\n", threadPriority);
}

void ClsAudioDoubleBufferUnit::Fill()
{
    if (!source || m_channels < 1)
        return;
    uint64_t frameBytes = static_cast<uint64_t>(m_channels) * kSampleBytes;
    // Enough is waiting: no signal either, the consumer is not short.
    if (m_ring.ReadableCount() >= kRefillBelowFrames * frameBytes)
        return;
    // Stereo example: the ring holds 22050 x 8 = 176400 bytes; a fill happens only below 5400 x 8
    // = 43200 readable bytes and writes at most 2700 frames, fewer if the ring has less room.
    uint64_t frames = std::min(kFillFrames, m_ring.WritableCount() / frameBytes);
    bool rendered = false;
    if (frames && m_producerBlock.Resize(frames, m_channels)) {
        std::lock_guard<std::mutex> lock(m_sourceMutex);
        if (!source->IsFinished()) {
            // The result is not looked at: what the source left in the block (silence
            // where it produced nothing) is played.
            source->Render(m_sourcePosition, m_producerBlock);
            m_sourcePosition += frames;
            rendered = true;
        }
    }
    if (rendered)
        m_ring.Write(m_producerBlock.samples, frames * frameBytes);
    // Signalled even when nothing was rendered, so a consumer waiting on a finished source wakes
    // instead of waiting out its limit.
    m_dataReady.Set();
}

bool ClsAudioDoubleBufferUnit::SourceFinished()
{
    std::unique_lock<std::mutex> lock(m_sourceMutex, std::try_to_lock);
    if (!lock.owns_lock())
        return false;
    return !source || source->IsFinished();
}

bool ClsAudioDoubleBufferUnit::IsFinished()
{
    return m_ring.ReadableCount() == 0 && SourceFinished();
}

bool ClsAudioDoubleBufferUnit::Render(uint64_t position, ClsAudioBuffer& block)
{
    int32_t channels = block.channels;
    uint64_t frameBytes = static_cast<uint64_t>(channels) * kSampleBytes;
    if (channels < 1) {
        block.Clear();
        return false;
    }
    // A new channel count changes the frame size in the ring, so the producer is stopped and
    // started again below.
    if (m_running.load() && channels != m_channels)
        StopProducer();
    if (!m_running.load()) {
        if (m_ring.Capacity() != kRingFrames * frameBytes && !m_ring.Allocate(kRingFrames * frameBytes)) {
            block.Clear();
            return false;
        }
        m_channels = channels;
        m_sourcePosition = position;
        m_waits.Clear();
        m_worstWaitRatio.store(0.0);
        StartProducer();
    }
    if (!source) {
        block.Clear();
        return false;
    }
    uint64_t wanted = block.frames;
    uint64_t done = 0;
    while (done < block.frames) {
        // Example: with 512 frames wanted and 300 readable, 300 are read and the read counts as
        // waiting; after data arrives, the next pass asks for 212.
        uint64_t frames = std::min(wanted, m_ring.ReadableCount() / frameBytes);
        // SourceFinished gives false while the producer holds the lock, so a finished source is
        // seen only once the producer is idle; until then the consumer waits.
        if (!frames && SourceFinished())
            break;
        float* at = block.samples + done * static_cast<uint64_t>(channels);
        frames = m_ring.Read(at, frames * frameBytes) / frameBytes;
        done += frames;
        m_wake.Set();
        bool served = frames == wanted;
        bool arrived = served || m_dataReady.WaitFor(m_maxWait);
        m_waits.Push(served ? 0 : 1);
        if (m_waits.IsFull())
            m_worstWaitRatio.store(std::max(m_worstWaitRatio.load(), m_waits.Average()));
        if (!arrived) {
            m_stalls.fetch_add(1);
            break;
        }
        wanted -= frames;
    }
    // Whatever the ring could not supply is silence, and the render still succeeds.
    if (done < block.frames) {
        size_t offset = static_cast<size_t>(done) * static_cast<size_t>(channels);
        memset(block.samples + offset, 0, (block.SampleCount() - offset) * sizeof(float));
    }
    return true;
}

void ClsAudioDoubleBufferUnit::Reset()
{
    StopProducer();
    // Freeing the ring and zeroing the channel count make the next render reallocate and restart
    // the producer.
    m_ring.Allocate(0);
    m_channels = 0;
    m_sourcePosition = 0;
    if (source)
        source->Reset();
}
