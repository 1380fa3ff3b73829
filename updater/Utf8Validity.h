#pragma once
// Strict UTF-8 check for the update installer's arguments and the paths it builds:
// well-formed sequences only, no overlong forms, no encoded surrogates and nothing
// above U+10FFFF. Text that fails this has no faithful UTF-16 form, which is what the
// installer's arguments and paths must have.

bool IsValidUtf8(const char* text);
