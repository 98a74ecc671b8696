#include "state/GameData.h"

#include <rocksdb/db.h>
#include <rocksdb/env.h>
#include <rocksdb/listener.h>
#include <rocksdb/options.h>
#include <rocksdb/write_batch.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>

#include "base/Files.h"
#include "base/Log.h"
#include "state/LegacyEntry.h"

namespace fs = std::filesystem;

namespace {

// A legacy file is a few kilobytes; anything near this size is not one, and
// reading it whole would only cost memory.
constexpr std::uintmax_t MaxLegacyFileSize = 64u << 20;

rocksdb::WriteOptions SyncWrites()
{
    rocksdb::WriteOptions options;
    options.sync = true;
    return options;
}

const rocksdb::WriteOptions& WriteOptions()
{
    static const rocksdb::WriteOptions options = SyncWrites();
    return options;
}

// RocksDB's own log, as lines of the program's log. Its LOG file in the store
// folder is never written: on a full disk, a failed write of that file and the
// next one end the process in Debian's build (its assertions are on).
class StoreLogger : public rocksdb::Logger {
public:
    // Below WARN, RocksDB's lines (the options at every opening, the
    // statistics) are dropped before they are formatted, as DEBUG lines are.
    StoreLogger()
        : rocksdb::Logger(DebugLogEnabled ? rocksdb::InfoLogLevel::DEBUG_LEVEL : rocksdb::InfoLogLevel::WARN_LEVEL)
    {
    }

    using rocksdb::Logger::Logv;
    void Logv(const char* format, va_list args) override { Write(LogDebug, format, args); }
    void LogHeader(const char* format, va_list args) override { Write(LogDebug, format, args); }
    void Logv(const rocksdb::InfoLogLevel level, const char* format, va_list args) override
    {
        // The header level sorts above the fatal one but carries the options.
        if (level == rocksdb::InfoLogLevel::HEADER_LEVEL) return LogHeader(format, args);
        if (level < GetInfoLogLevel()) return;
        int ours = level >= rocksdb::InfoLogLevel::ERROR_LEVEL  ? LogError
                   : level == rocksdb::InfoLogLevel::WARN_LEVEL ? LogWarn
                                                                : LogDebug;
        Write(ours, format, args);
    }

private:
    static void Write(int level, const char* format, va_list args)
    {
        if (level == LogDebug && !DebugLogEnabled) return;
        char message[2048];
        int length = std::vsnprintf(message, sizeof message, format, args);
        if (length < 0) return;
        size_t end = std::min(static_cast<size_t>(length), sizeof message - 1);
        while (end > 0 && (message[end - 1] == '\n' || message[end - 1] == ' ')) --end;
        message[end] = '\0';
        Log(level, "[GameData]RocksDB: %s", message);
    }
};

// RocksDB's own recovery from an error (a full disk) goes on with the
// write-ahead log whose last write failed; the store reopens instead, at its
// next write (GameData::Reopen).
class NoAutomaticRecovery : public rocksdb::EventListener {
public:
    void OnErrorRecoveryBegin(rocksdb::BackgroundErrorReason, rocksdb::Status, bool* autoRecovery) override
    {
        *autoRecovery = false;
    }
};

rocksdb::Options StoreOptions(const std::shared_ptr<rocksdb::Logger>& logger)
{
    rocksdb::Options options;
    options.create_if_missing = true;
    // The store holds a few dozen small values: compression would buy nothing,
    // and the on-disk format stays readable by builds without Snappy.
    options.compression = rocksdb::kNoCompression;
    options.info_log = logger;
    options.listeners.push_back(std::make_shared<NoAutomaticRecovery>());
    options.max_bgerror_resume_count = 0;
    // Nothing reads the statistics; the dump would only be dropped.
    options.stats_dump_period_sec = 0;
    // Bounds what RocksDB keeps of its own LOG files, those an earlier
    // release left behind included (they are deleted at the opening).
    options.keep_log_file_num = 1;
    options.max_log_file_size = 1 << 20;
    // Sized for a few kilobytes of values written a few times a minute: a
    // memtable of 1 MiB lasts days, and so does its write-ahead log. Files
    // are not reserved ahead either: the write-ahead log would otherwise
    // take its whole size on disk (and a full disk would go unnoticed until
    // that reserve ran out).
    options.write_buffer_size = 1 << 20;
    options.manifest_preallocation_size = 64 << 10;
    options.allow_fallocate = false;
    return options;
}

std::mutex g_newStoreSeamMutex;
GameData::WriteSeam g_newStoreSeam;  // guarded by g_newStoreSeamMutex

std::string FirstFourBytes(const std::string& bytes)
{
    std::string four = bytes.substr(0, 4);
    four.resize(4, '\0');
    return four;
}

}  // namespace

