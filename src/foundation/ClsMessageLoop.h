#pragma once
// A ClsThread with a first-in first-out queue of messages {target, id, data}, handled
// one per wake on the loop's thread and outside the queue lock, so a handler may post
// to its own loop. The application's core loop runs all program logic; the main thread
// and worker threads hand work to it with Post (asynchronous: the data, a heap block
// or null, becomes the handler's) and Send (synchronous: it returns once the handler
// has run; the data stays the sender's and carries the answer back).
//
// Messages for a destroyed target are dropped without a handler (their data is not
// freed: the loop does not know its type). Messages may be queued before the thread
// runs; they are handled from the first wake after Start (the next post). When an
// exception ends the loop's thread, or the loop is destroyed, waiting senders are let
// go and later posts and sends fail at once instead of waiting for ever.

#include "foundation/ClsThread.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

class ClsMessageTarget;

class ClsMessageLoop : public ClsThread {
public:
    ClsMessageLoop() = default;
    // Stops the thread, lets waiting senders go and frees the queued messages (not
    // their data).
    ~ClsMessageLoop() override;

    // Queues a message and returns at once. With a wait limit (ms; 0 = none), false
    // when the queue lock was not had in time; false too when the loop can no longer
    // handle messages. On false nothing is queued and the caller keeps the data.
    bool Post(ClsMessageTarget* target, uint32_t messageId, void* data, uint32_t waitLimitMs = 0);
    // Queues a message and waits until the loop's thread has called the handler (or
    // dropped the message for a destroyed target): true then. False when the loop can no
    // longer handle it (its thread ended by an exception, or the loop went away while
    // the sender waited). Called on the loop's own thread, it calls the handler at once.
    bool Send(ClsMessageTarget* target, uint32_t messageId, void* data);

    uint64_t QueuedCount() const;

protected:
    // One wake, one message.
    void OnTick() override { ProcessOne(); }
    void OnFailed() override;
    void ProcessOne();
    // The queue lock, for tests that hold it.
    std::timed_mutex& QueueMutex() { return m_queueMutex; }

private:
    friend class ClsMessageTarget;

    // What a sender waits on.
    struct Completion {
        std::mutex mutex;
        std::condition_variable event;
        bool signalled = false;
        bool handled = false;
    };
    struct Node {
        ClsMessageTarget* target; // null once the target was destroyed
        uint32_t messageId;
        void* data;
        Completion* completion; // null for posted messages
        Node* next;
        Node* previous;
    };

    static void Signal(Completion* completion, bool handled);
    // Binds a target to this loop when it is bound to none (queue lock held).
    void Bind(ClsMessageTarget* target);
    // Drops the queued messages of a target being destroyed and unbinds it.
    void Unbind(ClsMessageTarget* target);
    // Marks the loop closed, lets every waiting sender go and unlinks their messages
    // (queue lock held).
    void Close();
    // Closed by an exception that ended the thread, and not started again since.
    bool IsClosed();
    void Append(Node* node);
    // Wakes the thread for a message that went into an empty queue.
    void WakeOrOwe();
    Node* NewNode();
    void FreeNode(Node* node);
    struct NodeBlock;
    // After a long burst, with the queue empty: hands back the blocks to free.
    NodeBlock* TakeBlocksIfIdle();
    static void FreeBlocks(NodeBlock* blocks);

    mutable std::timed_mutex m_queueMutex;
    Node* m_head = nullptr;
    Node* m_tail = nullptr;
    uint64_t m_count = 0;
    // A post found no thread to wake; the next post wakes it.
    bool m_wakeOwed = false;
    bool m_closed = false; // see IsClosed
    ClsMessageTarget* m_boundTargets = nullptr;
    // Nodes come from blocks that are reused, so a busy loop allocates once per block
    // instead of once per message; when the queue runs empty after a long burst the
    // blocks are given back.
    NodeBlock* m_blocks = nullptr;
    uint32_t m_blockCount = 0;
    Node* m_spareNodes = nullptr;
};
