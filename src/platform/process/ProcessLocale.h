#pragma once
// The process locale: the user's choice for text and messages, with UTF-8 text always
// (C.UTF-8 when the user's locale is missing or not UTF-8) and numbers always in the C
// form, so that every number the program writes or reads uses the full stop.

void SetProcessLocale();
