/*
 * Wraps one stdio stream per object together with a writable flag. Each opener first closes any
 * stream the object already holds and fails if that close fails. Paths with an embedded zero byte
 * are refused, and OpenPath also rejects paths that are not strict UTF-8. Reads and writes go
 * straight to stdio, while Flush and GetSize push buffered writes out before syncing or measuring.
 */
#include "platform/ClsFile.h"

#include "foundation/LogFile.h"
#include "platform/FileSystem.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(const char* text, size_t length)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const auto* end = p + length;
    while (p < end) {
        unsigned char c = *p;
        size_t extra;
        uint32_t codePoint;
        if (c < 0x80) {
            ++p;
            continue;
        }
        // C0 and C1 are left out because their two-byte forms could only be overlong.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            codePoint = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            codePoint = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            // F4 is the highest lead byte; the range check below still refuses F4 90 and above,
            // which exceed U+10FFFF.
            extra = 3;
            codePoint = c & 0x07;
        } else {
            return false;
        }
        // A lead byte needs extra bytes after it: with extra 2, fewer than 3 bytes left fails.
        if (static_cast<size_t>(end - p) <= extra)
            return false;
        for (size_t i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (p[i] & 0x3F);
        }
        // For example, E0 80 80 decodes to 0, which is below 0x800, so this overlong form is
        // refused.
        static const uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
        if (codePoint < kSmallest[extra] || codePoint > 0x10FFFF
            || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return false;
        p += extra + 1;
    }
    return true;
}

} // namespace

ClsFile::~ClsFile()
{
    Close();
}

bool ClsFile::Open(const ClsString& path, bool write, bool append)
{
    // If closing the previous stream fails, the open fails too.
    if (!Close())
        return false;
    // A path with a zero byte inside would be cut short at that byte by fopen, so it is refused.
    if (path.IsEmpty() || memchr(path.Text(), 0, path.Length()))
        return false;
    if (write)
        MakeDirectories(path); // a failure shows in the open below
    // "e": the descriptor is not inherited by child processes.
    const char* mode = !write ? "rbe" : append ? "a+be" : "wbe";
    m_stream = fopen(path.Text(), mode);
    // A stream opened for reading is never writable, so Flush refuses it.
    m_writable = m_stream && write;
    return m_stream != nullptr;
}

bool ClsFile::OpenPath(const ClsString& path, int mode)
{
    // Indexed by the kFile modes: 0 read, 1 read-write, 2 new only, 3 created or truncated.
    static const int kFlags[] = {O_RDONLY, O_RDWR, O_RDWR | O_CREAT | O_EXCL, O_RDWR | O_CREAT | O_TRUNC};
    if (mode < 0 || mode > kFileCreateEmpty || path.IsEmpty())
        return false;
    if (memchr(path.Text(), 0, path.Length()) || !Close() || !IsValidUtf8(path.Text(), path.Length()))
        return false;
    // The 0600 permissions apply only when O_CREAT actually creates the file, and the umask may
    // narrow them.
    int descriptor = open(path.Text(), kFlags[mode] | O_CLOEXEC, 0600);
    return AttachDescriptor(descriptor, mode);
}

bool ClsFile::AttachDescriptor(int descriptor, int mode)
{
    if (descriptor < 0)
        return false;
    // Every failure path closes the descriptor, so the caller never has to.
    if (!Close()) {
        close(descriptor);
        return false;
    }
    // r+b does not truncate, so the file keeps whatever contents open left in it.
    m_stream = fdopen(descriptor, mode == kFileRead ? "rb" : "r+b");
    if (!m_stream) {
        close(descriptor);
        return false;
    }
    m_writable = mode != kFileRead;
    return true;
}

bool ClsFile::Close()
{
    if (!m_stream)
        return true;
    int result = fclose(m_stream);
    m_stream = nullptr;
    m_writable = false;
    // The stream is forgotten even when fclose fails, because it must not be used again.
    if (result != 0) {
        LogPrintf("Error: Close failed %d\n", result);
        return false;
    }
    return true;
}

int ClsFile::Descriptor() const
{
    return m_stream ? fileno(m_stream) : -1;
}

size_t ClsFile::Read(void* buffer, size_t n)
{
    return m_stream && buffer ? fread(buffer, 1, n, m_stream) : 0;
}

size_t ClsFile::Write(const void* bytes, size_t n)
{
    return m_stream && bytes ? fwrite(bytes, 1, n, m_stream) : 0;
}

size_t ClsFile::WriteString(const ClsString& text)
{
    return Write(text.Text(), text.Length());
}

bool ClsFile::WriteAll(const void* bytes, size_t n, size_t& written)
{
    written = 0;
    // Null bytes with a zero count are allowed, and the call succeeds with nothing written.
    if (!m_stream || (!bytes && n != 0))
        return false;
    if (n != 0)
        written = fwrite(bytes, 1, n, m_stream);
    // ferror also reports an error left over from an earlier operation on the stream.
    return written == n && !ferror(m_stream);
}

bool ClsFile::Seek(int64_t position)
{
    return m_stream && position >= 0 && fseeko(m_stream, position, SEEK_SET) == 0;
}

bool ClsFile::Tell(int64_t& position) const
{
    if (!m_stream)
        return false;
    off_t at = ftello(m_stream);
    if (at < 0)
        return false;
    position = at;
    return true;
}

bool ClsFile::Flush()
{
    if (!m_stream || !m_writable)
        return false;
    // fsync runs even when fflush failed, and either failure makes the result false.
    bool flushed = fflush(m_stream) == 0;
    return fsync(fileno(m_stream)) == 0 && flushed;
}

bool ClsFile::GetSize(int64_t& size)
{
    // Buffered writes are flushed first so that fstat counts them.
    if (!m_stream || (m_writable && fflush(m_stream) != 0))
        return false;
    struct stat info;
    if (fstat(fileno(m_stream), &info) != 0)
        return false;
    size = info.st_size;
    return true;
}

int64_t ClsFile::Size() const
{
    struct stat info;
    if (!m_stream || fstat(fileno(m_stream), &info) != 0)
        return 0;
    return info.st_size;
}

bool ClsFile::HasError() const
{
    return !m_stream || ferror(m_stream);
}

bool ClsFile::AtEnd() const
{
    return m_stream && feof(m_stream);
}
