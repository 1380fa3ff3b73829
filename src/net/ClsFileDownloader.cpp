/*
 * Runs file downloads over five HTTP connections, one per channel. Download puts a record in the
 * queue and StartQueued hands queue heads to free channels. Each connection's events carry its
 * download through connect, GET, file write and report to Finish, which frees the channel and runs
 * the queue again; each connection's tag is its channel index. A channel's serial and reported
 * flag keep each download to at most one report, even when a report cancels or restarts the
 * channel. The shared alive flag lets every frame that called out see that the downloader was
 * destroyed meanwhile.
 */
#include "net/ClsFileDownloader.h"

#include "foundation/LogFile.h"
#include "foundation/MediaScramble.h"
#include "net/HttpHead.h"
#include "platform/ClsFile.h"
#include "platform/FileSystem.h"

#include <cstdlib>
#include <cstring>

namespace {

// Time limit, in milliseconds, given to the graceful close of a socket that is still connected.
constexpr uint32_t kShutdownLimitMs = 60000;

// Set by Instance on first use and cleared by DestroyInstance and by the destructor, so Instance
// builds a new downloader after either.
ClsFileDownloader* g_downloader = nullptr;

bool StartsWith(const ClsString& text, const ClsString& prefix)
{
    // The length test comes first so memcmp never reads past the end of text; an empty prefix
    // matches every text, which is why Cancel refuses one.
    return text.Length() >= prefix.Length() && memcmp(text.Text(), prefix.Text(), prefix.Length()) == 0;
}

} // namespace

// ---- ClsFileDownloaderTarget ----

ClsFileDownloaderTarget::ClsFileDownloaderTarget() : m_cell(new ClsFileDownloaderCell{this}) {}

// The copy gets a new cell pointing at itself, so downloads queued by the original never report to
// the copy.
ClsFileDownloaderTarget::ClsFileDownloaderTarget(const ClsFileDownloaderTarget&)
    : m_cell(new ClsFileDownloaderCell{this})
{
}

ClsFileDownloaderTarget::~ClsFileDownloaderTarget()
{
    // Emptying the shared cell instead of freeing it lets every queued or running record that
    // holds it read a null target and drop its result.
    if (m_cell)
        m_cell->target = nullptr;
}

// ---- ClsFileDownloader ----

ClsFileDownloader& ClsFileDownloader::Instance()
{
    if (!g_downloader)
        g_downloader = new ClsFileDownloader;
    return *g_downloader;
}

void ClsFileDownloader::DestroyInstance()
{
    delete g_downloader;
    g_downloader = nullptr;
}

// Each channel gets its connection object now; no socket is opened until StartPass hands the
// channel a download.
ClsFileDownloader::ClsFileDownloader()
{
    for (int i = 0; i < kChannelCount; ++i)
        NewConnection(i);
}

// Sets the shared alive flag first, so any StartQueued, StartPass or Finish frame still on the
// stack sees false through its own copy and returns; each connection is detached before its close
// so no event reaches this object, and retired instead of deleted.
ClsFileDownloader::~ClsFileDownloader()
{
    *m_alive = false;
    for (Channel& channel : m_channels) {
        channel.connection->SetTarget(nullptr, 0);
        ShutDown(*channel.connection);
        ClsSocketHttp::Retire(channel.connection);
        channel.connection = nullptr;
    }
    // Also covers a direct delete, so Instance never hands out a destroyed downloader.
    if (g_downloader == this)
        g_downloader = nullptr;
}

void ClsFileDownloader::NewConnection(int channel)
{
    auto* connection = new ClsSocketHttp;
    // The tag is the channel index; each event handler casts it back and ignores values at or
    // above kChannelCount.
    connection->SetTarget(this, static_cast<uintptr_t>(channel));
    // Bodies are limited to kBodyLimit, 1 << 30 bytes.
    connection->SetBodyLimit(kBodyLimit);
    m_channels[channel].connection = connection;
}

void ClsFileDownloader::ShutDown(ClsSocketHttp& connection)
{
    if (connection.IsConnected())
        connection.Shutdown(kShutdownLimitMs);
    else
        connection.Close();
}

// Always returns true; failures reach the target only through OnFileDownloaded, which can run
// before Download returns when the new record starts at once and its connection cannot be opened.
bool ClsFileDownloader::Download(ClsFileDownloaderTarget* target, const ClsString& host, const ClsString& path,
                                 const ClsString& destination, bool scramble,
                                 const ClsList<ClsHttpPair>* extraHeaders, bool urgent)
{
    Record record;
    if (target)
        record.cell = target->Cell();
    record.host = host;
    record.secure = true;
    record.path = path;
    record.destination = destination;
    record.scramble = scramble;
    if (extraHeaders)
        record.extraHeaders = *extraHeaders;
    // Urgent records go before all queued ones, so with queue [A] two urgent calls B then C give
    // [C, B, A].
    if (urgent)
        m_queue.Prepend(std::move(record));
    else
        m_queue.Append(std::move(record));
    StartQueued();
    return true;
}

