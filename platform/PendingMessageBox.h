// A message box that stays on screen while its caller goes on: Closed()
// becomes ready once the user closes it or Cancel ends it, so a thread can
// wait for it and stop waiting when it has to. Any thread.
#pragma once

#include <future>
#include <mutex>

namespace platform {

class PendingMessageBox {
public:
    PendingMessageBox();
    virtual ~PendingMessageBox() = default;
    PendingMessageBox(const PendingMessageBox&) = delete;
    PendingMessageBox& operator=(const PendingMessageBox&) = delete;

    // Ready once the box is closed.
    std::shared_future<void> Closed() const { return m_closed; }
    // Closes the box as if the user had; nothing once it is closed. On the
    // main thread the box is gone when it returns; from another thread it
    // goes on the main thread's next pass.
    virtual void Cancel() = 0;

protected:
    // Makes Closed() ready; only the first call counts.
    void MarkClosed();

private:
    std::once_flag m_once;
    std::promise<void> m_promise;
    std::shared_future<void> m_closed;
};

}  // namespace platform
