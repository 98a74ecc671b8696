// The game store of a stopped program, for bench/store_kill_rounds.py and
// bench/kill_rounds.py:
//   zibu_store_tool dump <GameData folder>     one line per key: key, the
//                                              value as integer, as float
//   zibu_store_tool hex <GameData folder>      one line per key: key, the
//                                              value's bytes in hexadecimal
//   zibu_store_tool put <GameData folder> <key> <integer> [<key> <integer>...]
// Opens the folder with RocksDB directly, so the program must not be running.
#include <rocksdb/db.h>
#include <rocksdb/options.h>
#include <rocksdb/write_batch.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "state/GameData.h"

int main(int argc, char** argv)
{
    const std::string verb = argc > 1 ? argv[1] : "";
    if (argc < 3 || (verb != "dump" && verb != "hex" && verb != "put") || (verb == "put" && (argc - 3) % 2 != 0)) {
        std::fprintf(stderr, "usage: %s dump <folder> | hex <folder> | put <folder> <key> <integer>...\n", argv[0]);
        return 2;
    }
    const std::string& command = verb;
    rocksdb::Options options;
    options.create_if_missing = command == "put";
    options.compression = rocksdb::kNoCompression;
    rocksdb::DB* raw = nullptr;
    rocksdb::Status status = rocksdb::DB::Open(options, argv[2], &raw);
    if (!status.ok()) {
        std::fprintf(stderr, "cannot open %s: %s\n", argv[2], status.ToString().c_str());
        return 1;
    }
    std::unique_ptr<rocksdb::DB> db(raw);
    if (command == "dump" || command == "hex") {
        std::unique_ptr<rocksdb::Iterator> it(db->NewIterator(rocksdb::ReadOptions()));
        for (it->SeekToFirst(); it->Valid(); it->Next()) {
            const std::string value = it->value().ToString();
            if (command == "hex") {
                std::printf("%s ", it->key().ToString().c_str());
                for (unsigned char byte : value) std::printf("%02x", byte);
                std::printf("\n");
                continue;
            }
            std::printf("%s %d %.9g\n", it->key().ToString().c_str(), GameData::DecodeInt(value),
                        static_cast<double>(GameData::DecodeFloat(value)));
        }
    } else {
        rocksdb::WriteBatch batch;
        for (int i = 3; i + 1 < argc; i += 2)
            batch.Put(argv[i], GameData::EncodeInt(static_cast<int32_t>(std::strtol(argv[i + 1], nullptr, 10))))
                .PermitUncheckedError();
        rocksdb::WriteOptions write;
        write.sync = true;
        status = db->Write(write, &batch);
        if (!status.ok()) {
            std::fprintf(stderr, "cannot write: %s\n", status.ToString().c_str());
            return 1;
        }
    }
    db->Close().PermitUncheckedError();
    return 0;
}
