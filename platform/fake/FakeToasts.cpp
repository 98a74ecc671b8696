/*
 * Records every toast and keeps each handler in a slot parallel to its record, so a test can click
 * or close it later. Handlers are called and destroyed outside the mutex, which lets them call
 * back into the fake.
 */
#include "platform/fake/FakeToasts.h"

namespace platform {

bool FakeToasts::Initialize(const std::string& name, const std::string& id)
{
    std::lock_guard lock(mutex);
    appName = name;
    appUserModelId = id;
    initialized = true;
    return true;
}

bool FakeToasts::Show(const ToastContent& content, std::unique_ptr<ToastHandler> handler)
{
    // Declared before the lock, so a refused handler is destroyed after the lock is released.
    std::unique_ptr<ToastHandler> released;
    std::lock_guard lock(mutex);
    bool shown = initialized && !refuse;
    m_records.push_back({content, shown});
    if (!shown) released = std::move(handler);  // released like the real layer does
    // A refused toast pushes a null handler, keeping one slot per record; Click and Close then
    // return false for it.
    m_handlers.push_back(std::move(handler));
    return shown;
}

std::vector<FakeToasts::Record> FakeToasts::Records()
{
    std::lock_guard lock(mutex);
    return m_records;
}

bool FakeToasts::Click(size_t index)
{
    ToastHandler* handler = nullptr;
    {
        std::lock_guard lock(mutex);
        if (index >= m_handlers.size() || !m_handlers[index]) return false;
        handler = m_handlers[index].get();
    }
    handler->toastActivated();
    return true;
}

bool FakeToasts::Close(size_t index)
{
    std::unique_ptr<ToastHandler> handler;
    {
        std::lock_guard lock(mutex);
        if (index >= m_handlers.size() || !m_handlers[index]) return false;
        // The slot is left null, so later Click or Close calls on this index return false; the
        // handler is destroyed when this function returns.
        handler = std::move(m_handlers[index]);
    }
    handler->toastDismissed(ToastDismissal::UserCanceled);
    return true;
}

}  // namespace platform
