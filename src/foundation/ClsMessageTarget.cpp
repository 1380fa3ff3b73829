/*
 * The destructor purges this target's queued messages from its bound loop.
 */
#include "foundation/ClsMessageTarget.h"

#include "foundation/ClsMessageLoop.h"

ClsMessageTarget::~ClsMessageTarget()
{
    if (m_loop)
        m_loop->Unbind(this);
}
