#include "foundation/ClsMessageLoop.h"

#include "foundation/ClsMessageTarget.h"
#include "foundation/LogFile.h"

#include <chrono>

namespace {

constexpr int kNodesPerBlock = 64;
// Blocks kept while the queue is empty (a couple of thousand messages' worth).
constexpr uint32_t kBlocksKept = 32;

} // namespace

struct ClsMessageLoop::NodeBlock {
    NodeBlock* next;
    Node nodes[kNodesPerBlock];
};

ClsMessageLoop::~ClsMessageLoop()
{
    Stop();
    std::lock_guard lock(m_queueMutex);
    Close();
    m_head = m_tail = nullptr;
    m_count = 0;
    m_spareNodes = nullptr;
    FreeBlocks(m_blocks);
    m_blocks = nullptr;
    // Targets that outlive the loop must not reach back into it.
    for (ClsMessageTarget* target = m_boundTargets; target;) {
        ClsMessageTarget* next = target->m_nextBound;
        target->m_loop = nullptr;
        target->m_previousBound = target->m_nextBound = nullptr;
        target = next;
    }
    m_boundTargets = nullptr;
}

void ClsMessageLoop::Signal(Completion* completion, bool handled)
{
    std::lock_guard lock(completion->mutex);
    completion->handled = handled;
    completion->signalled = true;
    completion->event.notify_all();
}

ClsMessageLoop::Node* ClsMessageLoop::NewNode()
{
    if (!m_spareNodes) {
        auto* block = new NodeBlock;
        block->next = m_blocks;
        m_blocks = block;
        ++m_blockCount;
        for (Node& node : block->nodes)
            FreeNode(&node);
    }
    Node* node = m_spareNodes;
    m_spareNodes = node->next;
    return node;
}

void ClsMessageLoop::FreeNode(Node* node)
{
    node->next = m_spareNodes;
    m_spareNodes = node;
}

ClsMessageLoop::NodeBlock* ClsMessageLoop::TakeBlocksIfIdle()
{
    if (m_count > 0 || m_blockCount <= kBlocksKept)
        return nullptr;
    // With the queue empty every node is a spare: keep the first blocks, hand back the
    // rest, and make the spare list of the kept ones.
    NodeBlock* last = m_blocks;
    for (uint32_t i = 1; i < kBlocksKept; ++i)
        last = last->next;
    NodeBlock* surplus = last->next;
    last->next = nullptr;
    m_blockCount = kBlocksKept;
    m_spareNodes = nullptr;
    for (NodeBlock* block = m_blocks; block; block = block->next) {
        for (Node& node : block->nodes)
            FreeNode(&node);
    }
    return surplus;
}

void ClsMessageLoop::FreeBlocks(NodeBlock* blocks)
{
    while (blocks) {
        NodeBlock* next = blocks->next;
        delete blocks;
        blocks = next;
    }
}

void ClsMessageLoop::Bind(ClsMessageTarget* target)
{
    if (!target || target->m_loop)
        return;
    target->m_loop = this;
    target->m_previousBound = nullptr;
    target->m_nextBound = m_boundTargets;
    if (m_boundTargets)
        m_boundTargets->m_previousBound = target;
    m_boundTargets = target;
}

void ClsMessageLoop::Unbind(ClsMessageTarget* target)
{
    std::lock_guard lock(m_queueMutex);
    for (Node* node = m_head; node; node = node->next) {
        if (node->target == target)
            node->target = nullptr;
    }
    (target->m_previousBound ? target->m_previousBound->m_nextBound : m_boundTargets) = target->m_nextBound;
    if (target->m_nextBound)
        target->m_nextBound->m_previousBound = target->m_previousBound;
    target->m_loop = nullptr;
    target->m_previousBound = target->m_nextBound = nullptr;
}

void ClsMessageLoop::Append(Node* node)
{
    node->next = nullptr;
    node->previous = m_tail;
    (m_tail ? m_tail->next : m_head) = node;
    m_tail = node;
    ++m_count;
}

