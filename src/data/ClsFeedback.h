#pragma once
// A feedback message for the product's server: the feedback form's "App
// Feedback" and the song request form's "Song Request", each with name/value
// lines. Only built and written as JSON (POST "/feedbacks/"); client.db has no
// table for them, so the storing operations fail. Core thread only.

#include "data/ClsDataObject.h"
#include "data/ClsDataObjectList.h"
#include "foundation/ClsDateTime.h"
#include "foundation/ClsString.h"

#include <cstdint>

class ClsJson;

class ClsFeedbackItem : public ClsDataObject<ClsFeedbackItem> {
public:
    int64_t idFeedback = 0; // the owning feedback; 0 while unsent
    ClsString name;         // the label of the line
    ClsString value;        // the text

    // "id", "idFeedback" (null when 0), "name", "value".
    bool WriteJson(ClsJson& json) const override;
    // Nothing is stored: false.
    bool SaveIfChanged(ClsFeedbackItem& other) override;
};

using ClsFeedbackItemList = ClsDataObjectList<ClsFeedbackItem>;

class ClsFeedback : public ClsDataObject<ClsFeedback> {
public:
    int64_t idUser = 0;        // the signed-in user when it was made; 0: nobody
    ClsString name;            // "App Feedback" or "Song Request"
    ClsDateTime datetime;      // left empty by the forms
    ClsFeedbackItemList items; // the lines, in order

    // Appends one line.
    void AddItem(const ClsString& itemName, const ClsString& itemValue);

    // "id", "idUser" (null when 0), "name", "datetime" (null when empty) and
    // "items", an array of the lines (null when a line cannot be written).
    bool WriteJson(ClsJson& json) const override;
    // Nothing is stored: false.
    bool SaveIfChanged(ClsFeedback& other) override;
};