void ClsFileDownloader::Cancel(ClsFileDownloaderTarget* target, const ClsString& destinationPrefix)
{
    if (!target || destinationPrefix.IsEmpty())
        return;
    // Matching is by cell, not by target address, so a copied target keeps its own downloads.
    ClsFileDownloaderCell* cell = target->Cell().Get();
    // Remove returns the node after the removed one, so the walk goes on from there.
    for (ClsList<Record>::Node* node = m_queue.Head(); node;) {
        if (node->value.cell.Get() == cell && StartsWith(node->value.destination, destinationPrefix))
            node = m_queue.Remove(node);
        else
            node = node->next;
    }
    for (int i = 0; i < kChannelCount; ++i) {
        Channel& channel = m_channels[i];
        if (channel.idle || channel.record.cell.Get() != cell
            || !StartsWith(channel.record.destination, destinationPrefix))
            continue;
        // The old connection may be inside one of its own events: it is retired, not deleted.
        channel.connection->SetTarget(nullptr, 0);
        // Closing after detaching means the dropped download reports nothing; the channel then
        // gets a fresh connection and an empty record.
        channel.connection->Close();
        ClsSocketHttp::Retire(channel.connection);
        NewConnection(i);
        channel.record = Record();
        channel.idle = true;
        channel.reported = false;
    }
    // Channels freed above can take queued downloads now.
    StartQueued();
}

// Runs passes until no nested call asked for another; downloads that fail at once
// finish from inside a pass and ask for one.
void ClsFileDownloader::StartQueued()
{
    // A call from inside a running pass, such as Finish during StartPass, only asks for another
    // pass.
    if (m_starting) {
        m_startAgain = true;
        return;
    }
    m_starting = true;
    // The local copy of the shared flag outlives the downloader if a report destroys it;
    // m_starting is then left set, as nothing reads it again.
    ClsPointer<bool> alive = m_alive;
    do {
        m_startAgain = false;
        StartPass();
        if (!*alive)
            return;
    } while (m_startAgain);
    m_starting = false;
}

bool ClsFileDownloader::StartPass()
{
    ClsPointer<bool> alive = m_alive;
    while (!m_queue.IsEmpty()) {
        // Only the head is placed: when no channel fits it, later records wait even if a channel
        // could take them.
        const Record& head = m_queue.Head()->value;
        int chosen = -1;
        bool fresh = false;
        // Picks the lowest-numbered idle channel that either has no socket (a fresh connect is
        // needed) or holds an idle connection to the head's host, which can take the GET at once.
        for (int i = 0; i < kChannelCount && chosen < 0; ++i) {
            const Channel& channel = m_channels[i];
            if (!channel.idle)
                continue;
            // A connection still closing takes nothing; its close runs the queue again.
            if (!channel.connection->HasHandle()) {
                chosen = i;
                fresh = true;
            } else if (channel.connection->IsIdle() && channel.connection->Host() == head.host) {
                chosen = i;
            }
        }
        // Nothing fits: the queue waits for a Finish or a disconnect to run it again.
        if (chosen < 0)
            return true;
        Channel& channel = m_channels[chosen];
        channel.idle = false;
        channel.reported = false;
        // The new serial lets Finish tell this download from one that later takes the channel.
        ++channel.serial;
        // The record is moved out before its node is removed; head must not be used after this.
        channel.record = std::move(m_queue.Head()->value);
        m_queue.Remove(m_queue.Head());
        if (!fresh) {
            if (!SendGet(chosen)) {
                // Finish reports the failure and calls StartQueued, which inside a pass only sets
                // m_startAgain.
                Finish(chosen, false);
                if (!*alive)
                    return false;
            }
            continue;
        }
        ClsSocketHttp& connection = *channel.connection;
        // A fresh channel opens its connection and starts connecting; the GET goes out later from
        // OnHttpConnected.
        if (!connection.Open(true, true) || !connection.Connect(channel.record.host, true)) {
            Finish(chosen, false);
            // Ending the pass here relies on the StartQueued call inside Finish having asked for
            // another one.
            return false;
        }
        if (!*alive)
            return false;
    }
    return true;
}

bool ClsFileDownloader::SendGet(int channel)
{
    const Record& record = m_channels[channel].record;
    ClsHttpRequest request;
    request.method = "GET";
    request.parts.host = record.host;
    // A path that is already a valid target is sent unchanged (no second encoding);
    // anything else is encoded by the head writer.
    request.parts.target = record.path;
    request.parts.scheme = "https";
    if (!IsWritableTarget(request.parts)) {
        request.parts.target.Clear();
        request.parts.scheme.Clear();
        request.parts.path = record.path;
    }
    // Extra headers are appended as given, so duplicate names all go out.
    for (const ClsHttpPair& header : record.extraHeaders)
        request.AppendHeader(header.name, header.value);
    return m_channels[channel].connection->SendRequest(request, nullptr, 0);
}

void ClsFileDownloader::OnHttpConnected(uintptr_t tag, int32_t result)
{
    auto index = static_cast<int>(tag);
    // Events for a channel with no download, such as one just finished, are dropped.
    if (index >= kChannelCount || m_channels[index].idle)
        return;
    if (result != 0) {
        LogPrintf("File download connection: channel=%zu host=%s result=%d\n", static_cast<size_t>(tag),
                  m_channels[index].record.host.Text(), result);
        Finish(index, false);
        return;
    }
    // A connection that came up sends the GET; a failed send ends the download.
    if (!SendGet(index))
        Finish(index, false);
}

