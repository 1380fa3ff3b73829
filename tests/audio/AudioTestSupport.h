#pragma once
// Helpers of the audio tests: a temporary folder, media made by command-line tools into
// it, whole-unit decoding and a tone source.

#include "audio/ClsAudioUnit.h"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// A fresh folder under the system's temporary folder, removed with its contents.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Polls the condition every 5 ms until it holds (true) or the time is up (false).
bool WaitFor(const std::function<bool()>& condition, int milliseconds);

// Runs a shell command line built by the test from fixed text and temporary paths;
// output is dropped. True on exit status 0.
bool RunCommand(const std::string& command);
// Runs a command and returns its standard output.
std::string RunForOutput(const std::string& command);

std::vector<uint8_t> ReadBytes(const std::string& path);
bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
// Raw 32-bit float samples (as sox writes them with "-t f32").
std::vector<float> ReadFloats(const std::string& path);

// Media of the tests, made once per process into one folder: a 10 s stereo chirp at
// 44100 Hz in 24-bit WAV, and what the encoders make of it. Empty on failure.
class TestMedia {
public:
    static TestMedia& Get();
    const std::string& Folder() const { return m_folder.Path(); }
    // "chirp24.wav" as sox generates it.
    std::string Chirp();
    // The chirp converted by sox with the given options into the named file.
    std::string SoxConverted(const std::string& name, const std::string& options);
    std::string Encoded(const std::string& name, const std::string& command);
    // sox's own decode of a file to float samples.
    std::vector<float> SoxDecode(const std::string& path);

private:
    TempFolder m_folder;
};

// Renders the unit block by block until it finishes (at most maxFrames).
std::vector<float> RenderAll(ClsAudioUnit& unit, int32_t channels, uint64_t maxFrames,
                             uint32_t blockFrames = 2205);

// Pearson correlation of the overlapping part of two signals.
double Correlation(const std::vector<float>& a, const std::vector<float>& b);

// A cosine tone that never starts at zero: sample i of frame f is amplitude x
// cos(2 pi frequency (position + f) / 44100 + channel). Finished after its length.
class ToneUnit : public ClsAudioUnit {
public:
    ToneUnit(double frequency, float amplitude, uint64_t lengthFrames)
        : m_frequency(frequency), m_amplitude(amplitude), m_length(lengthFrames)
    {
    }
    bool Render(uint64_t position, ClsAudioBuffer& block) override;
    bool IsFinished() override { return m_rendered >= m_length; }
    void Reset() override { m_rendered = 0; }

private:
    double m_frequency;
    float m_amplitude;
    uint64_t m_length;
    uint64_t m_rendered = 0;
};

// A source that fills every sample with one value, or fails with a silent block.
class ConstantUnit : public ClsAudioUnit {
public:
    explicit ConstantUnit(float value, bool produces = true, bool finished = false)
        : value(value), produces(produces), finished(finished)
    {
    }
    bool Render(uint64_t position, ClsAudioBuffer& block) override;
    bool IsFinished() override { return finished; }
    void Reset() override { ++resets; }

    float value;
    bool produces;
    bool finished;
    int resets = 0;
    int renders = 0;
    uint64_t lastPosition = 0;
};

// Sends the log to a temporary file for the life of the object.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    // Everything logged so far.
    std::string Text() const;

private:
    TempFolder m_folder;
};

// A WAV file written field by field, for headers that the tools will not write.
struct WavSpec {
    uint16_t formatTag = 1;
    uint16_t channels = 2;
    uint32_t sampleRate = 44100;
    uint16_t bitsPerSample = 16;
    int blockAlign = -1;          // -1: computed
    bool extensible = false;
    uint16_t validBits = 0;       // 0: bits per sample
    uint8_t subFormat = 1;        // extensible sub-format: 1 PCM, 3 float
    uint32_t dataSizeOverride = 0; // 0: the size of the data given
    bool secondData = false;
    bool omitData = false;
    bool omitFormat = false;
    bool padChunkFirst = false;   // an odd-sized unknown chunk before "fmt "
};
std::vector<uint8_t> MakeWav(const WavSpec& spec, const std::vector<uint8_t>& data);

// A gate that a producer's fill hook passes, waiting while the test holds it closed.
struct TestGate {
    void Pass()
    {
        std::unique_lock<std::mutex> lock(mutex);
        ++waiting;
        changed.wait(lock, [this] { return open; });
        --waiting;
    }
    void Set(bool value)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            open = value;
        }
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool open = true;
    std::atomic<int> waiting {0};
};
