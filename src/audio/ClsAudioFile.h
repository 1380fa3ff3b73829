#pragma once
// A read-only C stream over a file with 64-bit positions, for the file decoder units.
// It has the shape of the foundation's file type so that the units can move over to it
// once that lands; until then it stays private to the audio engine.

#include <cstddef>
#include <cstdint>
#include <cstdio>

class ClsAudioFile {
public:
    ClsAudioFile() = default;
    ClsAudioFile(const ClsAudioFile&) = delete;
    ClsAudioFile& operator=(const ClsAudioFile&) = delete;
    ~ClsAudioFile() { Close(); }

    bool Open(const char* path);
    bool IsOpen() const { return m_file != nullptr; }
    // Bytes read; 0 when closed.
    size_t Read(void* buffer, size_t count);
    // A negative position or a closed file fails.
    bool Seek(int64_t position);
    bool Tell(int64_t& position);
    bool GetSize(int64_t& size);
    bool AtEnd() const { return !m_file || feof(m_file); }
    // True when closed.
    bool HasError() const { return !m_file || ferror(m_file); }
    void Close();

private:
    FILE* m_file = nullptr;
};
