#pragma once
// The one router of keyboard input. The window side on the main thread turns key
// presses, typed characters and the edit shortcuts into keyboard messages for this
// manager on the core loop (cut and copy are sent, so the selected text comes back;
// the rest is posted). On the core thread the manager offers each message to its
// registered targets, the most recently registered first, until one accepts it.
// A view registers while it wants keys (it has focus or is shown modally) and must
// unregister before it is destroyed.

#include "foundation/ClsKeyboardTarget.h"
#include "foundation/ClsList.h"
#include "foundation/ClsMessageTarget.h"

class ClsMessageLoop;

class ClsKeyboardManager : public ClsMessageTarget {
public:
    ~ClsKeyboardManager() override = default;

    // The process-wide manager, made on first use; safe from the main and the core
    // thread at once.
    static ClsKeyboardManager* Instance();
    // Deletes the manager, if there is one, and clears the process-wide pointer.
    static void DeleteInstance();

    // Core thread. False when the target is already registered; otherwise it becomes
    // the first to be offered input. The text-input flag marks targets that take typed
    // text; routing does not depend on it.
    bool AddTarget(ClsKeyboardTarget* target, bool textInput);
    // Core thread. False when the target is not registered.
    bool RemoveTarget(ClsKeyboardTarget* target, bool textInput);
    uint64_t TargetCount() const { return m_targets.Count(); }

    // Posts a key message to this manager on the loop; returns what the post returns.
    bool PostKey(ClsMessageLoop& loop, int32_t keyCode, bool shift, bool control);

    // Core thread: offers one message to the targets, newest first. True when one
    // accepted it. Posted data (paste and typed text strings, key records) is freed
    // here in every case; the strings of cut and copy belong to the sender.
    bool HandleMessage(uint32_t messageId, void* data) override;

private:
    ClsKeyboardManager() = default;
    bool IsRegistered(ClsKeyboardTarget* target) const;

    ClsList<ClsKeyboardTarget*> m_targets;
};

// The remote-control manager: made by the application's start, deleted by its stop.
class ClsRemoteControlManager {
public:
    virtual ~ClsRemoteControlManager() = default;
    static ClsRemoteControlManager* Instance();
    static void DeleteInstance();
};
