/*
 * Classifies paths by their lower-cased extension and checks relative paths from outside against
 * fixed shapes, comparing bytes only. WebmDurationSeconds is the one part that reads a file. For
 * ".webm" and ".mkv" it uses WebmInfoReader; for any other extension it asks OpenMediaReader.
 * WebmInfoReader walks element headers from the file's start and narrows its end limit twice:
 * first to the first Segment, then to that Segment's first Info element. Every element it does not
 * enter, it skips by seeking past the element's data. Inside Info it reads the timecode scale and
 * the duration, and multiplies them into seconds.
 */
#include "audio/MediaPaths.h"

#include "platform/ClsFile.h"
#include "platform/media/MediaReader.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

namespace {

// Exclusive bound for IsSafeRelativePath and IsLiveMediaPath: a path of 512 bytes or more is
// rejected.
constexpr size_t kMaxRelativePath = 512;
// Inclusive bound for IsUserMediaPath: a path of exactly 160 bytes still passes.
constexpr size_t kMaxUserMediaPath = 160;
// Minimum byte length of the name after "media/<id>/": "a.mp3" (5 bytes) passes and "a.mp" does
// not.
constexpr size_t kMinUserMediaName = 5;

// The candidates must be written in lower case with their leading dot, because PathExtension
// lowers the extension before EqualsText compares it.
bool ExtensionIsOneOf(const ClsString& path, std::initializer_list<const char*> extensions)
{
    ClsString extension = PathExtension(path);
    for (const char* candidate : extensions) {
        if (extension.EqualsText(candidate))
            return true;
    }
    return false;
}

bool HasUnsafePart(const ClsString& path)
{
    // A substring match over the whole path, not per component, so "a..b.mp3" is rejected as well
    // as "../x".
    return path.FindText("..") >= 0 || path.FindText("\\") >= 0 || path.FindText(":") >= 0;
}

bool StartsWith(const ClsString& path, const char* prefix)
{
    // Byte-exact and case-sensitive; strlen(prefix) limits the compare to the prefix.
    return strncmp(path.Text(), prefix, strlen(prefix)) == 0;
}

bool EndsWith(const ClsString& path, const char* suffix)
{
    size_t length = path.Length();
    size_t suffixLength = strlen(suffix);
    // The length test comes first so the pointer arithmetic never reaches before the text. The
    // compare is case-sensitive, so ".JPG" does not match ".jpg".
    return length >= suffixLength && memcmp(path.Text() + length - suffixLength, suffix, suffixLength) == 0;
}

// Skips a number without a leading zero at text[at]; the index after it, or 0 when
// there is none.
size_t SkipUserId(const char* text, size_t at)
{
    // A leading '0' is refused, so "live/0/..." and "live/012/..." fail. Callers pass at as 5 or
    // 6, so a return of 0 can only mean failure. For "live/42/cache/x" with at 5, this returns 7,
    // the index of the '/'.
    if (text[at] < '1' || text[at] > '9')
        return 0;
    while (text[at] >= '0' && text[at] <= '9')
        ++at;
    return at;
}

bool IsNameByte(char c)
{
    // ASCII letters, digits, '.', '_' and '-' only, so a name that passes has no '/', no space and
    // no non-ASCII byte.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_'
        || c == '-';
}

} // namespace

// strrchr finds the last dot; the scan after it rejects a dot that lies in a folder name.
// "dir.v2/file" gives empty, "Song.MP3" gives ".mp3", and "file." gives ".".
ClsString PathExtension(const ClsString& path)
{
    const char* text = path.Text();
    const char* dot = strrchr(text, '.');
    if (!dot)
        return ClsString();
    for (const char* c = dot; *c; ++c) {
        if (*c == '/' || *c == '\\')
            return ClsString();
    }
    return ClsString(dot).Lower();
}

// The test ignores case through PathExtension, so "Clip.MOV" counts as video.
bool IsVideoFile(const ClsString& path)
{
    return ExtensionIsOneOf(path, {".mp4", ".mov", ".m4v", ".webm", ".mkv"});
}

