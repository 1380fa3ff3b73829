#pragma once
// Date-times in the JSON form of data objects: written as "%Y-%m-%dT%H:%M:%SZ" text of
// the stored fields (the "Z" is literal; synchronised times are UTC already), null for
// no date; read from null (no date), a number (an OLE Automation date) or text that
// ClsDateTime::Parse reads. The rules live in ClsJson; these are the data layer's names.

#include "foundation/ClsDateTime.h"
#include "foundation/ClsJson.h"

inline ClsJson JsonFromDateTime(const ClsDateTime& value)
{
    return ClsJson::FromDateTime(value);
}

inline void JsonGetDateTime(const ClsJson& json, ClsDateTime& value)
{
    json.GetDateTime(value);
}
