/*
 * Closed() shares one promise's future; call_once lets only the first MarkClosed set it.
 */
#include "platform/PendingMessageBox.h"

namespace platform {

PendingMessageBox::PendingMessageBox() : m_closed(m_promise.get_future().share()) {}

void PendingMessageBox::MarkClosed()
{
    std::call_once(m_once, [this] { m_promise.set_value(); });
}

}  // namespace platform
