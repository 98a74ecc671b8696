// Test entry: a fresh temporary HOME and the fake services for every process.
#include <gtest/gtest.h>

namespace testenv {
void Initialize();
}

int main(int argc, char** argv)
{
    testenv::Initialize();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
