/*
 * Implements the audio test helpers: temporary folders, shell commands, whole-file reads and
 * writes, media generation, signal comparison, two simple audio units, log capture and a WAV
 * writer. TestMedia is one process-wide object whose folder holds every generated file. Chirp
 * makes the 24-bit source with sox, and SoxConverted and Encoded derive files from it; each skips
 * the work when its named file already exists. RenderAll and Correlation turn a unit's output into
 * a sample vector and compare it with a reference decode.
 */
#include "AudioTestSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

TempFolder::TempFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "lumenary-audio-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place and creates the folder; if it fails, the path stays
    // empty.
    if (mkdtemp(pattern.data()))
        m_path = pattern;
}

TempFolder::~TempFolder()
{
    // Removal errors are ignored, and an empty path from a failed mkdtemp removes nothing.
    if (!m_path.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
}

bool WaitFor(const std::function<bool()>& condition, int milliseconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // The condition is tested before the clock, so one that already holds returns true even with a
    // zero timeout.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool RunCommand(const std::string& command)
{
    // A nonzero exit status, or a failure to start the shell, counts as failure.
    return system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string RunForOutput(const std::string& command)
{
    std::string output;
    // Standard error is dropped. If the pipe cannot be opened, the result is an empty string, the
    // same as a command that printed nothing.
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe)
        return output;
    char buffer[256];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, got);
    pclose(pipe);
    return output;
}

std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file gives an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // True only if the stream is still good after the write, so a path that cannot be opened
    // fails.
    return static_cast<bool>(out);
}

std::vector<float> ReadFloats(const std::string& path)
{
    std::vector<uint8_t> bytes = ReadBytes(path);
    // Trailing bytes that do not fill a whole float are dropped, so 10 bytes give 2 samples; bytes
    // are copied in the machine's own order.
    std::vector<float> samples(bytes.size() / sizeof(float));
    if (!samples.empty())
        memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

TestMedia& TestMedia::Get()
{
    // Built on first use and destroyed at process exit, which removes the folder along with all
    // generated media.
    static TestMedia media;
    return media;
}

std::string TestMedia::Chirp()
{
    std::string path = m_folder.File("chirp24.wav");
    // Cached by file existence. sox synthesises 10 s of sweeps from 60 to 9000 Hz and back, with
    // -D turning off its dither.
    if (!std::filesystem::exists(path)
        && !RunCommand("sox -D -n -r 44100 -c 2 -b 24 " + path + " synth 10 sine 60-9000 sine 9000-60 gain -4"))
        return {};
    return path;
}

std::string TestMedia::SoxConverted(const std::string& name, const std::string& options)
{
    std::string path = m_folder.File(name);
    // The cache is keyed by name only, so a second call with the same name but other options
    // returns the first file.
    if (std::filesystem::exists(path))
        return path;
    std::string chirp = Chirp();
    if (chirp.empty() || !RunCommand("sox -D " + chirp + " " + options + " " + path))
        return {};
    return path;
}

std::string TestMedia::Encoded(const std::string& name, const std::string& command)
{
    std::string path = m_folder.File(name);
    if (std::filesystem::exists(path))
        return path;
    std::string chirp = Chirp();
    std::string line = command;
    // Every {in} becomes the chirp's path and every {out} the target path; a command may use
    // either, both or neither.
    for (size_t at; (at = line.find("{in}")) != std::string::npos;)
        line.replace(at, 4, chirp);
    for (size_t at; (at = line.find("{out}")) != std::string::npos;)
        line.replace(at, 5, path);
    // The chirp must be made even when the command does not mention {in}, and a failure of either
    // step gives an empty path.
    if (chirp.empty() || !RunCommand(line))
        return {};
    return path;
}

std::vector<float> TestMedia::SoxDecode(const std::string& path)
{
    // The raw float file is written beside the input with .f32 appended, then read back by
    // ReadFloats.
    std::string raw = path + ".f32";
    if (!RunCommand("sox -D " + path + " -t f32 " + raw))
        return {};
    return ReadFloats(raw);
}

std::vector<float> RenderAll(ClsAudioUnit& unit, int32_t channels, uint64_t maxFrames, uint32_t blockFrames)
{
    std::vector<float> all;
    ClsAudioBuffer block;
    block.ResizeAndClear(blockFrames, channels);
    // Stops when the unit finishes or at maxFrames rounded up to whole blocks. With maxFrames 5000
    // and 2205-frame blocks, it renders at 0, 2205 and 4410, giving 6615 frames.
    for (uint64_t position = 0; position < maxFrames && !unit.IsFinished(); position += blockFrames) {
        bool produced = unit.Render(position, block);
        // A failed render of a finished unit adds nothing. A failed render of an unfinished unit,
        // or a partly filled last block, is appended whole, so the result is always a whole number
        // of blocks.
        if (!produced && unit.IsFinished())
            break;
        all.insert(all.end(), block.samples, block.samples + block.SampleCount());
    }
    return all;
}

double Correlation(const std::vector<float>& a, const std::vector<float>& b)
{
    // Only the first min(a, b) samples are compared; an empty or constant signal gives 0 rather
    // than a division by zero.
    size_t n = std::min(a.size(), b.size());
    if (n == 0)
        return 0.0;
    double meanA = 0, meanB = 0;
    for (size_t i = 0; i < n; ++i) {
        meanA += a[i];
        meanB += b[i];
    }
    meanA /= n;
    meanB /= n;
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < n; ++i) {
        double x = a[i] - meanA, y = b[i] - meanB;
        ab += x * y;
        aa += x * x;
        bb += y * y;
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

bool ToneUnit::Render(uint64_t position, ClsAudioBuffer& block)
{
    block.Clear();
    if (m_rendered >= m_length)
        return false;
    // Near the end only the remaining frames are written, and the rest of the block stays zero
    // from Clear.
    uint64_t frames = std::min<uint64_t>(block.frames, m_length - m_rendered);
    for (uint64_t f = 0; f < frames; ++f) {
        // The phase follows the position passed in, not the count rendered. Channel c is shifted
        // by c radians, so the channels differ.
        double phase = 2.0 * M_PI * m_frequency * static_cast<double>(position + f) / 44100.0;
        for (int32_t c = 0; c < block.channels; ++c)
            block.samples[f * block.channels + c] = m_amplitude * static_cast<float>(std::cos(phase + c));
    }
    m_rendered += frames;
    return true;
}

bool ConstantUnit::Render(uint64_t position, ClsAudioBuffer& block)
{
    // Counts every call and records its position even when nothing is produced, so tests can check
    // how a wrapper drives its source.
    ++renders;
    lastPosition = position;
    block.Clear();
    if (!produces)
        return false;
    for (size_t i = 0; i < block.SampleCount(); ++i)
        block.samples[i] = value;
    return true;
}

#include "foundation/LogFile.h"

LogCapture::LogCapture()
{
    // Any log already open is closed first, so this capture gets everything logged while it lives.
    CloseLogFile();
    OpenLogFile(m_folder.File("test.log").c_str(), false);
}

LogCapture::~LogCapture()
{
    CloseLogFile();
}

std::string LogCapture::Text() const
{
    // Reads the file afresh on each call.
    std::vector<uint8_t> bytes = ReadBytes(m_folder.File("test.log"));
    return std::string(bytes.begin(), bytes.end());
}

namespace {

// Little-endian, as RIFF stores numbers: Put32 of 0x12345678 writes 78 56 34 12.
void Put16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    Put16(out, static_cast<uint16_t>(v));
    Put16(out, static_cast<uint16_t>(v >> 16));
}

void PutId(std::vector<uint8_t>& out, const char* id)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(id[i]));
}

} // namespace

