// The cookies through the store with the Linux data protection over its key
// file (the Secret Service is left out: a test must never touch the user's
// keyring).
#include <gtest/gtest.h>

#include "platform/Services.h"
#include "platform/linux/LinuxDataProtection.h"
#include "state/DataManager.h"
#include "state/GameData.h"
#include "tests/support/TestEnv.h"

namespace fs = std::filesystem;
using platform::LinuxDataProtection;

namespace {

// The key file only: a test never reaches the user's keyring.
std::unique_ptr<LinuxDataProtection> FileProtection()
{
    return std::make_unique<LinuxDataProtection>(LinuxDataProtection::KeyStore::FileOnly,
                                                 LinuxDataProtection::DefaultKeyFile());
}

}  // namespace

TEST(LinuxDataProtection, CookiesThroughTheStore)
{
    fs::path folder = testenv::UseDataFolder();
    platform::Get().dataProtection = FileProtection();
    DataManager* data = DataManager::GetInstance();
    const std::string cookies = "SESSDATA=abc; DedeUserID=42";
    data->SetString("cookies", cookies);
    std::string stored;
    ASSERT_TRUE(data->GetGameData()->GetString("cookies", stored));
    EXPECT_NE(stored, cookies);
    EXPECT_EQ(stored.find("DedeUserID"), std::string::npos);
    EXPECT_EQ(data->GetString("cookies", ""), cookies);

    // A lost key: the login is gone, never garbage.
    fs::remove(LinuxDataProtection::DefaultKeyFile());
    platform::Get().dataProtection = FileProtection();
    EXPECT_EQ(data->GetString("cookies", "x"), "");
}
