// Test double of the toast layer: records every toast and keeps its handler,
// so a test can click or close it as a user would. Any thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Toasts.h"

namespace platform {

class FakeToasts final : public Toasts {
public:
    struct Record {
        ToastContent content;
        bool shown;  // false: refused, as the real layer refuses
    };

    bool Initialize(const std::string& appName, const std::string& appUserModelId) override;
    bool Show(const ToastContent& content, std::unique_ptr<ToastHandler> handler) override;

    // Every Show call, shown or not, in order.
    std::vector<Record> Records();
    // Clicks the toast at `index` on the calling thread. False when that
    // toast has no handler (it was refused or closed).
    bool Click(size_t index);
    // Closes the toast at `index` without a click and releases its handler.
    bool Close(size_t index);

    std::mutex mutex;
    // Scripted: Show refuses until Initialize ran, and always while refuse is set.
    bool initialized = false;
    bool refuse = false;
    std::string appName;
    std::string appUserModelId;

private:
    std::vector<Record> m_records;
    std::vector<std::unique_ptr<ToastHandler>> m_handlers;  // one per record
};

}  // namespace platform
