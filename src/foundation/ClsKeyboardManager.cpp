/*
 * Routes keyboard messages to registered targets through a process-wide manager made by
 * double-checked locking. Targets are appended at the tail and offered input from the tail back,
 * so the newest registration is asked first. Posted key records and strings are freed in
 * HandleMessage. The remote-control singleton beside it has no locking.
 */
#include "foundation/ClsKeyboardManager.h"

#include "foundation/ClsMessageLoop.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace {

std::mutex g_instanceMutex;
std::atomic<ClsKeyboardManager*> g_keyboardManager{nullptr};
ClsRemoteControlManager* g_remoteControlManager = nullptr;

} // namespace

ClsKeyboardManager* ClsKeyboardManager::Instance()
{
    // Acquire pairs with the release store below, so a thread that sees the pointer also sees the
    // constructed manager.
    ClsKeyboardManager* manager = g_keyboardManager.load(std::memory_order_acquire);
    if (manager)
        return manager;
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    // Checked again under the lock, since another thread may have made the manager between the
    // first load and the lock.
    manager = g_keyboardManager.load(std::memory_order_relaxed);
    if (!manager) {
        manager = new ClsKeyboardManager();
        g_keyboardManager.store(manager, std::memory_order_release);
    }
    return manager;
}

void ClsKeyboardManager::DeleteInstance()
{
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    // The pointer is cleared and the old manager deleted in one step; a later Instance makes a new
    // one.
    delete g_keyboardManager.exchange(nullptr);
}

bool ClsKeyboardManager::IsRegistered(ClsKeyboardTarget* target) const
{
    for (auto* node = m_targets.Head(); node; node = node->next)
        if (node->value == target)
            return true;
    return false;
}

bool ClsKeyboardManager::AddTarget(ClsKeyboardTarget* target, bool)
{
    // Null and duplicate targets are refused, so each target is listed at most once and one unlink
    // in RemoveTarget removes it fully.
    if (!target || IsRegistered(target))
        return false;
    return m_targets.Append(target);
}

bool ClsKeyboardManager::RemoveTarget(ClsKeyboardTarget* target, bool)
{
    for (auto* node = m_targets.Head(); node; node = node->next) {
        if (node->value == target) {
            m_targets.Remove(node);
            return true;
        }
    }
    return false;
}

bool ClsKeyboardManager::PostKey(ClsMessageLoop& loop, int32_t keyCode, bool shift, bool control)
{
    // The record lives on the heap because the post carries only its pointer to HandleMessage; it
    // is freed there, or here when the post is refused.
    auto* record = new ClsKeyRecord{keyCode, uint8_t(shift ? 1 : 0), uint8_t(control ? 1 : 0)};
    if (loop.Post(this, kKeyboardKey, record))
        return true;
    delete record;
    return false;
}

bool ClsKeyboardManager::HandleMessage(uint32_t messageId, void* data)
{
    // A target may register or unregister others (a dialog that closes on Escape), so
    // the walk goes over a copy and skips targets that left meanwhile.
    std::vector<ClsKeyboardTarget*> order;
    order.reserve(size_t(m_targets.Count()));
    for (auto* node = m_targets.Tail(); node; node = node->previous)
        order.push_back(node->value);

    bool accepted = false;
    for (ClsKeyboardTarget* target : order) {
        // IsRegistered walks the whole list for each target, so one dispatch costs on the order of
        // n squared for n targets.
        if (!IsRegistered(target))
            continue;
        switch (messageId) {
        case kKeyboardTypedCharacter:
            // A null string is accepted by nobody.
            accepted = data && target->OnText(*static_cast<ClsString*>(data));
            break;
        case kKeyboardKey:
            if (data) {
                const auto* record = static_cast<const ClsKeyRecord*>(data);
                accepted = target->OnKey(record->keyCode, record->shift != 0, record->control != 0);
            }
            break;
        case kKeyboardCut:
        case kKeyboardCopy:
        case kKeyboardPaste:
        case kKeyboardUndo:
        case kKeyboardRedo:
        case kKeyboardSelectAll:
            accepted = target->OnCommand(messageId, static_cast<ClsString*>(data));
            break;
        default:
            break;
        }
        if (accepted)
            break;
    }

    // Freed after the walk whether or not a target accepted; cut and copy strings are left to
    // their sender.
    if (messageId == kKeyboardPaste || messageId == kKeyboardTypedCharacter)
        delete static_cast<ClsString*>(data);
    else if (messageId == kKeyboardKey)
        delete static_cast<ClsKeyRecord*>(data);
    return accepted;
}

ClsRemoteControlManager* ClsRemoteControlManager::Instance()
{
    // Unlike the keyboard manager, nothing guards this against two threads creating it at once.
    if (!g_remoteControlManager)
        g_remoteControlManager = new ClsRemoteControlManager();
    return g_remoteControlManager;
}

void ClsRemoteControlManager::DeleteInstance()
{
    delete g_remoteControlManager;
    g_remoteControlManager = nullptr;
}
