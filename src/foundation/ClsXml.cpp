/*
 * Builds and frees XML node trees: each node owns its children through a linked sibling chain, and
 * deleting a child runs its destructor, so destroying a node frees its whole subtree.
 */
#include "foundation/ClsXml.h"

ClsXml::ClsXml(uint32_t nodeKind, const char* bytes, size_t count)
    : kind(nodeKind)
    , value(count > 0 ? ClsString::FromBytes(bytes, count) : ClsString())
{
}

ClsXml::~ClsXml()
{
    DestroyChildren();
}

ClsXml* ClsXml::AppendChild(uint32_t nodeKind, const char* bytes, size_t count)
{
    auto* child = new ClsXml(nodeKind, bytes, count);
    child->parent = this;
    // The new child is linked after the current last child, or becomes the first child when the
    // list is empty.
    child->previousSibling = lastChild;
    (lastChild ? lastChild->nextSibling : firstChild) = child;
    lastChild = child;
    return child;
}

void ClsXml::DestroyChildren()
{
    for (ClsXml* child = firstChild; child;) {
        ClsXml* next = child->nextSibling;
        delete child;
        child = next;
    }
    firstChild = lastChild = nullptr;
}

uint64_t ClsXml::ChildCount() const
{
    uint64_t count = 0;
    for (const ClsXml* child = firstChild; child; child = child->nextSibling)
        ++count;
    return count;
}
