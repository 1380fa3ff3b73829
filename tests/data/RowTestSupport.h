#pragma once
// Small helpers of the table-class tests: statements on the default connection, a
// single count read back, and JSON texts compared in the writer's member order.

#include "data/ClsDataObject.h"
#include "data/ClsDatabase.h"
#include "data/ClsRecordset.h"
#include "foundation/ClsJson.h"
#include "foundation/ClsJsonParser.h"
#include "foundation/ClsJsonWriter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

inline bool Sql(const char* sql)
{
    return ClsDatabase::DefaultDatabase().Execute(sql);
}

// The first column of the first row as an integer; -1 when the query fails.
inline int64_t Count(const std::string& sql)
{
    ClsRecordset query = ClsRecordset::ForDefaultDatabase();
    int64_t count = -1;
    if (query.Prepare(sql.c_str()) && query.Next())
        query.GetInt64(0, count);
    query.Finalize();
    return count;
}

inline ClsJson ParseJson(const std::string& text)
{
    ClsJson json;
    ClsString error;
    ClsJsonParser parser;
    EXPECT_TRUE(parser.Parse(text.c_str(), json, error)) << error.Text();
    return json;
}

inline std::string WrittenJson(const ClsJson& json)
{
    ClsString text;
    ClsJsonWriter writer;
    writer.Write(json, text);
    return text.Text();
}

// An object's JSON form as text.
inline std::string JsonText(const ClsDataObjectBase& object)
{
    ClsJson json;
    EXPECT_TRUE(object.WriteJson(json));
    return WrittenJson(json);
}

// A golden text as the writer orders its members.
inline std::string Canonical(const char* golden)
{
    return WrittenJson(ParseJson(golden));
}
