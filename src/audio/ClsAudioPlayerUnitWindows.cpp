/*
 * Drives a sound device from its own output thread. The constructor starts the thread, which opens
 * the device and moves the state from Opening to Ready or Ended; the constructor waits up to
 * kOpenTimeout for that. Play and Reset send requests to the thread through flags under
 * m_stateMutex and the m_stateChanged condition variable. While playing, the thread renders blocks
 * with RenderBlock and queues them on the device. m_queueMutex keeps the device queue and
 * m_handedOver in step for PlayedPosition.
 */
#include "audio/ClsAudioPlayerUnitWindows.h"

#include <chrono>

namespace {

constexpr auto kOpenTimeout = std::chrono::milliseconds(1000);
// How often the output thread looks whether the device has taken a block.
constexpr auto kRefillPoll = std::chrono::milliseconds(5);
// The refill loop renders only while the device holds at most three blocks' frames, so about four
// stay queued.
constexpr uint64_t kBlocksInFlight = 4;

} // namespace

ClsAudioPlayerUnitWindows::ClsAudioPlayerUnitWindows()
{
    m_thread = std::thread([this] { RunOutputThread(); });
    std::unique_lock<std::mutex> lock(m_stateMutex);
    // On a timeout the state stays Opening, so Play returns false until the thread reaches Ready.
    if (!m_stateChanged.wait_for(lock, kOpenTimeout, [this] { return m_state != ThreadState::Opening; }))
        m_errorText = "The sound device did not open within a second.";
}

ClsAudioPlayerUnitWindows::~ClsAudioPlayerUnitWindows()
{
    // Stops playback first, so that the thread is back waiting for a start or quit request when
    // quit is set.
    Reset();
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_quitRequested = true;
    }
    m_stateChanged.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

bool ClsAudioPlayerUnitWindows::Render(uint64_t position, ClsAudioBuffer& block)
{
    if (!m_source) {
        block.Clear();
        return false;
    }
    return m_source->Render(position, block);
}

bool ClsAudioPlayerUnitWindows::IsFinished()
{
    return !m_source || m_source->IsFinished();
}

bool ClsAudioPlayerUnitWindows::Play()
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    if (m_state != ThreadState::Ready)
        return false;
    if (m_playing.load())
        return true;
    m_playing.store(true);
    m_position.store(0);
    m_startRequested = true;
    m_stateChanged.notify_all();
    return true;
}

void ClsAudioPlayerUnitWindows::Reset()
{
    if (m_playing.load()) {
        std::unique_lock<std::mutex> lock(m_stateMutex);
        m_stopRequested = true;
        m_stopped = false;
        m_stateChanged.notify_all();
        // Also wakes when the thread has ended, because an ended thread never sets m_stopped.
        m_stateChanged.wait(lock, [this] { return m_stopped || m_state == ThreadState::Ended; });
        m_stopRequested = false;
        m_playing.store(false);
        m_position.store(0);
    }
    if (m_source)
        m_source->Reset();
}

uint64_t ClsAudioPlayerUnitWindows::PlayedPosition()
{
    std::lock_guard<std::mutex> lock(m_queueMutex);
    uint64_t queued = m_device.QueuedFrames();
    // Clamped to 0 when the device reports more queued frames than were handed over, so the
    // unsigned subtraction cannot wrap.
    return queued < m_handedOver ? m_handedOver - queued : 0;
}

bool ClsAudioPlayerUnitWindows::IsOpen()
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_state == ThreadState::Ready;
}

ClsString ClsAudioPlayerUnitWindows::ErrorText()
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_errorText;
}

void ClsAudioPlayerUnitWindows::SetEnded(const ClsString& error)
{
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        if (error.HasText())
            m_errorText = error;
        m_state = ThreadState::Ended;
    }
    m_stateChanged.notify_all();
}

bool ClsAudioPlayerUnitWindows::QueueBuffer()
{
    // Rendering happens outside the queue lock, so the lock is held only for the hand-over.
    RenderBlock(*this, m_block, m_position, m_pcm);
    std::lock_guard<std::mutex> lock(m_queueMutex);
    if (!m_device.Queue(m_pcm, kOutputBlockFrames))
        return false;
    m_handedOver += kOutputBlockFrames;
    return true;
}

void ClsAudioPlayerUnitWindows::RunOutputThread()
{
    SetCurrentThreadTimeCritical();
    ClsString error;
    ClsAudioDevice::OpenResult opened;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        opened = m_device.Open(kOutputSampleRate, kOutputChannels, error);
    }
    if (opened == ClsAudioDevice::OpenResult::FormatNotSupported)
        error = "Audio format is not supported by your system.\n\nPlease contact Lumenary";
    // Closes the device and ends the thread when opening failed or the float block could not be
    // allocated.
    if (opened != ClsAudioDevice::OpenResult::Opened || !m_block.ResizeAndClear(kOutputBlockFrames, kOutputChannels)) {
        {
            std::lock_guard<std::mutex> lock(m_queueMutex);
            m_device.Close();
        }
        ReleaseAudioThreadState();
        SetEnded(error);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_state = ThreadState::Ready;
    }
    m_stateChanged.notify_all();

    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_stateMutex);
            m_stateChanged.wait(lock, [this] { return m_startRequested || m_quitRequested; });
            if (m_quitRequested)
                break;
            m_startRequested = false;
        }
        m_position.store(0);
        m_device.SetPaused(false);
        // Primes the queue with kBlocksInFlight blocks before the first poll.
        for (uint64_t i = 0; i < kBlocksInFlight; ++i)
            QueueBuffer();
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(m_stateMutex);
                if (m_stateChanged.wait_for(lock, kRefillPoll, [this] { return m_stopRequested || m_quitRequested; }))
                    break;
            }
            // At most a full queue per look, so that a device refusing blocks cannot
            // keep this real-time thread rendering without pause.
            for (uint64_t i = 0; i < kBlocksInFlight; ++i) {
                if (m_device.QueuedFrames() > (kBlocksInFlight - 1) * kOutputBlockFrames || !QueueBuffer())
                    break;
            }
        }
        {
            std::lock_guard<std::mutex> lock(m_queueMutex);
            // Pausing, emptying and zeroing the handed-over count together under the queue lock
            // means PlayedPosition never sees a stale difference.
            m_device.SetPaused(true);
            m_device.ClearQueue();
            m_handedOver = 0;
        }
        {
            std::lock_guard<std::mutex> lock(m_stateMutex);
            // Reset waits for this flag.
            m_stopped = true;
        }
        m_stateChanged.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_device.Close();
    }
    m_block.Release();
    ReleaseAudioThreadState();
    SetEnded(ClsString());
}
