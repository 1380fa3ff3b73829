#include "core/ClsCoreControl.h"

#include "foundation/ClsKeyboardManager.h"
#include "platform/sdl/ClsMainLoop.h"

bool ClsCoreControl::HandleMessage(uint32_t messageId, void* data)
{
    switch (messageId) {
    case kApplicationStart:
        return StartApplication();
    case kApplicationStop:
        return StopApplication();
    case kCoreStopPlayback:
        return true;
    default:
        return ClsApplication::HandleMessage(messageId, data);
    }
}

void ClsCoreControl::Quit(int exitCode)
{
    ClsMainLoop::PostQuit(exitCode);
}

bool ClsCoreControl::StartApplication()
{
    if (!Start())
        return false;
    ClsRemoteControlManager::Instance();
    if (m_startHook)
        m_startHook(*this);
    return true;
}

bool ClsCoreControl::StopApplication()
{
    return Stop();
}
