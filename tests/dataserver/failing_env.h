// A leveldb Env for tests whose files fail every write while `failing` is
// set, so a store can be made to refuse writes beneath the server.
#pragma once

#include <leveldb/env.h>

#include <atomic>
#include <string>

namespace vqtest {

// Opening files still works while failing is set; the refusal comes from the writes on them.
class FailingEnv : public leveldb::EnvWrapper {
 public:
  FailingEnv() : leveldb::EnvWrapper(leveldb::Env::Default()) {}
  // Open files keep a pointer to this flag, so the env must outlive them. A change also reaches
  // files opened earlier.
  std::atomic<bool> failing{false};

  leveldb::Status NewWritableFile(const std::string& name, leveldb::WritableFile** out) override {
    return Wrap(target()->NewWritableFile(name, out), out);
  }
  leveldb::Status NewAppendableFile(const std::string& name, leveldb::WritableFile** out) override {
    return Wrap(target()->NewAppendableFile(name, out), out);
  }

 private:
  class File : public leveldb::WritableFile {
   public:
    File(leveldb::WritableFile* base, std::atomic<bool>* failing) : base_(base), failing_(failing) {}
    // The wrapper owns the file it wraps.
    ~File() override { delete base_; }
    leveldb::Status Append(const leveldb::Slice& data) override {
      return *failing_ ? leveldb::Status::IOError("injected write failure") : base_->Append(data);
    }
    // Close passes through even while writes fail.
    leveldb::Status Close() override { return base_->Close(); }
    leveldb::Status Flush() override {
      return *failing_ ? leveldb::Status::IOError("injected write failure") : base_->Flush();
    }
    leveldb::Status Sync() override {
      return *failing_ ? leveldb::Status::IOError("injected write failure") : base_->Sync();
    }

   private:
    leveldb::WritableFile* base_;
    std::atomic<bool>* failing_;
  };
  // A file is wrapped only after a successful open. On failure the target's status is returned and
  // *out is left alone, as there is no file to wrap.
  leveldb::Status Wrap(leveldb::Status status, leveldb::WritableFile** out) {
    if (status.ok()) *out = new File(*out, &failing);
    return status;
  }
};

}  // namespace vqtest