void GameData::DbCloser::operator()(rocksdb::DB* db) const
{
    if (!db) return;
    db->Close().PermitUncheckedError();
    delete db;
}

GameData::GameData(const fs::path& dbFolder, const fs::path& legacyFile, SteadyClock clock)
    : m_folder(dbFolder), m_logger(std::make_shared<StoreLogger>()), m_clock(std::move(clock))
{
    {
        std::lock_guard lock(g_newStoreSeamMutex);
        if (g_newStoreSeam) SetWriteSeam(g_newStoreSeam);
    }
    // The LOG file an earlier release wrote: with RocksDB's lines now in the
    // program's log, nothing writes or removes it any more.
    std::error_code ec;
    fs::remove(dbFolder / "LOG", ec);
    // RocksDB reports a folder it has yet to create as an error.
    fs::create_directories(dbFolder, ec);
    DbPtr db;
    rocksdb::Status status = OpenDb(OpenMode::ReadWrite, db);
    if (!status.ok()) {
        Log(LogError, "[GameData]Failed to open db: %d", static_cast<int>(status.code()));
        m_failure = status.ToString();
        return;
    }
    SwapIn(std::move(db), Handle::Writable);

    bool legacyExists = fs::exists(legacyFile, ec);
    if (ec) {
        Log(LogError, "[GameData]Cannot look for the legacy file: %s", ec.message().c_str());
        m_legacyFileStuck = true;
        m_failure = legacyFile.string() + ": " + ec.message();
        return;
    }
    if (legacyExists) ImportLegacyFile(legacyFile);
}

GameData::~GameData() = default;

bool GameData::IsOpen() const
{
    std::shared_lock lock(m_dbMutex);
    return m_db != nullptr;
}

rocksdb::Status GameData::OpenDb(OpenMode mode, DbPtr& db) const
{
    rocksdb::Options options = StoreOptions(m_logger);
    rocksdb::DB* opened = nullptr;
    rocksdb::Status status = mode == OpenMode::ReadWrite
                                 ? rocksdb::DB::Open(options, m_folder.string(), &opened)
                                 : rocksdb::DB::OpenForReadOnly(options, m_folder.string(), &opened);
    if (status.ok()) db.reset(opened);
    return status;
}

GameData::DbPtr GameData::SwapIn(DbPtr db, Handle handle)
{
    std::unique_lock lock(m_dbMutex);
    m_db.swap(db);
    m_handle = handle;
    ++m_generation;
    return db;
}

rocksdb::Status GameData::WriteOnce(rocksdb::WriteBatch& batch, uint64_t& generation)
{
    std::shared_lock lock(m_dbMutex);
    generation = m_generation;
    if (!m_db) return rocksdb::Status::Aborted("no database");
    // A store that could be opened for reading only still answers reads.
    if (m_handle != Handle::Writable) return rocksdb::Status::Aborted("store open for reading only");
    return m_db->Write(WriteOptions(), &batch);
}

rocksdb::Status GameData::Commit(rocksdb::WriteBatch& batch)
{
    uint64_t generation = 0;
    rocksdb::Status status = WriteOnce(batch, generation);
    if (status.ok() || !Reopen(generation)) return status;
    return WriteOnce(batch, generation);
}