std::vector<uint8_t> MakeWav(const WavSpec& spec, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> body;
    PutId(body, "WAVE");
    // The LIST chunk declares 3 bytes but carries 4, the pad byte that an odd-sized RIFF chunk
    // needs.
    if (spec.padChunkFirst) {
        PutId(body, "LIST");
        Put32(body, 3);
        body.insert(body.end(), {'a', 'b', 'c', 0});
    }
    // Without an override, blockAlign is channels x bits / 8, e.g. 2 x 16 / 8 = 4. The byte rate
    // below is then rate x blockAlign, 44100 x 4 = 176400.
    uint16_t blockAlign = spec.blockAlign >= 0 ? static_cast<uint16_t>(spec.blockAlign)
                                               : static_cast<uint16_t>(spec.channels * spec.bitsPerSample / 8);
    if (!spec.omitFormat) {
        PutId(body, "fmt ");
        // An extensible format chunk is 40 bytes long and carries tag 0xFFFE instead of
        // spec.formatTag.
        Put32(body, spec.extensible ? 40 : 16);
        Put16(body, spec.extensible ? 0xFFFE : spec.formatTag);
        Put16(body, spec.channels);
        Put32(body, spec.sampleRate);
        Put32(body, spec.sampleRate * blockAlign);
        Put16(body, blockAlign);
        Put16(body, spec.bitsPerSample);
        // The extension adds the valid bits, a channel mask chosen by channel count, and a 16-byte
        // identifier whose first byte is spec.subFormat.
        if (spec.extensible) {
            Put16(body, 22);
            Put16(body, spec.validBits ? spec.validBits : spec.bitsPerSample);
            Put32(body, spec.channels == 2 ? 3 : 4);
            const uint8_t guid[16] = {spec.subFormat, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                      0x80,           0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
            body.insert(body.end(), guid, guid + 16);
        }
    }
    // Writes no data chunk, one, or two identical ones. An override changes only the declared
    // size, and odd data gets a pad byte that the declared size leaves out.
    for (int copy = 0; copy < (spec.omitData ? 0 : spec.secondData ? 2 : 1); ++copy) {
        PutId(body, "data");
        uint32_t size = spec.dataSizeOverride ? spec.dataSizeOverride : static_cast<uint32_t>(data.size());
        Put32(body, size);
        body.insert(body.end(), data.begin(), data.end());
        if (data.size() & 1)
            body.push_back(0);
    }
    std::vector<uint8_t> file;
    PutId(file, "RIFF");
    // The RIFF size counts everything after itself: the WAVE tag and all the chunks.
    Put32(file, static_cast<uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}
