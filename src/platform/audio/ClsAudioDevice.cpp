/*
 * Drives SDL's queued audio API for one output device of signed 16-bit samples, with
 * thread-priority helpers alongside. Each Open that gets as far as SDL_OpenAudioDevice has called
 * SDL_InitSubSystem once, and that call is paired with one SDL_QuitSubSystem on its failure path
 * or in Close. All of these calls run under g_sdlAudioMutex. The queue, pause and clear methods do
 * nothing on a closed device.
 */
#include "platform/audio/ClsAudioDevice.h"

#include "foundation/LogFile.h"

#include <SDL.h>

#include <cerrno>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// SDL's subsystem reference count is not safe against concurrent calls.
std::mutex g_sdlAudioMutex;

} // namespace

ClsAudioDevice::OpenResult ClsAudioDevice::Open(int sampleRate, int channels, ClsString& error)
{
    // Close takes g_sdlAudioMutex itself, so it has to run before the lock below; the std::mutex
    // is not recursive.
    Close();
    std::lock_guard<std::mutex> lock(g_sdlAudioMutex);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        error = SDL_GetError();
        return OpenResult::Failed;
    }
    SDL_AudioSpec wanted {};
    wanted.freq = sampleRate;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = static_cast<Uint8>(channels);
    wanted.samples = 1024;
    SDL_AudioSpec obtained {};
    // Allowed changes of 0 asks SDL to convert for the hardware; the check below still refuses any
    // spec that differs.
    SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (device == 0) {
        error = SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return OpenResult::Failed;
    }
    if (obtained.freq != sampleRate || obtained.format != AUDIO_S16SYS || obtained.channels != channels) {
        SDL_CloseAudioDevice(device);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return OpenResult::FormatNotSupported;
    }
    m_device = device;
    m_channels = channels;
    return OpenResult::Opened;
}

void ClsAudioDevice::Close()
{
    if (!m_device)
        return;
    std::lock_guard<std::mutex> lock(g_sdlAudioMutex);
    SDL_CloseAudioDevice(m_device);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    m_device = 0;
    m_channels = 0;
}

bool ClsAudioDevice::Queue(const int16_t* samples, uint32_t frames)
{
    if (!m_device)
        return false;
    // A frame holds one sample per channel: 1024 stereo frames make 1024 × 2 × 2 = 4096 bytes.
    uint32_t bytes = frames * static_cast<uint32_t>(m_channels) * sizeof(int16_t);
    return SDL_QueueAudio(m_device, samples, bytes) == 0;
}

uint64_t ClsAudioDevice::QueuedFrames() const
{
    if (!m_device)
        return 0;
    // Converts SDL's byte count back to frames with the same per-frame size that Queue uses.
    return SDL_GetQueuedAudioSize(m_device) / (static_cast<uint32_t>(m_channels) * sizeof(int16_t));
}

void ClsAudioDevice::SetPaused(bool paused)
{
    if (m_device)
        SDL_PauseAudioDevice(m_device, paused ? 1 : 0);
}

void ClsAudioDevice::ClearQueue()
{
    if (m_device)
        SDL_ClearQueuedAudio(m_device);
}

void ReleaseAudioThreadState()
{
    SDL_TLSCleanup();
}

bool SetCurrentThreadTimeCritical()
{
    sched_param parameter {};
    // Any real-time priority runs ahead of every normal thread; the lowest one stays
    // below the kernel's own real-time threads.
    parameter.sched_priority = sched_get_priority_min(SCHED_FIFO);
    // pthread_setschedparam returns its error number instead of setting errno, so that number is
    // logged.
    int result = pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameter);
    if (result != 0) {
        LogPrintf("pthread_setschedparam() failed; error = %d\n", result);
        return false;
    }
    return true;
}

bool SetCurrentThreadLowestPriority()
{
    // Linux keeps a nice value per thread: the thread id selects this thread alone.
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19) != 0) {
        LogPrintf("setpriority() failed; error = %d\n", errno);
        return false;
    }
    return true;
}
