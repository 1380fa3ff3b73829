#pragma once
// The process-wide downloader of whole files over HTTPS. Callers queue downloads (host,
// path, destination file, extra headers); five channels, each with its own kept-alive
// connection, work through the queue, urgent downloads first; each result goes back to
// the caller once. A caller may be destroyed while its downloads are queued or running:
// its target cell then reads empty and their results are dropped. The media of a live
// service and the library screens use it. Core thread only.
//
// A file is written only after the whole body arrived with a 2xx status, so a failed
// download never leaves a partial file; a failed write removes the destination.

#include "foundation/ClsList.h"
#include "foundation/ClsPointer.h"
#include "foundation/ClsString.h"
#include "net/ClsHttpRequest.h"
#include "net/ClsSocketHttp.h"
#include "net/ClsSocketHttpTarget.h"

#include <cstdint>

class ClsFileDownloaderTarget;

// The shared cell through which downloads find their target; emptied when it dies.
struct ClsFileDownloaderCell {
    ClsFileDownloaderTarget* target = nullptr;
};

class ClsFileDownloaderTarget {
public:
    ClsFileDownloaderTarget();
    // A copy is a target of its own with a cell of its own.
    ClsFileDownloaderTarget(const ClsFileDownloaderTarget&);
    ClsFileDownloaderTarget& operator=(const ClsFileDownloaderTarget&) { return *this; }
    virtual ~ClsFileDownloaderTarget();

    // The result: the destination file, or the body as text for a download without one.
    virtual void OnFileDownloaded(bool success, const ClsString& text) = 0;

    const ClsPointer<ClsFileDownloaderCell>& Cell() const { return m_cell; }

private:
    ClsPointer<ClsFileDownloaderCell> m_cell;
};

class ClsFileDownloader : public ClsSocketHttpTarget {
public:
    static constexpr int kChannelCount = 5;
    static constexpr int64_t kBodyLimit = int64_t(1) << 30;

    // The downloader, made on first use; the core's stop destroys it.
    static ClsFileDownloader& Instance();
    static void DestroyInstance();

    ClsFileDownloader();
    virtual ~ClsFileDownloader();
    ClsFileDownloader(const ClsFileDownloader&) = delete;
    ClsFileDownloader& operator=(const ClsFileDownloader&) = delete;

    // Queues a download over HTTPS: at the front when urgent, else at the back. The path
    // (with any query) goes out exactly as given when it is a valid encoded target, so
    // signed addresses keep their signature. An empty destination asks for the body.
    // With scramble the file holds every byte XORed with the media scramble key.
    bool Download(ClsFileDownloaderTarget* target, const ClsString& host, const ClsString& path,
                  const ClsString& destination, bool scramble, const ClsList<ClsHttpPair>* extraHeaders, bool urgent);
    // Drops every queued and running download of the target whose destination begins
    // with the prefix (both must be given). The target hears nothing of them.
    void Cancel(ClsFileDownloaderTarget* target, const ClsString& destinationPrefix);

    uint64_t QueuedCount() const { return m_queue.Count(); }
    bool IsChannelIdle(int channel) const { return m_channels[channel].idle; }
    const ClsString& ChannelDestination(int channel) const { return m_channels[channel].record.destination; }

    void OnHttpConnected(uintptr_t tag, int32_t result) override;
    void OnHttpResponse(uintptr_t tag, bool success, const ClsHttpResponse& response, void* body, int64_t length,
                        bool* release) override;
    void OnHttpDisconnected(uintptr_t tag, int32_t result) override;
    void OnHttpFinished(uintptr_t tag, bool success) override;

private:
    struct Record {
        ClsPointer<ClsFileDownloaderCell> cell;
        ClsString host;
        bool secure = true;
        ClsString path;
        ClsString destination;
        ClsList<ClsHttpPair> extraHeaders;
        bool scramble = false;
    };
    struct Channel {
        Record record;
        ClsSocketHttp* connection = nullptr;
        bool idle = true;
        bool reported = false;
        uint64_t serial = 0; // counts the downloads the channel took
    };

    void StartQueued();
    // One pass over the queue; false when a channel failed and the pass must end.
    bool StartPass();
    bool SendGet(int channel);
    void Finish(int channel, bool success);
    void ShutDown(ClsSocketHttp& connection);
    bool WriteFile(const Record& record, uint8_t* body, int64_t length);
    void NewConnection(int channel);

    ClsList<Record> m_queue;
    Channel m_channels[kChannelCount];
    bool m_starting = false;
    bool m_startAgain = false;
    // Read after every call out: a target may end the downloader from inside its report.
    ClsPointer<bool> m_alive = ClsPointer<bool>::Make(true);
};
