#pragma once
// Turns the tree of an XML property list, as the lenient XML parser leaves it, into a
// ClsPlistValue. The backgrounds index reader passes the document's first child. The
// reader knows the property-list element names except "date" and "data", and refuses
// the whole document when a value holds anything it does not understand.

class ClsPlistValue;
class ClsXml;

// True when the node was read into the value (normally empty on entry); on false the
// value may hold part of what was read.
bool ReadPlistNode(const ClsXml& node, ClsPlistValue& value);