bool ClsFileDownloader::WriteFile(const Record& record, uint8_t* body, int64_t length)
{
    // Scrambles in place before writing; the second call below restores the bytes, since XOR with
    // the same key is its own inverse.
    if (record.scramble)
        ScrambleMediaBytes(body, static_cast<size_t>(length));
    ClsFile file;
    size_t written = 0;
    bool ok = file.Open(record.destination, true) && file.WriteAll(body, static_cast<size_t>(length), written)
              && written == static_cast<size_t>(length);
    // Close runs even after a failed write, and its own failure also fails the download.
    ok = file.Close() && ok;
    // The caller may look at the body too: it stays plain.
    if (record.scramble)
        ScrambleMediaBytes(body, static_cast<size_t>(length));
    if (!ok) {
        LogPrintf("File download write failed: %s\n", record.destination.Text());
        // Removes the destination so a failed write leaves no partial file.
        DeleteFile(record.destination);
    }
    return ok;
}

void ClsFileDownloader::OnHttpResponse(uintptr_t tag, bool success, const ClsHttpResponse& response, void* body,
                                       int64_t length, bool*)
{
    auto index = static_cast<int>(tag);
    if (index >= kChannelCount || m_channels[index].idle)
        return;
    Channel& channel = m_channels[index];
    // Only statuses 200 to 299 count: 204 succeeds, a 304 or any other 3xx fails.
    bool ok = success && response.status >= 200 && response.status <= 299;
    if (!ok) {
        LogPrintf("File download response: channel=%zu file=%s transport=%s status=%d reason=%s bytes=%zu\n",
                  static_cast<size_t>(tag), channel.record.destination.Text(), success ? "success" : "failed",
                  response.status, response.reason.Text(), static_cast<size_t>(length));
        if (body) {
            ClsString text = ClsString::FromBytes(static_cast<char*>(body), static_cast<size_t>(length));
            LogPrintf("File download error body: %s\n", text.Text());
        }
    }
    // With a destination, success also needs the file written; without one the body goes back as
    // text.
    if (ok && channel.record.destination.HasText())
        ok = WriteFile(channel.record, static_cast<uint8_t*>(body), length);
    // Set before calling the target so the later Finish does not report a second time.
    channel.reported = true;
    ClsFileDownloaderTarget* target = channel.record.cell ? channel.record.cell->target : nullptr;
    if (!target)
        return;
    if (channel.record.destination.HasText()) {
        // The destination is copied because the target may cancel or restart this channel from
        // inside its report, which resets the record.
        ClsString destination = channel.record.destination;
        target->OnFileDownloaded(ok, destination);
    } else {
        // A missing body gives an empty text rather than a read through null.
        target->OnFileDownloaded(ok, ClsString::FromBytes(static_cast<char*>(body ? body : const_cast<char*>("")),
                                                          body ? static_cast<size_t>(length) : 0));
    }
}

void ClsFileDownloader::OnHttpDisconnected(uintptr_t tag, int32_t)
{
    // A closed connection frees its channel for a new one: waiting downloads may start.
    auto index = static_cast<int>(tag);
    // Only a free channel's close restarts the queue; a channel with a download moves on through
    // Finish.
    if (index < kChannelCount && m_channels[index].idle && !m_queue.IsEmpty())
        StartQueued();
}

void ClsFileDownloader::OnHttpFinished(uintptr_t tag, bool success)
{
    auto index = static_cast<int>(tag);
    if (index < kChannelCount)
        Finish(index, success);
}

void ClsFileDownloader::Finish(int index, bool success)
{
    Channel& channel = m_channels[index];
    if (channel.idle)
        return;
    // A failed download's connection is closed so it is never reused for the next record.
    if (!success)
        ShutDown(*channel.connection);
    ClsPointer<bool> alive = m_alive;
    uint64_t serial = channel.serial;
    // When OnHttpResponse already reported, nothing more goes out; otherwise the target hears
    // failure, even for success true with no response delivered.
    if (!channel.reported) {
        channel.reported = true;
        ClsFileDownloaderTarget* target = channel.record.cell ? channel.record.cell->target : nullptr;
        if (target) {
            ClsString destination = channel.record.destination;
            target->OnFileDownloaded(false, destination);
            if (!*alive)
                return;
        }
    }
    // The channel may have been cancelled, and given another download, from inside the report.
    Channel& after = m_channels[index];
    if (after.idle || after.serial != serial)
        return;
    // The channel is freed before StartQueued so the queue can hand it the next record, possibly
    // on the same kept-alive connection.
    after.idle = true;
    after.record = Record();
    StartQueued();
    if (!*alive)
        return;
    // A kept-alive connection survives only when the next download is for its host.
    if (m_channels[index].idle && m_channels[index].connection->HasHandle()
        && !m_channels[index].connection->IsShuttingDown())
        ShutDown(*m_channels[index].connection);
}
