#include "platform/sdl/ClsKeyboardInput.h"

#include "foundation/ClsKeyboardManager.h"
#include "foundation/ClsList.h"
#include "foundation/ClsMessageLoop.h"
#include "platform/sdl/KeyTable.h"
#include "platform/sdl/SdlClipboard.h"

ClsKeyboardInput::ClsKeyboardInput(ClsMessageLoop& coreLoop, std::function<bool()> queryClose)
    : m_coreLoop(coreLoop)
    , m_queryClose(std::move(queryClose))
{
}

void ClsKeyboardInput::OnKeyDown(const SDL_KeyboardEvent& key)
{
    const ClsKeyAction action = TranslateKeyDown(key.keysym.sym, key.keysym.mod);
    if (action.kind == ClsKeyAction::kCommand)
        RunCommand(action.commandId);
    else if (action.kind == ClsKeyAction::kKey)
        ClsKeyboardManager::Instance()->PostKey(m_coreLoop, action.keyCode, action.shift, action.control);
}

void ClsKeyboardInput::OnTextInput(const char* utf8)
{
    ClsList<ClsString> characters;
    SplitTypedText(utf8, characters);
    ClsKeyboardManager* manager = ClsKeyboardManager::Instance();
    for (auto* node = characters.Head(); node; node = node->next) {
        auto* character = new ClsString(std::move(node->value));
        if (!m_coreLoop.Post(manager, kKeyboardTypedCharacter, character))
            delete character;
    }
}

bool ClsKeyboardInput::OnCloseRequest(ClsPlatformWindow&)
{
    return !m_queryClose || m_queryClose();
}

void ClsKeyboardInput::RunCommand(uint16_t commandId)
{
    const int message = KeyboardMessageForCommand(commandId);
    if (message < 0)
        return;
    ClsKeyboardManager* manager = ClsKeyboardManager::Instance();
    if (message == kKeyboardCut || message == kKeyboardCopy) {
        // The focused target fills the text; with no taker it stays empty and the
        // clipboard is emptied, as a cut or copy of nothing does.
        ClsString selected;
        m_coreLoop.Send(manager, uint32_t(message), &selected);
        SdlClipboard::SetTextNow(selected);
        return;
    }
    void* data = nullptr;
    if (message == kKeyboardPaste) {
        // Nothing to paste sends nothing.
        ClsString text;
        if (!SdlClipboard::GetTextNow(text))
            return;
        data = new ClsString(std::move(text));
    }
    if (!m_coreLoop.Post(manager, uint32_t(message), data))
        delete static_cast<ClsString*>(data);
}
