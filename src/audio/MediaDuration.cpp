/*
 * Finds a media file's duration in seconds, with 0 when it cannot be found. Files ending in
 * ".webm" or ".mkv" are parsed directly: WebmInfoReader walks EBML elements into the Segment and
 * its Info and reads TimecodeScale and Duration. Any other extension goes to the platform media
 * reader.
 */
#include "audio/MediaDuration.h"

#include "platform/ClsFile.h"
#include "platform/media/MediaReader.h"
#include "services/MediaPaths.h"

#include <cmath>
#include <cstring>

namespace {

constexpr uint32_t kSegmentId = 0x18538067;
constexpr uint32_t kInfoId = 0x1549A966;
constexpr uint32_t kTimecodeScaleId = 0x2AD7B1;
constexpr uint32_t kDurationId = 0x4489;
// Caps the elements visited, so the walk stops after 10000 even when the limit is not reached.
constexpr int kMaxElements = 10000;

// Counts the zero bits before the first set bit; the EBML length is this count plus 1. 0x1A gives
// 3, so a 4-byte ID. A zero byte gives 8, and the readers reject it before calling.
int LeadingZeroBits(uint8_t byte)
{
    int count = 0;
    for (uint8_t mask = 0x80; mask && !(byte & mask); mask >>= 1)
        ++count;
    return count;
}

// Walks the EBML element tree far enough to find the segment's Info element.
class WebmInfoReader {
public:
    explicit WebmInfoReader(ClsFile& file) : m_file(file) {}

    double Seconds(int64_t fileSize)
    {
        // limit is the end of the element being walked: first the file, then the Segment, then
        // Info. The loop ends once the position reaches it.
        int64_t limit = fileSize;
        bool inSegment = false;
        bool inInfo = false;
        double timecodeScale = 1000000.0;
        double duration = 0.0;
        for (int element = 0; element < kMaxElements; ++element) {
            int64_t position = 0;
            if (!m_file.Tell(position) || position >= limit)
                break;
            uint32_t id = 0;
            uint64_t size = 0;
            bool undetermined = false;
            if (!ReadId(id) || !ReadSize(size, undetermined))
                return 0.0;
            int64_t start = 0;
            if (!m_file.Tell(start) || start > limit)
                return 0.0;
            if (id == kSegmentId && !inSegment) {
                // A Segment of unknown size keeps the file's end as its limit.
                if (!undetermined) {
                    if (size > static_cast<uint64_t>(limit - start))
                        return 0.0;
                    limit = start + static_cast<int64_t>(size);
                }
                inSegment = true;
                // No seek here: the next read starts at the Segment's first child.
                continue;
            }
            // Any other element needs a known size that fits inside the current limit.
            if (undetermined || size > static_cast<uint64_t>(limit - start))
                return 0.0;
            if (id == kInfoId && inSegment && !inInfo) {
                inInfo = true;
                limit = start + static_cast<int64_t>(size);
                continue;
            }
            if (inInfo && (id == kTimecodeScaleId || id == kDurationId)) {
                if (size < 1 || size > 8)
                    return 0.0;
                uint8_t bytes[8];
                if (m_file.Read(bytes, size) != size)
                    return 0.0;
                uint64_t value = 0;
                for (uint64_t i = 0; i < size; ++i)
                    value = (value << 8) | bytes[i];
                if (id == kTimecodeScaleId) {
                    timecodeScale = static_cast<double>(value);
                } else if (size == 4) {
                    float f;
                    uint32_t bits = static_cast<uint32_t>(value);
                    memcpy(&f, &bits, sizeof f);
                    duration = f;
                } else if (size == 8) {
                    memcpy(&duration, &value, sizeof duration);
                } else {
                    return 0.0;
                }
            }
            // Every element except Segment and Info is skipped by seeking past its data, including
            // one whose value was just read.
            if (!m_file.Seek(start + static_cast<int64_t>(size)))
                return 0.0;
        }
        if (!inInfo)
            return 0.0;
        // Duration counts TimecodeScale nanoseconds: scale 1000000 and duration 5000.0 give 5 s. A
        // non-finite or non-positive result becomes 0.
        double seconds = timecodeScale * duration / 1000000000.0;
        return std::isfinite(seconds) && seconds > 0.0 ? seconds : 0.0;
    }

private:
    bool ReadId(uint32_t& id)
    {
        uint8_t bytes[4];
        if (m_file.Read(bytes, 1) != 1 || bytes[0] == 0)
            return false;
        int length = LeadingZeroBits(bytes[0]) + 1;
        // IDs keep their length marker bits, as the constants do; IDs longer than 4 bytes are
        // refused.
        if (length > 4 || (length > 1 && m_file.Read(bytes + 1, length - 1) != static_cast<size_t>(length - 1)))
            return false;
        id = 0;
        for (int i = 0; i < length; ++i)
            id = (id << 8) | bytes[i];
        return true;
    }

    bool ReadSize(uint64_t& size, bool& undetermined)
    {
        uint8_t bytes[8];
        if (m_file.Read(bytes, 1) != 1 || bytes[0] == 0)
            return false;
        int length = LeadingZeroBits(bytes[0]) + 1;
        if (length > 1 && m_file.Read(bytes + 1, length - 1) != static_cast<size_t>(length - 1))
            return false;
        // Sizes drop the marker: 0x82 has length 1 and value 2. A value with all bits set, such as
        // 127 from 0xFF, means the size is unknown.
        uint64_t value = bytes[0] & (0xFF >> length);
        for (int i = 1; i < length; ++i)
            value = (value << 8) | bytes[i];
        size = value;
        undetermined = value == (1ull << (7 * length)) - 1;
        return true;
    }

    ClsFile& m_file;
};

} // namespace

double WebmDurationSeconds(const ClsString& path, bool wantVideo)
{
    ClsString extension = PathExtension(path);
    if (!extension.EqualsText(".webm") && !extension.EqualsText(".mkv")) {
        ClsMediaSourceState state;
        // wantVideo reaches only the media reader; the EBML path ignores it.
        return OpenMediaReader(state, path, wantVideo) ? state.durationSeconds : 0.0;
    }
    ClsFile file;
    int64_t size = 0;
    if (!file.Open(path, false) || !file.GetSize(size))
        return 0.0;
    return WebmInfoReader(file).Seconds(size);
}
