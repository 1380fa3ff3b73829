/*
 * Tests ClsTransition in three ways. First, its JSON form: it writes a five-element array of id,
 * fromState, toSection, state and sequence, with a default id written as null, and it reads back
 * both such arrays and objects. Second, its database row, taken through insert, load, change-only
 * saving, listing and removal. Third, how a song read from JSON links each state to the target
 * states of its transitions into a section.
 */
#include "songs/ClsTransition.h"

#include "SongTestSupport.h"

namespace {

// Joins the five fields in declaration order with spaces, so one string comparison checks them
// all.
std::string Fields(const ClsTransition& t)
{
    return std::to_string(t.id) + " " + std::to_string(t.fromState) + " " + std::to_string(t.toSection) + " " +
           std::to_string(t.state) + " " + std::to_string(t.sequence);
}

TEST_F(SongTest, TransitionsAreFiveElementArraysAndReadObjectsToo)
{
    ClsTransition transition;
    transition.fromState = 7;
    transition.toSection = 9;
    transition.state = 8;
    transition.sequence = 2;
    ClsJson json;
    ASSERT_TRUE(transition.WriteJson(json));
    EXPECT_EQ(JsonText(json), "[null,7,9,8,2]");
    ClsTransition read;
    ASSERT_TRUE(read.ReadJson(json));
    EXPECT_EQ(Fields(read), "0 7 9 8 2");

    // Every field starts at 9, so a failed read shows as all nines left untouched. An object read
    // sets absent keys to 0 and converts loose values: "6", 1.9, "2", true and "4" read as 6 1 2 1
    // 4. Arrays of four or six elements are refused.
    const struct {
        const char* json;
        bool ok;
        const char* fields;
    } cases[] = {
        {R"({"id": 5})", true, "5 0 0 0 0"},
        {R"({"id": "6", "fromState": 1.9, "toSection": "2", "state": true, "sequence": "4"})", true, "6 1 2 1 4"},
        {R"([1, 2, 3, 4, 5])", true, "1 2 3 4 5"},
        {R"([1, 2, 3, 4])", false, "9 9 9 9 9"},
        {R"([1, 2, 3, 4, 5, 6])", false, "9 9 9 9 9"},
        {R"("x")", false, "9 9 9 9 9"},
        {R"(null)", false, "9 9 9 9 9"},
    };
    for (const auto& c : cases) {
        ClsTransition t;
        t.id = t.fromState = t.toSection = t.state = 9;
        t.sequence = 9;
        EXPECT_EQ(t.ReadJson(ParseJson(c.json)), c.ok) << c.json;
        EXPECT_EQ(Fields(t), c.fields) << c.json;
    }
}

TEST_F(SongTest, TransitionRowsBindTheIdsOfRowsInsertedBefore)
{
    constexpr int64_t kSong = kServerIds + 1;
    ASSERT_TRUE(SeedSong(kSong));
    ClsState state;
    state.id = -1;
    state.idSong = kSong;
    ClsSection section;
    section.id = -2;
    section.idSong = kSong;
    ASSERT_TRUE(state.Insert() && section.Insert());

    ClsTransition transition;
    // The negative ids are those the state and section had before their inserts. The loaded row
    // holds the ids those rows received instead.
    transition.fromState = -1;
    transition.toSection = -2;
    transition.state = -1;
    transition.sequence = 3;
    ASSERT_TRUE(transition.Insert());
    ClsTransitionSet set;
    ClsPointer<ClsTransition> stored;
    ASSERT_TRUE(set.LoadById(transition.id, stored));
    EXPECT_EQ(Fields(*stored), std::to_string(transition.id) + " " + std::to_string(state.id) + " " +
                                   std::to_string(section.id) + " " + std::to_string(state.id) + " 3");

    ClsTransition changed = *stored;
    // An unchanged copy still counts as success; changing only sequence then writes exactly one
    // row.
    EXPECT_TRUE(stored->SaveIfChanged(changed));
    changed.sequence = 4;
    const int64_t before = TotalChanges();
    ASSERT_TRUE(stored->SaveIfChanged(changed));
    EXPECT_EQ(TotalChanges() - before, 1);

    ClsTransitionList list;
    ASSERT_TRUE(list.Load("", "sequence"));
    ASSERT_EQ(list.Count(), 1u);
    EXPECT_EQ(list.Head()->value->sequence, 4);
    ASSERT_TRUE(stored->Remove());
    EXPECT_EQ(RowCount("Transitions"), 0);

    // A state that does not exist is refused by the foreign key.
    ClsTransition dangling;
    dangling.fromState = 12345;
    dangling.toSection = section.id;
    dangling.state = state.id;
    EXPECT_FALSE(dangling.Insert());
    ClsTransition unstored;
    // An object never inserted has no row to update.
    EXPECT_FALSE(unstored.Update());
}

TEST_F(SongTest, TransitionsIntoOneSectionListTheirTargetsInSequenceOrder)
{
    // S (1) into section X (5): sequence 3 leads to T3 (3), sequence 1 to T1 (2).
    ClsPointer<ClsStructuredSong> song = SongFromJson(ParseJson(R"({
        "sections": [{"id": 5}, {"id": 6}],
        "states": [{"id": 1}, {"id": 2}, {"id": 3}],
        "transitions": [[10, 1, 5, 3, 3], [11, 1, 5, 2, 1], [12, 2, 6, 1, 2], [13, 2, 99, 3, 4], [14, 98, 5, 3, 5]]
    })"));
    ClsPointer<ClsState> s = song->states.ObjectById(1);
    const ClsStateTargets* targets = s->TargetsFor(5);
    ASSERT_NE(targets, nullptr);
    ASSERT_EQ(targets->Count(), 2u);
    // Transition 11 (sequence 1) leads to state 2 and transition 10 (sequence 3) to state 3, so
    // state 2 comes first.
    EXPECT_EQ(targets->Head()->value->id, 2);
    EXPECT_EQ(targets->Tail()->value->id, 3);
    // A transition into a section or from a state the song lacks links nothing.
    ClsPointer<ClsState> t1 = song->states.ObjectById(2);
    // State 2 keeps only transition 12 into section 6; transition 13 names section 99.
    EXPECT_EQ(t1->transitions.Count(), 1u);
    EXPECT_EQ(t1->TargetsFor(99), nullptr);
    // Read from JSON, states get no entry section.
    EXPECT_EQ(song->states.ObjectById(3)->idSection, 0);
}

} // namespace
