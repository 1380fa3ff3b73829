/*
 * Checks the JSON written by feedback records and usage events. Each expected text is passed
 * through Canonical before the comparison. A feedback record nests its items under "items" in the
 * order AddItem was called. An event carries its payload as an escaped string, not as a nested
 * object, and the test also checks which writes an event allows.
 */
#include "data/ClsFeedback.h"
#include "data/ClsAppEvent.h"
#include "foundation/ClsJson.h"

#include "RowTestSupport.h"

#include <gtest/gtest.h>

#include <string>

TEST(ClsFeedbackTest, WritesTheFeedbackFormAndSongRequestForms)
{
    ClsFeedback signedOut;
    signedOut.name = "App Feedback";
    // The embedded quotes must come out escaped inside the item's value string.
    signedOut.AddItem("Feedback", "Lovely \"app\"");
    EXPECT_EQ(JsonText(signedOut),
        Canonical("{\"id\":null,\"idUser\":null,\"name\":\"App "
                  "Feedback\",\"datetime\":null,\"items\":[{\"id\":null,"
                  "\"idFeedback\":null,\"name\":\"Feedback\",\"value\":"
                  "\"Lovely \\\"app\\\"\"}]}"));

    ClsFeedback request;
    // (3 << 32) + 9 = 3 × 4294967296 + 9 = 12884901897, a value past 32 bits that must reach the
    // JSON unchanged.
    request.idUser = (int64_t{3} << 32) + 9;
    request.name = "Song Request";
    request.AddItem("Song title", "Amazing Grace");
    request.AddItem("Author", "Newton");
    EXPECT_EQ(JsonText(request),
        Canonical("{\"id\":null,\"idUser\":12884901897,\"name\":\"Song "
                  "Request\",\"datetime\":null,\"items\":[{\"id\":null,"
                  "\"idFeedback\":null,\"name\":\"Song title\",\"value\":\"Amazing "
                  "Grace\"},{\"id\":null,\"idFeedback\":null,"
                  "\"name\":\"Author\",\"value\":\"Newton\"}]}"));

    ClsFeedback empty;
    empty.name = "App Feedback";
    // With no items added, "items" is still written, as an empty array rather than left out.
    EXPECT_EQ(JsonText(empty),
        Canonical("{\"id\":null,\"idUser\":null,\"name\":\"App "
                  "Feedback\",\"datetime\":null,\"items\":[]}"));
}

TEST(ClsFeedbackTest, WritesAUsageEventWithItsPayloadAsText)
{
    ClsAppEvent event;
    event.datetime = ClsDateTime::Parse("2026-03-01 09:05:07");
    event.event = "song_played";
    event.anonymousId = "ABCDEFGHIJKLMNOPQRST";
    event.appSessionId = "TSRQPONMLKJIHGFEDCBA";
    event.payload = "{\"idSong\":42,\"length\":12.5,\"externalScreen\":true}";
    // The ip, platform and app version appear with values although the test assigns none of them.
    EXPECT_EQ(JsonText(event),
        Canonical("{\"id\":null,\"datetime\":\"2026-03-01T09:05:07Z\","
                  "\"received\":null,\"event\":\"song_played\","
                  "\"idUser\":null,\"idClient\":null,\"anonymousId\":"
                  "\"ABCDEFGHIJKLMNOPQRST\",\"appSessionId\":"
                  "\"TSRQPONMLKJIHGFEDCBA\",\"ip\":\"\",\"platform\":"
                  "\"Linux\",\"appVersion\":\"1.0.3 (15)\",\"payload\":"
                  "\"{\\\"idSong\\\":42,\\\"length\\\":12.5,"
                  "\\\"externalScreen\\\":true}\"}"));
    // An event can only be inserted: the update and delete checks say no, and Update and Remove
    // return false.
    EXPECT_TRUE(event.CanInsert());
    EXPECT_FALSE(event.CanUpdate());
    EXPECT_FALSE(event.CanDelete());
    EXPECT_FALSE(event.Update());
    EXPECT_FALSE(event.Remove());
}
