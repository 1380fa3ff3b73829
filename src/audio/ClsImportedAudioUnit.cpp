/*
 * Opens one audio file with a decoder picked by its extension, seeks it to a start given in 44100
 * Hz frames, and hooks the decoder into the converter that resamples it to 44100 Hz. The unit owns
 * the decoder: DeleteDecoder frees it and unhooks it from the converter. Render only forwards to
 * the converter and counts the output frames.
 */
#include "audio/ClsImportedAudioUnit.h"

#include "audio/ClsAudioFlacUnit.h"
#include "audio/ClsAudioMP3Unit.h"
#include "audio/ClsAudioVorbisUnit.h"
#include "audio/ClsAudioWavUnit.h"
#include "services/MediaPaths.h"

namespace {

// start x rate / 44100 must fit in 31 bits for the WAV and FLAC seeks.
constexpr uint64_t kMaxStartTimesRate = 94704028876799ull;

} // namespace

ClsImportedAudioUnit::~ClsImportedAudioUnit()
{
    // Reset runs while the converter still points at the decoder; DeleteDecoder clears that
    // pointer afterwards.
    Reset();
    DeleteDecoder();
    m_converter.lookAhead.Release();
}

void ClsImportedAudioUnit::DeleteDecoder()
{
    delete m_decoder;
    m_decoder = nullptr;
    // Cleared along with the delete, so the converter never keeps a pointer to the freed decoder.
    m_converter.source = nullptr;
}

bool ClsImportedAudioUnit::Open(const ClsString& path, uint64_t start)
{
    // Every field is cleared before the new decoder is made, so after a failed open the getters
    // report zero. A decoder whose open fails stays in m_decoder until the next Open or the
    // destructor frees it.
    Reset();
    DeleteDecoder();
    m_converter.lookAhead.Release();
    m_converter.readPosition = 0.0;
    m_converter.sourcePosition = 0;
    m_converter.sourceFinished = false;
    m_duration = 0.0;
    m_fileRate = 0;
    m_fileChannels = 0;
    m_outputPosition = 0;

    ClsString extension = PathExtension(path);
    uint64_t sourceStart = 0;
    bool isOgg = false;
    if (extension.EqualsText(".mp3")) {
        auto* unit = new ClsAudioMP3Unit();
        m_decoder = unit;
        if (!unit->Open(path))
            return false;
        m_fileRate = unit->SampleRate();
        m_fileChannels = unit->Channels();
        if (m_fileRate > 0 && start != 0) {
            // The start scales from 44100 Hz to the file's rate: start 88200 in a 48000 Hz file
            // gives 96000 frames. The MP3 seek takes samples, so a stereo file seeks to 192000.
            uint64_t frame = start * static_cast<uint64_t>(m_fileRate) / 44100;
            if (!unit->Seek(frame * static_cast<uint64_t>(m_fileChannels))) {
                unit->Reset();
                return false;
            }
        }
        uint64_t frames = 0;
        if (Mp3FileSampleCount(path, frames) && m_fileRate > 0)
            m_duration = static_cast<double>(frames) / m_fileRate;
    } else if (extension.EqualsText(".ogg") || extension.EqualsText(".oga")) {
        auto* unit = new ClsAudioVorbisUnit();
        m_decoder = unit;
        if (!unit->Open(path, 0, false))
            return false;
        m_fileRate = unit->SampleRate();
        m_fileChannels = unit->Channels();
        m_duration = unit->DurationSeconds();
        // For Ogg the scaled start becomes the converter's source position, so output positions
        // count on from the seek point instead of from 0.
        sourceStart = start * static_cast<uint64_t>(m_fileRate) / 44100;
        // Seek here, on the caller's thread, rather than decode the skipped part on the
        // output thread.
        if (sourceStart != 0 && !unit->SeekFrame(sourceStart)) {
            unit->Reset();
            return false;
        }
        isOgg = true;
    } else if (extension.EqualsText(".wav")) {
        auto* unit = new ClsAudioWavUnit();
        m_decoder = unit;
        if (!unit->Open(path))
            return false;
        m_fileRate = unit->SampleRate();
        m_fileChannels = unit->Channels();
        // DataSize over BlockAlign gives frames: 1764000 bytes with a block align of 4 at 44100 Hz
        // is 441000 frames, 10 s.
        m_duration = static_cast<double>(unit->DataSize() / static_cast<uint32_t>(unit->BlockAlign())) / m_fileRate;
        uint64_t scaled = start * static_cast<uint64_t>(m_fileRate);
        // The bound is checked on the product before the division, so the int32_t cast cannot
        // wrap. The seek runs even for start 0.
        if (scaled > kMaxStartTimesRate || !unit->Seek(static_cast<int32_t>(scaled / 44100))) {
            unit->Reset();
            return false;
        }
    } else if (extension.EqualsText(".flac")) {
        auto* unit = new ClsAudioFlacUnit();
        m_decoder = unit;
        if (!unit->Open(path))
            return false;
        m_fileRate = static_cast<int32_t>(unit->SampleRate());
        m_fileChannels = static_cast<int32_t>(unit->Channels());
        m_duration = static_cast<double>(unit->TotalFrames()) / m_fileRate;
        uint64_t scaled = start * static_cast<uint64_t>(m_fileRate);
        if (scaled > kMaxStartTimesRate || !unit->Seek(static_cast<int32_t>(scaled / 44100))) {
            unit->Reset();
            return false;
        }
    } else {
        return false;
    }
    if (m_fileRate < 1 || m_fileChannels < 1 || m_fileChannels > 2) {
        m_decoder->Reset();
        return false;
    }
    m_converter.source = m_decoder;
    m_converter.inputChannels = m_fileChannels;
    m_converter.inputRate = m_fileRate;
    m_converter.outputRate = 44100;
    m_converter.readPosition = 0.0;
    m_converter.sourcePosition = sourceStart;
    m_converter.sourceFinished = false;
    m_outputPosition = isOgg ? sourceStart : 0;
    return true;
}

bool ClsImportedAudioUnit::Render(uint64_t, ClsAudioBuffer& block)
{
    // The position argument is ignored. The unit advances its own output position by the block's
    // frames, whether or not anything was produced.
    bool produced = m_converter.Render(m_outputPosition, block);
    m_outputPosition += block.frames;
    return produced;
}