// After a failed write RocksDB refuses every write until it recovers, its own
// recovery does not always end (the store stays refused once the disk has
// room again), and a write after it may end the process in Debian's build.
// A database opened afresh replays what was written in full and starts a new
// write-ahead log. While that cannot be done (the disk still full), the store
// is open for reading only, so that the game state still reads as stored.
// Opening takes a tenth of a second and more with a long log to replay: the
// readers never wait for it, the exclusive lock is held only to swap.
bool GameData::Reopen(uint64_t failedGeneration)
{
    std::lock_guard reopening(m_reopenMutex);
    // Never opened: the start-up has failed, nothing to come back to.
    if (m_generation == 0) return false;
    // Another thread has reopened it since this write failed.
    if (m_generation != failedGeneration) return true;
    // The disk most likely still full: this write fails at once.
    if (m_reopenFailing && m_clock() < m_nextReopen) return false;
    if (m_handle == Handle::Writable) {
        // No other write goes to the database whose write failed.
        std::unique_lock lock(m_dbMutex);
        m_handle = Handle::Failed;
    }
    if (m_handle == Handle::Failed) {
        // The failed database holds RocksDB's lock file until it is closed, so
        // a read-only one opened beside it takes the reads over first.
        DbPtr reading;
        rocksdb::Status status = OpenDb(OpenMode::ReadOnly, reading);
        if (!status.ok()) {
            // The failed one still answers reads; the next try comes later.
            Log(LogError, "[GameData]Failed to open db for reading: %s", status.ToString().c_str());
            m_reopenFailing = true;
            m_nextReopen = m_clock() + ReopenIntervalSeconds;
            return false;
        }
        // Closed here, out of the readers' way.
        SwapIn(std::move(reading), Handle::ReadOnly).reset();
    }
    // RocksDB takes a read-write opening beside a read-only one of the same
    // process: the read-only one answers until the new one is swapped in.
    DbPtr writing;
    rocksdb::Status status = OpenDb(OpenMode::ReadWrite, writing);
    if (status.ok()) {
        SwapIn(std::move(writing), Handle::Writable).reset();
        if (m_reopenFailing) Log(LogLevelInfo, "[GameData]Store writable again");
        m_reopenFailing = false;
        return true;
    }
    // Once per spell of failures: every write of it fails the same way.
    if (!m_reopenFailing) Log(LogError, "[GameData]Failed to reopen db: %s", status.ToString().c_str());
    m_reopenFailing = true;
    m_nextReopen = m_clock() + ReopenIntervalSeconds;
    return false;
}

void GameData::ImportLegacyFile(const fs::path& legacyFile)
{
    LegacyImport imported = LegacyImport::UpToBrokenEntry;
    std::string bytes;
    std::error_code ec = ReadWholeFile(legacyFile, bytes, MaxLegacyFileSize);
    if (!ec) {
        std::string error;
        imported = ImportLegacy(std::vector<uint8_t>(bytes.begin(), bytes.end()), &error);
        if (imported == LegacyImport::NotStored) {
            // Deleted or set aside now, the file would be lost with what the
            // migration takes from it; left in place, the next start imports
            // it whole.
            Log(LogError, "[GameData]Legacy file not imported, kept for the next start: %s", error.c_str());
            m_legacyFileStuck = true;
            m_failure = error;
            return;
        }
    } else if (ec == std::errc::file_too_large) {
        Log(LogError, "[GameData]Failed to read legacy file: file too large");
    } else {
        Log(LogError, "[GameData]Failed to read legacy file: %s", ec.message().c_str());
    }

    if (imported == LegacyImport::Whole) {
        fs::remove(legacyFile, ec);
        if (ec) {
            Log(LogError, "[GameData]Failed to delete legacy file: %s", ec.message().c_str());
            m_legacyFileStuck = true;
            m_failure = legacyFile.string() + ": " + ec.message();
        }
        return;
    }
    // Kept for the user, but out of the way of the next start.
    fs::path aside = legacyFile;
    aside += ".bad";
    fs::rename(legacyFile, aside, ec);
    if (ec) {
        Log(LogError, "[GameData]Failed to set the legacy file aside: %s", ec.message().c_str());
        m_legacyFileStuck = true;
        m_failure = legacyFile.string() + ": " + ec.message();
        return;
    }
    Log(LogError, "[GameData]Legacy file not imported in full, kept as zibu.dat.bad");
}

