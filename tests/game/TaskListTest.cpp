// The task list: built once from the presets, shared by every copy.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "game/GameTask.h"
#include "game/TaskList.h"
#include "state/DataManager.h"
#include "tests/support/TestEnv.h"

// Six threads call GetTaskList at the same moment. Vector equality compares the shared_ptr
// addresses, so equal lists mean one set of task objects. Task 3's stored record (status 2,
// success, start time) is merged into its preset.
TEST(TaskList, BuiltOnceWithTheStoredRecordsAndShared)
{
    testenv::UseDataFolder();
    DataManager* data = DataManager::GetInstance();
    data->SaveTaskRecord(3, 1700000000, 0, 1, 2, 600);

    std::atomic<bool> go{false};
    std::vector<std::vector<std::shared_ptr<GameTask>>> lists(6);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < lists.size(); ++i) {
        threads.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            lists[i] = GetTaskList();
        });
    }
    go = true;
    for (auto& t : threads) t.join();

    ASSERT_EQ(lists[0].size(), 13u);
    for (size_t i = 0; i < 13; ++i) EXPECT_EQ(lists[0][i]->id, static_cast<int32_t>(i + 1));
    for (const auto& list : lists) EXPECT_EQ(list, lists[0]) << "the list was built more than once";

    std::shared_ptr<GameTask> third = lists[0][2];
    EXPECT_EQ(third->status, 2);
    EXPECT_TRUE(third->success);
    EXPECT_EQ(third->start_time, 1700000000);

    // A change through one copy is seen through another.
    {
        // Changed under TaskLock and read back through a fresh GetTaskList, which must show the
        // new status.
        std::lock_guard lock(TaskLock());
        lists[1][0]->status = 1;
    }
    EXPECT_EQ(GetTaskList()[0]->status, 1);
}