bool IsAudioFile(const ClsString& path)
{
    return ExtensionIsOneOf(path, {".mp3", ".ogg", ".oga", ".wav", ".flac", ".m4a", ".aac"});
}

bool IsSongPackageFile(const ClsString& path)
{
    return ExtensionIsOneOf(path, {".lum"});
}

bool IsSafeRelativePath(const ClsString& path)
{
    size_t length = path.Length();
    // length > 0 is tested first, so Text()[0] is only read on a non-empty path.
    return length > 0 && length < kMaxRelativePath && path.Text()[0] != '/' && !HasUnsafePart(path);
}

bool IsLiveMediaPath(const ClsString& path)
{
    if (!StartsWith(path, "live/") || path.Length() >= kMaxRelativePath || HasUnsafePart(path))
        return false;
    const char* text = path.Text();
    // Index 5 is just past "live/", which StartsWith has already matched.
    size_t at = SkipUserId(text, 5);
    if (!at)
        return false;
    // Only the folder right after the id is checked; what follows it is limited only by
    // HasUnsafePart and the length bound.
    return strncmp(text + at, "/cache/", 7) == 0 || strncmp(text + at, "/visual/", 8) == 0;
}

bool IsUserMediaPath(const ClsString& path)
{
    if (!StartsWith(path, "media/") || path.Length() > kMaxUserMediaPath)
        return false;
    const char* text = path.Text();
    size_t at = SkipUserId(text, 6);
    // The id must be followed directly by '/': "media/42x/..." fails here.
    if (!at || text[at] != '/')
        return false;
    const char* name = text + at + 1;
    // Every byte of the name must pass IsNameByte, so the name cannot hold a further '/'; a
    // sub-folder fails.
    for (const char* c = name; *c; ++c) {
        if (!IsNameByte(*c))
            return false;
    }
    // The name must be at least 5 bytes, must not start with '.', and must not contain "..". There
    // is no HasUnsafePart call, but '\\' and ':' are already refused by IsNameByte.
    if (strlen(name) < kMinUserMediaName || name[0] == '.' || path.FindText("..") >= 0)
        return false;
    // Pictures are matched case-sensitively through EndsWith, while video and audio ignore case.
    // "media/42/Clip.MP4" passes, but "media/42/pic.JPG" fails.
    return EndsWith(path, ".jpg") || EndsWith(path, ".png") || IsVideoFile(path) || IsAudioFile(path);
}

bool IsUserMediaPathOf(const ClsString& path, int64_t idUser)
{
    // Zero and negative ids are refused before any format work.
    if (idUser <= 0 || !IsUserMediaPath(path))
        return false;
    ClsString prefix;
    // The trailing '/' keeps user 4 from matching "media/42/...".
    prefix.Format("media/%lld/", static_cast<long long>(idUser));
    return StartsWith(path, prefix.Text());
}

namespace {

// Compared with ids as ReadId returns them, length marker bits included.
constexpr uint32_t kSegmentId = 0x18538067;
constexpr uint32_t kInfoId = 0x1549A966;
constexpr uint32_t kTimecodeScaleId = 0x2AD7B1;
constexpr uint32_t kDurationId = 0x4489;
// Caps the walk at 10000 element headers. When the cap ends the walk, the result uses whatever
// Info values were read by then.
constexpr int kMaxElements = 10000;

// Counts zero bits from the top: 0x1A gives 3. A zero byte would give 8, but both callers reject a
// zero byte first.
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

