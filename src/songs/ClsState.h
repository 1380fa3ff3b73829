#pragma once
// A state: one playable stretch of a structured song's audio (table "States"), with its
// regions (the files that play together for its duration) and its own lyric pages. In
// memory a state also holds its outgoing transitions grouped by section: for each
// section that may follow it, the target states of its transitions into that section in
// sequence order. Wherever one target is needed, the LAST entry is used. These
// state-to-state pointers form cycles; the song breaks them (ClearStates) before its
// states go. ClsStateSet loads any number of states with their regions and own pages
// in three statements. Core thread.

#include "data/ClsDataObject.h"
#include "data/ClsDataObjectSet.h"
#include "foundation/ClsList.h"
#include "foundation/ClsMap.h"
#include "foundation/ClsPointer.h"
#include "foundation/ClsString.h"
#include "songs/ClsPage.h"
#include "songs/ClsRegion.h"

#include <cstdint>
#include <vector>

class ClsSection;
class ClsStructuredSong;

class ClsState;
using ClsStateTargets = ClsList<ClsPointer<ClsState>>;

class ClsState : public ClsDataObject<ClsState> {
public:
    int64_t idSong = 0;
    // In memory only: the section through which a transition enters this state, set by
    // the song's load (0 otherwise).
    int64_t idSection = 0;
    ClsString name;
    double duration = 0;        // seconds
    double levelAcoustic = 1.0; // acoustic layer's ceiling while the full track plays
    ClsRegionSet regions;
    ClsPageList pages; // own pages (no arrangement section), in offset order when loaded
    // In memory only: section id to the targets of this state's transitions into it.
    ClsMap<int64_t, ClsStateTargets> transitions;
    ClsStructuredSong* song = nullptr; // the song holding the state in memory; not stored

    // The row, then its regions and pages with this state's id, in one nested
    // transaction. The transitions are rows of their own.
    bool Insert() override;
    // The row only.
    bool Update() override;
    // Its regions, every page that names it (overridden pages too) and the row, in one
    // transaction; then the state in memory drops its regions, pages, transitions and song.
    bool Remove() override;
    // Members as the JSON readers give them (a missing "levelAcoustic" is 0); "regions",
    // or the older "tracks" when "regions" gave none, and "pages". An array of a kind
    // that does not read leaves that part as it was; the read is refused only when a
    // region names a file that is not a single safe path component.
    bool ReadJson(const ClsJson& json) override;
    bool WriteJson(ClsJson& json) const override;
    // Nothing written when Differs finds nothing; else, in one transaction, the row (when
    // its columns differ) and merges of the regions and pages with other's (flags 7).
    bool SaveIfChanged(ClsState& other) override;

    // The stored columns and the children: regions matched by id, pages by position.
    // idSection is not compared: it is never read from JSON, so a song from the server
    // would otherwise always differ from the stored one.
    bool Differs(const ClsState& other) const;
    // id, idSong, name, duration and levelAcoustic equal.
    bool SameColumns(const ClsState& other) const;

    // The targets of this state's transitions into the section, or null (also for an
    // empty pointer). The list stays valid while the transitions are unchanged.
    const ClsStateTargets* TransitionFor(ClsPointer<ClsSection> section) const;
    const ClsStateTargets* TargetsFor(int64_t idSection) const;
    // The lyrics (spelling applied) of the own page current that many seconds into the
    // state: the last page, walking in order, whose offset is not after the time.
    ClsString PageTextAt(double seconds) const;

    // -1, 0 or 1 by the absolute values of the ids: the order of insertion, so that the
    // state a song starts with (the smallest absolute id) gets the first id.
    static int CompareAbsoluteId(const ClsPointer<ClsState>& a, const ClsPointer<ClsState>& b);

    // id, idSong, name, duration, levelAcoustic.
    bool ReadRow(ClsRecordset& row);

    static bool UpgradeTable(int32_t from, int32_t to);
};

inline constexpr const char* kSelectStates = "SELECT id, idSong, name, duration, levelAcoustic FROM States";

// Removes and returns the first entry (its reference passes to the caller); an empty
// pointer for an empty list. Walks over the graph use the lists as queues.
ClsPointer<ClsState> TakeFirst(ClsStateTargets& list);

// The states one load has read, by id, for attaching their children and links without
// a map entry per state.
class ClsStateIndex {
public:
    void Append(ClsPointer<ClsState> state);
    // Orders the states by id when the rows did not come in that order.
    void Finish();
    // The state with that id, or null (after Finish).
    const ClsPointer<ClsState>* Find(int64_t id) const;
    const std::vector<ClsPointer<ClsState>>& States() const { return m_states; }

private:
    std::vector<ClsPointer<ClsState>> m_states;
    std::vector<int64_t> m_ids; // the states' ids side by side, for a search that stays in cache
    bool m_sorted = true;
};

class ClsStateSet : public ClsDataObjectSet<ClsState> {
public:
    // The states (each entered under its id, replacing one there), then all their regions
    // and all their own pages (in offset order), each attached to its state by id; rows
    // whose state is not in the set are logged as orphans and dropped. Three statements;
    // false when one of them fails.
    bool Load(const ClsSqlCondition& where) override;
    // The same three statements into an index instead of a set: the songs' load.
    static bool ReadStates(const ClsSqlCondition& where, ClsStateIndex& states);
    // The merge a song's save uses: in one transaction, removals (flag 4), then the
    // incoming states in ascending absolute id, saved over local ones (flag 2) or
    // inserted (flag 1), so that states are inserted in the order of their ids.
    bool MergeInIdOrder(const ClsStateSet& other, int32_t flags);
};
