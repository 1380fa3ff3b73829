#pragma once
// The program's configuration: the table "Settings" of the default connection, mirrored by
// one map that is loaded once and written through at once. Any subsystem reads a key with
// a default of its own (the out value is left alone when the key is missing) and writes a
// key whenever the user changes a setting. Every value is stored as the text form of its
// ClsPlistValue; numbers always with a full stop, whatever the user's region. A write
// inside a transaction that is rolled back is undone in the map as well.

#include "foundation/ClsDateTime.h"
#include "foundation/ClsMap.h"
#include "foundation/ClsPlistValue.h"
#include "foundation/ClsString.h"

#include <cstdint>

// The map, loaded from the table on first use. Callers may look keys up in it directly.
ClsMap<ClsString, ClsPlistValue>& SettingsStore();
// Frees the map at the program's stop; a later SettingsStore loads the table again.
void SettingsRelease();

bool SettingsGetText(const ClsString& key, ClsString& value);
bool SettingsGetInt(const ClsString& key, int32_t& value);
bool SettingsGetDouble(const ClsString& key, double& value);
bool SettingsGetDateTime(const ClsString& key, ClsDateTime& value);
// Red, green and blue of a colour stored as the integer 0xRRGGBBAA (alpha is not read).
bool SettingsGetColour(const ClsString& key, uint8_t& red, uint8_t& green, uint8_t& blue);

// Writes through to the table; the map changes only when the SQL succeeded.
bool SettingsSet(const ClsString& key, const ClsPlistValue& value);
// True with no SQL when the key is not set.
bool SettingsDelete(const ClsString& key);

// "textSize": the presentation text scale, 1.25 when missing or outside 0.5 to 2.0.
double TextSizeSetting();
// "textMargin": the presentation margin as a fraction, 0.05 when missing or outside 0 to 0.4.
double TextMarginSetting();
// A slide's own text size (its "fontSize" column, a percentage) as a scale: the size / 100
// within 50 to 200, otherwise TextSizeSetting.
double SlideTextScale(double fontSize);

// The store's schema step: a new database (0 to 1) gets the table and its seeded keys.
bool UpgradeSettings(int32_t fromVersion, int32_t toVersion);