void ClsMessageLoop::Close()
{
    m_closed = true;
    for (Node* node = m_head; node;) {
        Node* next = node->next;
        if (node->completion) {
            (node->previous ? node->previous->next : m_head) = node->next;
            (node->next ? node->next->previous : m_tail) = node->previous;
            --m_count;
            Signal(node->completion, false);
            FreeNode(node);
        }
        node = next;
    }
}

bool ClsMessageLoop::IsClosed()
{
    if (!m_closed)
        return false;
    if (HasFailed())
        return true;
    m_closed = false; // started again since
    return false;
}

void ClsMessageLoop::OnFailed()
{
    std::lock_guard lock(m_queueMutex);
    Close();
}

bool ClsMessageLoop::Post(ClsMessageTarget* target, uint32_t messageId, void* data, uint32_t waitLimitMs)
{
    std::unique_lock lock(m_queueMutex, std::defer_lock);
    if (waitLimitMs == 0)
        lock.lock();
    else if (!lock.try_lock_for(std::chrono::milliseconds(waitLimitMs)))
        return false;
    if (IsClosed())
        return false;
    Bind(target);
    // The loop's thread handles one message per wake and wakes itself while more
    // remain, so only a post into an empty queue needs to wake it.
    bool wake = m_count == 0 || m_wakeOwed;
    m_wakeOwed = false;
    Node* node = NewNode();
    *node = Node{target, messageId, data, nullptr, nullptr, nullptr};
    Append(node);
    lock.unlock();
    if (wake)
        WakeOrOwe();
    return true;
}

void ClsMessageLoop::WakeOrOwe()
{
    if (Wake())
        return;
    // No thread runs yet: the first post after Start wakes it.
    {
        std::lock_guard lock(m_queueMutex);
        m_wakeOwed = true;
    }
    // A Start that came in between would not see the debt; wake it here instead.
    if (IsRunning())
        Wake();
}

bool ClsMessageLoop::Send(ClsMessageTarget* target, uint32_t messageId, void* data)
{
    if (IsCurrentThread()) {
        // Waiting here would wait for ever for this very thread.
        LogPrintf("ClsMessageLoop::Send() on its own thread\n");
        if (target)
            target->HandleMessage(messageId, data);
        return true;
    }
    Completion completion;
    bool wake;
    {
        std::lock_guard lock(m_queueMutex);
        if (IsClosed())
            return false;
        // Bound like a posted one, so that destroying the target drops the message
        // instead of leaving it to reach a freed object.
        Bind(target);
        wake = m_count == 0 || m_wakeOwed;
        m_wakeOwed = false;
        Node* node = NewNode();
        *node = Node{target, messageId, data, &completion, nullptr, nullptr};
        Append(node);
    }
    if (wake)
        WakeOrOwe();
    std::unique_lock lock(completion.mutex);
    completion.event.wait(lock, [&] { return completion.signalled; });
    return completion.handled;
}

uint64_t ClsMessageLoop::QueuedCount() const
{
    std::lock_guard lock(m_queueMutex);
    return m_count;
}

void ClsMessageLoop::ProcessOne()
{
    ClsMessageTarget* target;
    uint32_t messageId;
    void* data;
    Completion* completion;
    bool more;
    NodeBlock* idleBlocks;
    {
        std::lock_guard lock(m_queueMutex);
        Node* node = m_head;
        if (!node)
            return;
        m_head = node->next;
        (m_head ? m_head->previous : m_tail) = nullptr;
        --m_count;
        target = node->target;
        messageId = node->messageId;
        data = node->data;
        completion = node->completion;
        FreeNode(node);
        more = m_count > 0;
        idleBlocks = TakeBlocksIfIdle();
    }
    FreeBlocks(idleBlocks);
    // Each wake handles one message; the next one gets a wake of its own.
    if (more)
        WakeSelf();
    // The sender is let go also when the handler throws (then with false).
    struct Release {
        Completion* completion;
        bool handled = false;
        ~Release()
        {
            if (completion)
                Signal(completion, handled);
        }
    } release{completion};
    if (target)
        target->HandleMessage(messageId, data);
    release.handled = true;
}