GameData::LegacyImport GameData::ImportLegacy(const std::vector<uint8_t>& buffer, std::string* error)
{
    // One write for the whole file: a disk that fills up half way would
    // otherwise keep part of it, and the file would be gone.
    Batch batch;
    bool complete = false;
    try {
        LegacyParseEnd end = ParseLegacyEntries(buffer.data(), buffer.size(), [&](const LegacyEntry& entry) {
            LegacyStoredValue stored = ConvertLegacyEntry(entry);
            switch (stored.status) {
            case LegacyStoredValue::Status::Stored: batch.PutString(entry.key, stored.bytes); return true;
            case LegacyStoredValue::Status::UnknownType: Log(LogWarn, "[GameData]Unknown entry type"); return true;
            case LegacyStoredValue::Status::VarintFailed: break;
            }
            return false;
        });
        if (end == LegacyParseEnd::VarintFailed || end == LegacyParseEnd::Stopped) {
            Log(LogError, "Varint decode failed");
        } else if (end == LegacyParseEnd::Truncated) {
            Log(LogError, "[GameData]Legacy entry runs past the end of the file");
        } else {
            complete = true;
        }
    } catch (const std::exception& e) {
        Log(LogError, "%s", e.what());
    }
    Log(LogDebug, "[GameData]Parse done");
    // An empty file, or one broken at its first entry, leaves nothing to write.
    if (!batch.m_values.empty() && !Write(batch, error)) return LegacyImport::NotStored;
    return complete ? LegacyImport::Whole : LegacyImport::UpToBrokenEntry;
}

GameData::ReadResult GameData::Read(const std::string& key, std::string& value, std::string* error) const
{
    rocksdb::Status status;
    {
        std::shared_lock lock(m_dbMutex);
        status = m_db ? m_db->Get(rocksdb::ReadOptions(), key, &value) : rocksdb::Status::Aborted("no database");
    }
    if (status.ok()) return ReadResult::Found;
    if (status.IsNotFound()) return ReadResult::Missing;
    if (error) *error = status.ToString();
    Log(LogDebug, "[GameData]Get key failed %s: %s", key.c_str(), status.ToString().c_str());
    return ReadResult::Failed;
}

GameData::ReadResult GameData::ReadInt(const std::string& key, int32_t& value, std::string* error) const
{
    std::string bytes;
    ReadResult result = Read(key, bytes, error);
    if (result == ReadResult::Found) value = DecodeInt(bytes);
    return result;
}

bool GameData::GetInt(const std::string& key, int32_t& value) const
{
    return ReadInt(key, value) == ReadResult::Found;
}

bool GameData::GetFloat(const std::string& key, float& value) const
{
    std::string bytes;
    if (Read(key, bytes) != ReadResult::Found) return false;
    value = DecodeFloat(bytes);
    return true;
}

bool GameData::GetString(const std::string& key, std::string& value) const
{
    std::string bytes;
    if (Read(key, bytes) != ReadResult::Found) return false;
    value = std::move(bytes);
    return true;
}

void GameData::SetWriteSeam(WriteSeam seam)
{
    std::lock_guard lock(m_seamMutex);
    m_hasSeam.store(static_cast<bool>(seam), std::memory_order_release);
    m_seam = std::move(seam);
}

void GameData::SetSeamOfNewStores(WriteSeam seam)
{
    std::lock_guard lock(g_newStoreSeamMutex);
    g_newStoreSeam = std::move(seam);
}

