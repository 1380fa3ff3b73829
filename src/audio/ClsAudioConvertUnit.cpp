/*
 * Converts by keeping a look-ahead of input frames. Each render drops the frames already passed,
 * pulls just enough new ones from the source, interpolates the output frames and then advances the
 * fractional read position. Equal rates and channel counts bypass all of this.
 */
#include "audio/ClsAudioConvertUnit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

bool ClsAudioConvertUnit::Render(uint64_t position, ClsAudioBuffer& block)
{
    block.Clear();
    int32_t outChannels = block.channels;
    if (!source || inputRate <= 0 || outputRate <= 0 || inputChannels < 1 || inputChannels > 2 || outChannels < 1
        || outChannels > 2)
        return false;
    uint64_t frames = block.frames;
    if (frames == 0)
        return true;
    bool sameRate = inputRate == outputRate;
    if (sameRate && inputChannels == outChannels)
        return source->Render(position, block);
    // With equal rates, output frame i is input frame i, so the source is pulled at the position
    // asked for.
    if (sameRate)
        sourcePosition = position;

    double ratio = static_cast<double>(inputRate) / outputRate;
    uint64_t buffered = lookAhead.samples ? lookAhead.frames : 0;
    // The integer part of readPosition is the number of leading frames already passed; they are
    // shifted out and readPosition keeps only the fraction, so 557.28 becomes 0.28 with one frame
    // kept.
    uint64_t consumed = std::min(static_cast<uint64_t>(readPosition), buffered);
    uint64_t remaining = buffered - consumed;
    if (consumed && remaining)
        memmove(lookAhead.samples, lookAhead.samples + consumed * inputChannels,
                remaining * inputChannels * sizeof(float));
    readPosition -= static_cast<double>(consumed);

    // Example: 48000 to 44100 gives a ratio of 1.0884; for 512 frames from readPosition 0,
    // floor(511 x 1.0884) + 1 = 557 frames, plus one neighbour makes 558.
    uint64_t needed = static_cast<uint64_t>(std::floor(readPosition + static_cast<double>(frames - 1) * ratio)) + 1;
    if (!sameRate)
        ++needed; // the right neighbour of the last interpolation
    if (!lookAhead.Resize(std::max(needed, remaining), inputChannels))
        return false;
    if (remaining < needed) {
        float* fresh = lookAhead.samples + remaining * inputChannels;
        uint64_t freshFrames = needed - remaining;
        // The new frames are zeroed first, so any the source does not fill, or all of them once it
        // has finished, play as silence.
        memset(fresh, 0, freshFrames * inputChannels * sizeof(float));
        if (!sourceFinished) {
            ClsAudioBuffer view;
            ClsAudioBuffer::MakeView(view, fresh, freshFrames, inputChannels);
            bool produced = source->Render(sourcePosition, view);
            // A source that fails may also have ended; without this the converter would
            // never report finished and would pull the dead source for ever.
            sourceFinished = source->IsFinished();
            if (!produced)
                return false;
            sourcePosition += freshFrames;
        }
    }

    const float* in = lookAhead.samples;
    float* out = block.samples;
    for (uint64_t i = 0; i < frames; ++i) {
        double u = static_cast<double>(i) * ratio + readPosition;
        double v = std::floor(u);
        float w = static_cast<float>(u - v);
        size_t index = static_cast<size_t>(v);
        float s[2];
        for (int32_t c = 0; c < inputChannels; ++c) {
            s[c] = in[index * inputChannels + c];
            if (!sameRate) {
                float right = in[(index + 1) * inputChannels + c];
                s[c] = s[c] + (right - s[c]) * w;
            }
        }
        if (inputChannels == 2 && outChannels == 1) {
            out[i] = (s[0] + s[1]) * 0.5f;
        } else if (inputChannels == 2) {
            out[i * 2] = s[0];
            out[i * 2 + 1] = s[1];
        } else {
            for (int32_t c = 0; c < outChannels; ++c)
                out[i * outChannels + c] = s[0];
        }
    }
    // After the example above this is 557.28, so the next render keeps one frame.
    readPosition += static_cast<double>(frames) * ratio;
    return true;
}

bool ClsAudioConvertUnit::IsFinished()
{
    if (!source)
        return true;
    // With resampling, the unit runs until the read position reaches the last buffered frame, not
    // just until the source ends.
    if (inputRate != outputRate && lookAhead.samples && lookAhead.frames > 0)
        return sourceFinished && readPosition >= static_cast<double>(lookAhead.frames) - 1.0;
    return source->IsFinished();
}

void ClsAudioConvertUnit::Reset()
{
    if (source)
        source->Reset();
    lookAhead.Release();
    readPosition = 0.0;
    sourcePosition = 0;
    sourceFinished = false;
}
