/*
 * Wraps a leveldb database so that callers see its outcomes as Store's own status type. Open hands
 * back a Store that owns the database handle, and the reads, writes and key walks go through it.
 * No lock is taken here, so callers that need several calls to act as one hold mutex() around
 * them.
 */
#include "dataserver/term_store.h"

#include <leveldb/db.h>
#include <leveldb/env.h>
#include <leveldb/iterator.h>
#include <leveldb/options.h>

#include "cutil/DirTool.h"
#include "cutil/util_os.h"

namespace vqterm {

const char* const db_folder = "LocalStorage";
const char* const db_file_name = "ppdb";

namespace {

Store::Status FromLevelDb(const leveldb::Status& status) {
  if (status.ok()) return {};
  if (status.IsNotFound()) return {Store::Code::kNotFound, {}};
  return {Store::Code::kError, status.ToString()};
}

}  // namespace

std::string get_db_file() {
  const std::string user = get_user_dir();
  BaseUtilT::DirTool::createDir(std::string(db_folder) + BaseUtilT::DirTool::Separator, user);
  return user + BaseUtilT::DirTool::Separator + db_folder + BaseUtilT::DirTool::Separator + db_file_name;
}

std::unique_ptr<Store> Store::Open(const std::string& path, std::string* error, leveldb::Env* env) {
  leveldb::Options options;
  options.create_if_missing = true;
  if (env != nullptr) options.env = env;
  leveldb::DB* db = nullptr;
  const leveldb::Status status = leveldb::DB::Open(options, path, &db);
  if (!status.ok()) {
    *error = status.ToString();
    return nullptr;
  }
  return std::unique_ptr<Store>(new Store(db));
}

Store::Store(leveldb::DB* db) : db_(db) {}

Store::~Store() = default;

Store::Status Store::Get(const std::string& key, std::string* value) const {
  return FromLevelDb(db_->Get(leveldb::ReadOptions(), key, value));
}

Store::Status Store::Put(const std::string& key, std::string_view value, bool sync) {
  leveldb::WriteOptions options;
  // With sync set the write waits for the disk; without it a machine crash can lose the latest
  // writes.
  options.sync = sync;
  return FromLevelDb(db_->Put(options, key, leveldb::Slice(value.data(), value.size())));
}

Store::Status Store::Delete(const std::string& key, bool sync) {
  leveldb::WriteOptions options;
  options.sync = sync;
  return FromLevelDb(db_->Delete(options, key));
}

Store::Status Store::ForEachKey(const std::string& prefix,
                                const std::function<bool(std::string_view key)>& visit) const {
  std::unique_ptr<leveldb::Iterator> it(db_->NewIterator(leveldb::ReadOptions()));
  for (it->Seek(prefix); it->Valid(); it->Next()) {
    const leveldb::Slice key = it->key();
    // Keys come in byte order, so the first one without the prefix ends the walk; numeric endings
    // arrive as 1, 10, 2.
    if (!key.starts_with(prefix)) break;
    // The view points into the iterator's memory and dies at Next(), so a visitor must copy what
    // it keeps.
    if (!visit(std::string_view(key.data(), key.size()))) break;
  }
  // Valid() also turns false on a read error; only the status tells that from the end.
  return FromLevelDb(it->status());
}

}  // namespace vqterm
