#pragma once
// The spelling dictionary of library lyrics, table "LyricSpellings": groups of
// spellings of one word, each spelling naming the countries it is right for,
// with the endings that may follow any word of the group. The schema step to
// version 30 seeds 38 groups; the server's catalogue replaces them.
// ApplyLyricSpelling shows a lyric text in the current country's spelling. Core
// thread only.

#include "data/ClsDataObject.h"
#include "data/ClsDataObjectSet.h"
#include "data/ClsSqlCondition.h"
#include "foundation/ClsString.h"

#include <cstdint>

class ClsJson;

class ClsLyricSpelling : public ClsDataObject<ClsLyricSpelling> {
public:
    ClsString variants; // JSON array of {"word", "countries"}, as stored
    ClsString suffixes; // JSON array of endings, as stored

    // Words of 1 to 48 letters a-z, country codes of two capitals each used once
    // in the group, endings of 0 to 12 bytes of a-z and "'", neither array empty.
    bool IsValid() const;

    // The dictionary's step of the schema upgrade (the table and its 38 groups at
    // 29 -> 30).
    static bool UpgradeSchema(int32_t from, int32_t to);

    // Each refuses an invalid group and marks the rewrite table stale.
    bool Insert() override;
    bool Update() override;
    bool Remove() override;
    // "id", "variants", "suffixes" (a string's content or an array's compact
    // text); true only for an id above 0 and a valid group.
    bool ReadJson(const ClsJson& json) override;
    bool WriteJson(ClsJson& json) const override;
    bool SaveIfChanged(ClsLyricSpelling& other) override;

    // id, variants, suffixes.
    bool ReadRow(ClsRecordset& row);
};

class ClsLyricSpellingSet : public ClsDataObjectSet<ClsLyricSpelling> {
public:
    bool Load(const ClsSqlCondition& where) override;
};

// The setting "lyricSpellingCountry"; when absent, the locale's territory ("GB"
// as "UK"; "US", "AU", "NZ", "CA", "ZA"; otherwise ""), stored as the setting.
ClsString CurrentLyricSpellingCountry();

// The text in the current country's spelling, chord marks kept in place; a copy
// when the country is "" or the dictionary cannot be read.
ClsString ApplyLyricSpelling(const ClsString& text);
// Makes the next rewrite rebuild its table from the dictionary.
void InvalidateLyricSpellingTable();
