#pragma once
// Opens files of the MP4 family (".mp4", ".mov", ".m4v", ".m4a", ".aac") through
// FFmpeg's demuxers to learn what they hold. The media-length test of the audio engine
// uses it, and the video reader will open its files the same way.

#include "foundation/ClsString.h"

struct ClsMediaSourceState {
    double durationSeconds = 0.0;
    bool hasVideo = false;
    bool hasAudio = false;
    ClsString errorText;
};

// Opens the file and reads its streams; wantVideo asks for a video track, otherwise an
// audio track is required. On success the duration is set; on failure the error text is
// "Cannot open MP4", "Cannot select MP4 streams" or "MP4 has no requested track".
bool OpenMediaReader(ClsMediaSourceState& state, const ClsString& path, bool wantVideo);
