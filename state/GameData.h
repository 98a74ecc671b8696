// The game-state store: one RocksDB database (default column family, no block
// compression), every write synchronous, keys plain ASCII. Reads and writes are
// safe from any thread; read-modify-write sequences are DataManager's to lock.
// RocksDB's own log goes to the program's log. A write that fails (a full disk)
// reopens the database before it is tried once more; while reopening keeps
// failing, it is tried again at most once per ReopenIntervalSeconds, and reads
// never wait for it. Also imports the legacy data file once, right after
// opening, in one write.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/Clock.h"

namespace rocksdb {
class DB;
class Logger;
class Status;
class WriteBatch;
}  // namespace rocksdb

class GameData {
public:
    enum class ReadResult { Found, Missing, Failed };

    // While the store cannot be reopened for writing (the disk still full),
    // the writes in between fail at once; the first one after this many
    // seconds tries again.
    static constexpr double ReopenIntervalSeconds = 5;

    // Opens or creates the database in `dbFolder`. When that succeeds and
    // `legacyFile` exists, its entries are stored in one write, and only once
    // that write is stored is the file deleted, or renamed to "zibu.dat.bad"
    // when it could not be read or parsed to its end (the entries before the
    // fault are what is stored then). When the write fails, the store holds
    // nothing of the file and the file stays where it is (LegacyFileStuck).
    // `clock` times the tries to reopen.
    GameData(const std::filesystem::path& dbFolder, const std::filesystem::path& legacyFile,
             SteadyClock clock = SteadySeconds);
    ~GameData();
    GameData(const GameData&) = delete;
    GameData& operator=(const GameData&) = delete;

    bool IsOpen() const;
    // True when a legacy file was found and is still in place: its import
    // could not be stored (the next start imports it), or the file could be
    // neither deleted nor set aside (importing it again at the next start
    // must not happen silently). Either way the start cannot go on.
    bool LegacyFileStuck() const { return m_legacyFileStuck; }
    // Why the store cannot be used (the database's own text for a failed
    // open or a failed import, or what kept the legacy file in place); empty
    // when it can.
    const std::string& Failure() const { return m_failure; }

    // The raw value of `key`. Failed means the store answered with an error
    // other than "not found"; `error` then holds its text.
    ReadResult Read(const std::string& key, std::string& value, std::string* error = nullptr) const;
    // An integer: the first 4 bytes little-endian, a shorter value padded with
    // zero bytes. False when missing or unreadable; `value` is then untouched.
    bool GetInt(const std::string& key, int32_t& value) const;
    ReadResult ReadInt(const std::string& key, int32_t& value, std::string* error = nullptr) const;
    bool GetFloat(const std::string& key, float& value) const;
    bool GetString(const std::string& key, std::string& value) const;

    // Several values that must be stored together, and a drop of every key
    // before them: a seed, a migration, a shortcut's kind with its target.
    // Later entries win over earlier ones of the same key.
    class Batch {
    public:
        void PutInt(const std::string& key, int32_t value) { m_values.emplace_back(key, EncodeInt(value)); }
        void PutFloat(const std::string& key, float value) { m_values.emplace_back(key, EncodeFloat(value)); }
        void PutString(const std::string& key, const std::string& value) { m_values.emplace_back(key, value); }
        // Every key of the store is deleted first (all keys are ASCII, so one
        // range up to 0xFF), then the values of this batch are stored.
        void DropAll() { m_dropAll = true; }

    private:
        friend class GameData;
        bool m_dropAll = false;
        std::vector<std::pair<std::string, std::string>> m_values;
    };

    // One synchronous write each; a failure logs "[GameData]Failed to update
    // <key>" and returns false.
    bool PutInt(const std::string& key, int32_t value);
    bool PutFloat(const std::string& key, float value);
    bool PutString(const std::string& key, const std::string& value);
    // A whole batch in one synchronous write, all or none: a step of the game
    // (a purchase with its price and count, a task record, every part's
    // state) is never stored half way, whenever the process dies, and costs
    // one disk flush. A failure logs "[GameData]Drop db failed: <code>" when
    // the batch drops, "[GameData]Failed to update <key>" for each key, and
    // returns false, with the store's reason in `error` when given; nothing
    // of the batch is stored then. A batch that drops logs "[GameData]Database
    // dropped" once stored.
    bool Write(const Batch& batch, std::string* error = nullptr);
    bool PutInts(const std::vector<std::pair<std::string, int32_t>>& values);
    bool PutFloats(const std::vector<std::pair<std::string, float>>& values);

