#pragma once
// Date-times in the JSON form of data objects: written as "%Y-%m-%dT%H:%M:%SZ" text of
// the stored fields (the "Z" is literal; synchronised times are UTC already), null for
// no date; read from null (no date), a number (an OLE Automation date) or text that
// ClsDateTime::Parse reads.

#include "foundation/ClsDateTime.h"
#include "foundation/ClsJson.h"

ClsJson JsonFromDateTime(const ClsDateTime& value);
void JsonGetDateTime(const ClsJson& json, ClsDateTime& value);
