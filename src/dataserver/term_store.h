// The leveldb database of the local data server: one store holding the bar
// cache and the backtest-result store, at USERDIR/LocalStorage/ppdb.
//
// Open creates the database when it is missing and reports a database that
// cannot be opened (locked by another server, unreadable, corrupt) with
// leveldb's message. Reads and writes go through Get, Put and Delete; every
// failure comes back as a status with its message, a missing key as
// kNotFound. ForEachKey walks the keys that begin with a prefix; only the
// result store's recovery of a damaged count uses it.
//
// Threads: leveldb allows any thread to call at once, but every handler of
// the server takes mutex() (mt_level_db_kline) for its whole run, so a
// handler never sees half of another one's writes. The Store owns the
// database and closes it when destroyed; an Env given to Open must outlive
// the Store (tests pass one that fails writes).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace leveldb {
class DB;
class Env;
}  // namespace leveldb

namespace vqterm {

// The store folder and name under the user folder.
extern const char* const db_folder;     // "LocalStorage"
extern const char* const db_file_name;  // "ppdb"

// Creates USERDIR/LocalStorage/ and returns USERDIR/LocalStorage/ppdb.
std::string get_db_file();

class Store {
 public:
  enum class Code { kOk, kNotFound, kError };
  struct Status {
    Code code = Code::kOk;
    std::string message;  // leveldb's text when code is kError
    bool ok() const { return code == Code::kOk; }
  };

  // Opens (creating when missing) the database at `path`. Null with
  // `error` set when it cannot be opened.
  static std::unique_ptr<Store> Open(const std::string& path, std::string* error,
                                     leveldb::Env* env = nullptr);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  Status Get(const std::string& key, std::string* value) const;
  Status Put(const std::string& key, std::string_view value, bool sync);
  Status Delete(const std::string& key, bool sync);
  // Calls visit(key) for every key beginning with `prefix`, in key order,
  // until it returns false. Non-ok when the walk itself fails.
  Status ForEachKey(const std::string& prefix, const std::function<bool(std::string_view key)>& visit) const;

  // mt_level_db_kline: held by every store handler for its whole run.
  std::mutex& mutex() { return mt_level_db_kline_; }

 private:
  explicit Store(leveldb::DB* db);

  std::unique_ptr<leveldb::DB> db_;
  std::mutex mt_level_db_kline_;
};

}  // namespace vqterm