    // Deletes every key: a batch with nothing but the drop.
    bool DropAll();

    // Found when the store holds at least one key, Missing when it holds
    // none (a store just created, or one whose first write never happened).
    ReadResult HoldsAnyKey(std::string* error = nullptr) const;

    // For tests: sees the keys of every write asked of this store before it
    // reaches the database (a batch is one call). A write it answers false for
    // fails as a database error would, logged the same. Null removes it.
    // Without one, a write costs one atomic load more.
    using WriteSeam = std::function<bool(const std::vector<std::string>& keys)>;
    void SetWriteSeam(WriteSeam seam);
    // For tests: the seam every store built from now on starts with, so that
    // the writes of a start-up (the legacy import, the seed, the migration)
    // can be failed too. Null removes it; stores already built keep theirs.
    static void SetSeamOfNewStores(WriteSeam seam);

    enum class LegacyImport {
        Whole,            // the buffer was read to its end, every entry stored
        UpToBrokenEntry,  // it stopped at a broken entry; those before it stored
        NotStored,        // the write failed: nothing of the buffer is stored
    };
    // Stores the entries of a legacy file's bytes in one write. `error`, when
    // given, receives the store's reason for NotStored.
    LegacyImport ImportLegacy(const std::vector<uint8_t>& buffer, std::string* error = nullptr);

    static std::string EncodeInt(int32_t value);
    static int32_t DecodeInt(const std::string& bytes);
    static std::string EncodeFloat(float value);
    static float DecodeFloat(const std::string& bytes);

private:
    enum class OpenMode { ReadWrite, ReadOnly };
    // What the open database is: the read-write one that takes writes, a
    // read-write one whose write failed (it still answers reads and holds
    // RocksDB's lock file until it is closed), or a read-only one.
    enum class Handle { Writable, Failed, ReadOnly };
    struct DbCloser {
        void operator()(rocksdb::DB* db) const;
    };
    using DbPtr = std::unique_ptr<rocksdb::DB, DbCloser>;

    void ImportLegacyFile(const std::filesystem::path& legacyFile);
    // False when the test seam fails this write.
    bool SeamLetsThrough(const Batch& batch) const;
    // Every write of the store goes through here: one synchronous write of
    // `batch`; when it fails, the database is reopened (unless the last try
    // failed less than ReopenIntervalSeconds ago) and the batch written once
    // more (every write sets or deletes keys: writing it twice does no harm).
    rocksdb::Status Commit(rocksdb::WriteBatch& batch);
    rocksdb::Status WriteOnce(rocksdb::WriteBatch& batch, uint64_t& generation);
    bool Reopen(uint64_t failedGeneration);
    rocksdb::Status OpenDb(OpenMode mode, DbPtr& db) const;
    // Puts `db` in place of the open database and gives the latter back, to
    // be closed by the caller once the lock is released.
    DbPtr SwapIn(DbPtr db, Handle handle);

    const std::filesystem::path m_folder;
    std::shared_ptr<rocksdb::Logger> m_logger;
    const SteadyClock m_clock;
    // Shared by reads and writes, held alone only to swap the database.
    mutable std::shared_mutex m_dbMutex;
    // One reopening at a time. m_db, m_handle and m_generation change with
    // both mutexes held, so that either lets them be read; m_reopenFailing
    // and m_nextReopen belong to this one alone.
    std::mutex m_reopenMutex;
    DbPtr m_db;
    Handle m_handle = Handle::Writable;
    // Counts the swaps: a thread whose write failed reopens only the
    // database it wrote to, not one another thread has reopened since.
    uint64_t m_generation = 0;
    bool m_reopenFailing = false;
    double m_nextReopen = 0;
    bool m_legacyFileStuck = false;
    std::atomic<bool> m_hasSeam{false};
    mutable std::mutex m_seamMutex;
    WriteSeam m_seam;
    std::string m_failure;
};
