// The singleton pattern: made once on first use, refused after release.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/Singleton.h"

namespace {

// Process-wide counters that the first test reads to see how many Counted objects were built and
// destroyed. Both start at zero once per process, so each count is a total since start.
std::atomic<int> g_made{0};
std::atomic<int> g_destroyed{0};

// The friend declaration lets Singleton<Counted> reach the private constructor and destructor.
// Without it, GetInstance and ReleaseInstance could not build or destroy the object.
class Counted : public Singleton<Counted> {
    friend class Singleton<Counted>;
    Counted() { ++g_made; }
    ~Counted() { ++g_destroyed; }
};

std::atomic<int> g_attempts{0};

class FailsOnce : public Singleton<FailsOnce> {
    friend class Singleton<FailsOnce>;
    FailsOnce()
    {
        // The post-increment compares the old value, so the first construction sees 0 and throws,
        // and every later one sees 1 or more and succeeds.
        if (g_attempts++ == 0) throw std::runtime_error("first start fails");
    }
};

}  // namespace

TEST(Singleton, OneObjectForEveryThreadAndNoneAfterRelease)
{
    EXPECT_EQ(Counted::GetExisting(), nullptr);
    EXPECT_EQ(g_made, 0) << "GetExisting never creates";

    std::vector<Counted*> seen(8);
    std::vector<std::thread> threads;
    // Eight threads race on GetInstance. Capturing i by value gives each thread its own slot in
    // seen, so no two threads write the same element.
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = Counted::GetInstance(); });
    for (auto& t : threads) t.join();
    ASSERT_NE(seen[0], nullptr);
    for (Counted* c : seen) EXPECT_EQ(c, seen[0]);
    EXPECT_EQ(g_made, 1);
    EXPECT_EQ(Counted::GetExisting(), seen[0]);

    Counted::ReleaseInstance();
    EXPECT_EQ(g_destroyed, 1);
    // After release, GetInstance refuses with nullptr instead of building again. The second
    // ReleaseInstance below changes neither counter.
    EXPECT_EQ(Counted::GetInstance(), nullptr);
    EXPECT_EQ(Counted::GetExisting(), nullptr);
    Counted::ReleaseInstance();
    EXPECT_EQ(g_made, 1);
    EXPECT_EQ(g_destroyed, 1);

    // This lifts the refusal, so the next GetInstance builds a second object and g_made goes from
    // 1 to 2.
    Counted::AllowAgainForTests();
    EXPECT_NE(Counted::GetInstance(), nullptr);
    EXPECT_EQ(g_made, 2);
    Counted::ReleaseInstance();
}

TEST(Singleton, AFailedConstructionLeavesNothingBehind)
{
    // The constructor's exception passes out of GetInstance. GetExisting then gives nullptr, and
    // the next call builds the object because g_attempts is now 1.
    EXPECT_THROW(FailsOnce::GetInstance(), std::runtime_error);
    EXPECT_EQ(FailsOnce::GetExisting(), nullptr);
    EXPECT_NE(FailsOnce::GetInstance(), nullptr);
    FailsOnce::ReleaseInstance();
}
