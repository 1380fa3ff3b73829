/*
 * Probes a media file with FFmpeg's libavformat only to record which stream types it has and how
 * long it lasts. The format context is opened and closed inside the one call, so nothing stays
 * open afterwards.
 */
#include "platform/media/MediaReader.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <mutex>

bool OpenMediaReader(ClsMediaSourceState& state, const ClsString& path, bool wantVideo)
{
    static std::once_flag quiet;
    // The log level is process-wide in FFmpeg, so it is set once, from whichever thread opens the
    // first file.
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });

    // The state is reset first, so a failure never leaves the flags, duration or text of an
    // earlier call behind.
    state = ClsMediaSourceState();
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, path.Text(), nullptr, nullptr) < 0) {
        state.errorText = "Cannot open MP4";
        return false;
    }
    bool ok = false;
    if (avformat_find_stream_info(context, nullptr) < 0) {
        state.errorText = "Cannot select MP4 streams";
    } else {
        for (unsigned i = 0; i < context->nb_streams; ++i) {
            AVMediaType type = context->streams[i]->codecpar->codec_type;
            state.hasVideo |= type == AVMEDIA_TYPE_VIDEO;
            state.hasAudio |= type == AVMEDIA_TYPE_AUDIO;
        }
        if (wantVideo ? !state.hasVideo : !state.hasAudio) {
            state.errorText = "MP4 has no requested track";
        } else {
            // The duration is in AV_TIME_BASE units: 90,000,000 gives 90.0 seconds. An unknown
            // duration leaves 0.
            if (context->duration != AV_NOPTS_VALUE && context->duration > 0)
                state.durationSeconds = static_cast<double>(context->duration) / AV_TIME_BASE;
            ok = true;
        }
    }
    avformat_close_input(&context);
    return ok;
}
