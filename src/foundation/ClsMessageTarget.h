#pragma once
// Anything that receives messages from a ClsMessageLoop. A target is bound to the first
// loop that posts or sends to it; its destructor drops the messages still queued for it there,
// so no handler runs for it afterwards. A target must be destroyed on its loop's thread
// (or while no message for it is being handed over); one that several loops post to is
// purged only from the first loop's queue.

#include <cstdint>

class ClsMessageLoop;

class ClsMessageTarget {
public:
    ClsMessageTarget() = default;
    virtual ~ClsMessageTarget();
    ClsMessageTarget(const ClsMessageTarget&) = delete;
    ClsMessageTarget& operator=(const ClsMessageTarget&) = delete;

    // Handles one message on the loop's thread. Posted data becomes the handler's to
    // free; sent data stays the sender's and carries the answer. Loops ignore the result.
    virtual bool HandleMessage(uint32_t messageId, void* data) = 0;

    // The loop this target is bound to (null before the first post or send).
    ClsMessageLoop* Loop() const { return m_loop; }

private:
    friend class ClsMessageLoop;

    ClsMessageLoop* m_loop = nullptr;
    // Links of the loop's list of bound targets, guarded by that loop's queue mutex.
    ClsMessageTarget* m_previousBound = nullptr;
    ClsMessageTarget* m_nextBound = nullptr;
};