    // limit is the end of the region being walked. It starts at fileSize, becomes the Segment's
    // end, then the Info's end. Reaching limit ends the loop normally; a malformed header returns
    // 0 at once.
    double Seconds(int64_t fileSize)
    {
        int64_t limit = fileSize;
        bool inSegment = false;
        bool inInfo = false;
        double timecodeScale = 1000000.0;
        double duration = 0.0;
        for (int element = 0; element < kMaxElements; ++element) {
            int64_t position = 0;
            // A failed Tell, or a position at or past limit, ends the walk without an error.
            if (!m_file.Tell(position) || position >= limit)
                break;
            uint32_t id = 0;
            uint64_t size = 0;
            bool undetermined = false;
            if (!ReadId(id) || !ReadSize(size, undetermined))
                return 0.0;
            int64_t start = 0;
            // A header that ended beyond limit is malformed.
            if (!m_file.Tell(start) || start > limit)
                return 0.0;
            // Only the first Segment is entered, without a seek, so the next header read is its
            // first child. A Segment of unknown size keeps the file size as the limit. A later
            // Segment header is skipped like any other element.
            if (id == kSegmentId && !inSegment) {
                if (!undetermined) {
                    if (size > static_cast<uint64_t>(limit - start))
                        return 0.0;
                    limit = start + static_cast<int64_t>(size);
                }
                inSegment = true;
                continue;
            }
            // Every element that is not entered must have a known size that fits before limit.
            // This covers the header before the Segment too, which is skipped by the seek below.
            if (undetermined || size > static_cast<uint64_t>(limit - start))
                return 0.0;
            // Only the first Info inside the Segment is entered; its end becomes the limit, so the
            // loop stops when Info's children are done.
            if (id == kInfoId && inSegment && !inInfo) {
                inInfo = true;
                limit = start + static_cast<int64_t>(size);
                continue;
            }
            // Values are big-endian, 1 to 8 bytes. If an element repeats, its last value wins.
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
                    // The timecode scale is an unsigned integer of nanoseconds per tick; without
                    // one, the default 1000000 stays.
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
            // For skipped elements this jumps past their data. After a value read, the file is
            // already there.
            if (!m_file.Seek(start + static_cast<int64_t>(size)))
                return 0.0;
        }
        if (!inInfo)
            return 0.0;
        // With scale 1000000 and duration 5000.0, this gives 1000000 × 5000 / 1e9 = 5 seconds.
        double seconds = timecodeScale * duration / 1000000000.0;
        // NaN, infinity, zero and negative durations all give 0.
        return std::isfinite(seconds) && seconds > 0.0 ? seconds : 0.0;
    }

private:
    bool ReadId(uint32_t& id)
    {
        uint8_t bytes[4];
        if (m_file.Read(bytes, 1) != 1 || bytes[0] == 0)
            return false;
        // The first byte's leading zeros give the id length. A length above 4 bytes is rejected,
        // and the marker bits stay in id.
        int length = LeadingZeroBits(bytes[0]) + 1;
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
        // The first byte is non-zero, so length is 1 to 8 and fits bytes.
        int length = LeadingZeroBits(bytes[0]) + 1;
        if (length > 1 && m_file.Read(bytes + 1, length - 1) != static_cast<size_t>(length - 1))
            return false;
        // The mask drops the length marker. For length 1 it is 0x7F, so 0x82 gives size 2. For
        // length 8 it is 0, and only the seven following bytes count.
        uint64_t value = bytes[0] & (0xFF >> length);
        for (int i = 1; i < length; ++i)
            value = (value << 8) | bytes[i];
        size = value;
        // All value bits set means unknown size: 0xFF has length 1 and value 127 = (1 << 7) - 1.
        undetermined = value == (1ull << (7 * length)) - 1;
        return true;
    }

    // A reference: the ClsFile must outlive the reader, as it does in WebmDurationSeconds.
    ClsFile& m_file;
};

} // namespace

double WebmDurationSeconds(const ClsString& path, bool wantVideo)
{
    ClsString extension = PathExtension(path);
    // The extension is lower-cased, so ".WEBM" and ".MKV" also take the element walk. Every other
    // extension goes to the platform reader, and its duration is used only when the open succeeds.
    if (!extension.EqualsText(".webm") && !extension.EqualsText(".mkv")) {
        ClsMediaSourceState state;
        return OpenMediaReader(state, path, wantVideo) ? state.durationSeconds : 0.0;
    }
    ClsFile file;
    int64_t size = 0;
    // The file size becomes the walk's first limit.
    if (!file.Open(path, false) || !file.GetSize(size))
        return 0.0;
    return WebmInfoReader(file).Seconds(size);
}
