#pragma once
// A transition: one edge of a structured song's state graph (table "Transitions"). When
// section toSection is played after state fromState, the song goes on in state state.
// The record holds ids only; the song's load and JSON read turn the transitions into the
// states' own maps of section id to target states (see ClsState). Its JSON form is a
// five-element array [id, fromState, toSection, state, sequence]. Built like ClsPage.

#include "data/ClsDataObject.h"
#include "data/ClsDataObjectList.h"
#include "data/ClsDataObjectSet.h"

#include <cstdint>

class ClsTransition : public ClsDataObject<ClsTransition> {
public:
    int64_t fromState = 0;
    int64_t toSection = 0;
    int64_t state = 0;
    int32_t sequence = 0; // order among all transitions of the song

    // Temporary state and section ids bind the ids their rows received earlier in the
    // transaction. Opens no transaction.
    bool Insert() override;
    bool Update() override;
    bool Remove() override;
    // An object with the five members (missing ones 0) or an array of exactly five
    // elements; anything else is refused and changes nothing.
    bool ReadJson(const ClsJson& json) override;
    // The five-element array.
    bool WriteJson(ClsJson& json) const override;
    bool SaveIfChanged(ClsTransition& other) override;

    bool SameColumns(const ClsTransition& other) const;
    // id, fromState, toSection, state, sequence.
    bool ReadRow(ClsRecordset& row);

    static bool UpgradeTable(int32_t from, int32_t to);
};

inline constexpr const char* kSelectTransitions = "SELECT id, fromState, toSection, state, sequence FROM Transitions";

class ClsTransitionSet : public ClsDataObjectSet<ClsTransition> {
public:
    // Adds the rows; false when the statement fails.
    bool Load(const ClsSqlCondition& where) override;
};

class ClsTransitionList : public ClsDataObjectList<ClsTransition> {
public:
    // Appends the rows; false when the statement fails.
    bool Load(const ClsSqlCondition& where, const ClsString& order) override;
};
