// Helpers of the state tests: a raw RocksDB handle to prepare and inspect a
// store behind DataManager's back, the attributes set to a case's values, the
// log file's text, and child processes that play an earlier run of the
// program.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "state/GameData.h"

namespace rocksdb {
class DB;
}

namespace statetest {

// The 4-byte little-endian encoding of an integer, as the store keeps it.
std::string Int(int32_t value);
std::string Bytes(std::initializer_list<int> bytes);

// A store opened directly, without DataManager; closed by the destructor.
class RawStore {
public:
    explicit RawStore(const std::filesystem::path& folder);
    ~RawStore();
    void Put(const std::string& key, const std::string& value);
    void PutInt(const std::string& key, int32_t value) { Put(key, Int(value)); }
    // Writes the memtable to a new table file.
    void Flush();
    std::map<std::string, std::string> All();

private:
    std::unique_ptr<rocksdb::DB> m_db;
};

// The attributes the game keeps, each as "attr." + name.
inline constexpr const char* Attributes[] = {"speed", "endurance", "strength", "will", "intellect", "exp", "buycnt"};

// Every attribute and the stars at 0 in `store`, then the given keys.
inline void ResetAttributes(GameData& store, const std::map<std::string, int32_t>& values)
{
    for (const char* name : Attributes) store.PutInt(std::string("attr.") + name, 0);
    store.PutInt("starcnt", 0);
    for (const auto& [key, value] : values) store.PutInt(key, value);
}

// While it lives, every store built starts with `seam` (GameData::
// SetSeamOfNewStores), so that the writes of a start-up can be seen and
// failed.
class NewStoreSeam {
public:
    explicit NewStoreSeam(GameData::WriteSeam seam) { GameData::SetSeamOfNewStores(std::move(seam)); }
    ~NewStoreSeam() { GameData::SetSeamOfNewStores(nullptr); }
    NewStoreSeam(const NewStoreSeam&) = delete;
    NewStoreSeam& operator=(const NewStoreSeam&) = delete;
};

// Everything in the store at `folder` (opened and closed again).
std::map<std::string, std::string> ReadStore(const std::filesystem::path& folder);

// Opens the log file in the data folder; LogText reads what was written.
void StartLog();
std::string LogText();

// Runs `body` in a forked child and returns its exit status (the child ends
// with _exit, so nothing of this process's exit-time work runs in it).
int RunInChild(const std::function<int()>& body);

// In a child of RunInChild only: mounts a tmpfs of `size` (as mount's option,
// "1m") on `folder`, in a mount namespace of the child's own, so that a disk
// that fills up is the child's alone. False, with the reason in `error`, when
// that is not allowed (not root).
bool MountPrivateTmpfs(const std::filesystem::path& folder, const std::string& size, std::string& error);
// Writes `file` until the disk holding it has no room left, then gives the
// last `room` bytes of it back.
void FillDisk(const std::filesystem::path& file, uintmax_t room = 0);
// The disk space the files under `folder` take, in bytes.
uintmax_t DiskUsage(const std::filesystem::path& folder);

}  // namespace statetest
