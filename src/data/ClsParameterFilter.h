#pragma once
// How a set or list turns request parameters into the condition of a load. A class
// lists the parameter names it understands in a table ending with an entry whose name
// is null; each entry says which column the value is compared with and in what form the
// value must come. Values reach the statement only as bound parameters, and a value
// that has not its form, or a name the table lacks, refuses the whole request.

#include "data/ClsDataObject.h"
#include "data/ClsSqlCondition.h"

enum class ClsParameterKind {
    Digits,       // column = value, 1 to 19 ASCII digits
    DigitsOrNull, // the same, or "column IS NULL" for an empty value (a top level)
    Text,         // column = value, any text
    Prefix,       // column begins with the value
    SinceText,    // column >= value, an exact "YYYY-MM-DD hh:mm:ss" text
    UptoText,     // column <= value, the same form
    Option,       // no condition: the container's ApplyParameters reads it
};

struct ClsParameterFilter {
    const char* name;   // null ends the table
    const char* column; // unused for options
    ClsParameterKind kind;
};

// Adds one condition per parameter, in order, joined by " AND ". False at the first
// parameter whose name is not in the table or whose value has not its form.
bool BuildParameterConditions(const ClsParameterList& parameters, const ClsParameterFilter* filters,
                              ClsSqlCondition& where);

// The condition of a container's load from request parameters: the conditions of its
// filters (none without a table), then its own ApplyParameters. When either refuses, the
// container's error text becomes "Bad Request" and the result is false.
template <typename Container>
bool RequestCondition(Container& container, const ClsParameterList& parameters, const ClsParameterFilter* filters,
                      ClsSqlCondition& where)
{
    if ((filters && !BuildParameterConditions(parameters, filters, where))
        || !container.ApplyParameters(parameters, where)) {
        container.SetErrorText("Bad Request");
        return false;
    }
    return true;
}

// The option of that name in a set's or list's ApplyParameters: every parameter of the
// name with the value "true" sets it; with falseClears, one with "false" clears it (the
// last such parameter wins). Names and values compare exactly.
void ApplyOptionParameter(const ClsParameterList& parameters, const char* name, bool& option,
                          bool falseClears = false);