bool GameData::SeamLetsThrough(const Batch& batch) const
{
    if (!m_hasSeam.load(std::memory_order_acquire)) return true;
    WriteSeam seam;
    {
        std::lock_guard lock(m_seamMutex);
        seam = m_seam;
    }
    if (!seam) return true;
    std::vector<std::string> keys;
    for (const auto& entry : batch.m_values) keys.push_back(entry.first);
    return seam(keys);
}

GameData::ReadResult GameData::HoldsAnyKey(std::string* error) const
{
    std::shared_lock lock(m_dbMutex);
    if (!m_db) {
        if (error) *error = "no database";
        return ReadResult::Failed;
    }
    std::unique_ptr<rocksdb::Iterator> it(m_db->NewIterator(rocksdb::ReadOptions()));
    it->SeekToFirst();
    if (it->Valid()) return ReadResult::Found;
    rocksdb::Status status = it->status();
    if (status.ok()) return ReadResult::Missing;
    if (error) *error = status.ToString();
    return ReadResult::Failed;
}

bool GameData::Write(const Batch& batch, std::string* error)
{
    rocksdb::WriteBatch update;
    rocksdb::Status status = rocksdb::Status::OK();
    // The range deletion comes first in the batch's order, so the puts that
    // follow it survive it.
    if (batch.m_dropAll) status = update.DeleteRange("", "\xff");
    for (const auto& [key, value] : batch.m_values) {
        if (status.ok()) status = update.Put(key, value);
    }
    if (status.ok() && !SeamLetsThrough(batch)) status = rocksdb::Status::IOError("failed by the test seam");
    if (status.ok()) status = Commit(update);
    if (!status.ok()) {
        if (batch.m_dropAll) Log(LogError, "[GameData]Drop db failed: %d", static_cast<int>(status.code()));
        for (const auto& entry : batch.m_values) Log(LogError, "[GameData]Failed to update %s", entry.first.c_str());
        if (error) *error = status.ToString();
        return false;
    }
    if (batch.m_dropAll) Log(LogLevelInfo, "[GameData]Database dropped");
    return true;
}

bool GameData::PutInt(const std::string& key, int32_t value)
{
    Batch batch;
    batch.PutInt(key, value);
    return Write(batch);
}

bool GameData::PutFloat(const std::string& key, float value)
{
    Batch batch;
    batch.PutFloat(key, value);
    return Write(batch);
}

bool GameData::PutString(const std::string& key, const std::string& value)
{
    Batch batch;
    batch.PutString(key, value);
    return Write(batch);
}

bool GameData::PutInts(const std::vector<std::pair<std::string, int32_t>>& values)
{
    Batch batch;
    for (const auto& [key, value] : values) batch.PutInt(key, value);
    return Write(batch);
}

bool GameData::PutFloats(const std::vector<std::pair<std::string, float>>& values)
{
    Batch batch;
    for (const auto& [key, value] : values) batch.PutFloat(key, value);
    return Write(batch);
}

bool GameData::DropAll()
{
    Batch batch;
    batch.DropAll();
    return Write(batch);
}

std::string GameData::EncodeInt(int32_t value)
{
    uint32_t bits = static_cast<uint32_t>(value);
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
    return bytes;
}

int32_t GameData::DecodeInt(const std::string& bytes)
{
    std::string four = FirstFourBytes(bytes);
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits |= static_cast<uint32_t>(static_cast<uint8_t>(four[i])) << (8 * i);
    return static_cast<int32_t>(bits);
}

std::string GameData::EncodeFloat(float value)
{
    uint32_t bits;
    static_assert(sizeof bits == sizeof value);
    std::memcpy(&bits, &value, sizeof bits);
    return EncodeInt(static_cast<int32_t>(bits));
}

float GameData::DecodeFloat(const std::string& bytes)
{
    uint32_t bits = static_cast<uint32_t>(DecodeInt(bytes));
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
