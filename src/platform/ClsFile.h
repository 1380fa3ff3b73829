#pragma once
// The program's open file: a C-library stream over a binary file with 64-bit positions,
// opened by UTF-8 path or attached to a descriptor that a ClsSafeFolder opened. Every
// subsystem that reads or writes a whole file goes through it. One thread at a time.

#include "foundation/ClsString.h"

#include <cstdint>
#include <cstdio>

// The modes of ClsFile::OpenPath and ClsSafeFolder::OpenFile.
inline constexpr int kFileRead = 0;         // an existing file, for reading
inline constexpr int kFileReadWrite = 1;    // an existing file, for reading and writing
inline constexpr int kFileCreateNew = 2;    // a new file; fails when the name exists
inline constexpr int kFileCreateEmpty = 3;  // opened or created, then emptied

class ClsFile {
public:
    ClsFile() = default;
    ~ClsFile();
    ClsFile(const ClsFile&) = delete;
    ClsFile& operator=(const ClsFile&) = delete;

    // Read ("rb"), write ("wb") or append ("a+b"). For writing, the missing parent
    // folders are created first. An open stream is closed first; a failing close fails.
    bool Open(const ClsString& path, bool write, bool append = false);
    // Opens by one of the modes above; a created file is readable and writable by the
    // user only. Fails for an unknown mode, an empty path or a path that is not valid UTF-8.
    bool OpenPath(const ClsString& path, int mode);
    // Wraps an open descriptor: "rb" for kFileRead, "r+b" otherwise. On failure the
    // descriptor is closed.
    bool AttachDescriptor(int descriptor, int mode);
    // True when nothing was open; a failing close is logged and returns false. The
    // stream is forgotten either way.
    bool Close();

    bool IsOpen() const { return m_stream != nullptr; }
    bool IsWritable() const { return m_writable; }
    // The descriptor under the stream, -1 when closed.
    int Descriptor() const;

    size_t Read(void* buffer, size_t n);
    size_t Write(const void* bytes, size_t n);
    size_t WriteString(const ClsString& text);
    // Writes all n bytes; true when the stream reports no error.
    bool WriteAll(const void* bytes, size_t n, size_t& written);

    bool Seek(int64_t position);
    bool Tell(int64_t& position) const;
    // Flushes a writable file to the stream and then to the disk.
    bool Flush();
    // The size, after flushing a writable stream.
    bool GetSize(int64_t& size);
    // The size without flushing; 0 when closed or failing.
    int64_t Size() const;

    bool HasError() const;
    bool AtEnd() const;

private:
    FILE* m_stream = nullptr;
    bool m_writable = false;
};
