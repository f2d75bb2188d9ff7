// A leveldb Env for tests whose files fail every write while `failing` is
// set, and every read of a table while `failing_reads` is set, so a store
// can be made to refuse writes or reads beneath its user.
#pragma once

#include <leveldb/env.h>

#include <atomic>
#include <string>

namespace vqtest {

// Wraps the files that the default Env opens and hands each one a pointer to a flag here, so the
// Env must outlive its files. The flags are read on each call: setting or clearing one also takes
// effect on files already open.
class FailingEnv : public leveldb::EnvWrapper {
 public:
  FailingEnv() : leveldb::EnvWrapper(leveldb::Env::Default()) {}
  std::atomic<bool> failing{false};
  std::atomic<bool> failing_reads{false};

  // Creating the file still succeeds while `failing` is set; it is the later writes to it that
  // fail.
  leveldb::Status NewWritableFile(const std::string& name, leveldb::WritableFile** out) override {
    return Wrap(target()->NewWritableFile(name, out), out);
  }
  leveldb::Status NewAppendableFile(const std::string& name, leveldb::WritableFile** out) override {
    return Wrap(target()->NewAppendableFile(name, out), out);
  }
  leveldb::Status NewRandomAccessFile(const std::string& name, leveldb::RandomAccessFile** out) override {
    // Refuses the open as well, so a table not yet open fails here and one already open fails in
    // ReadFile::Read. Sequential reads are not overridden and go on working.
    if (failing_reads) {
      return leveldb::Status::IOError(name, "injected read failure");
    }
    leveldb::Status status = target()->NewRandomAccessFile(name, out);
    if (status.ok()) *out = new ReadFile(*out, &failing_reads);
    return status;
  }

 private:
  // Owns the base file and deletes it with itself; the flag is only borrowed.
  class File : public leveldb::WritableFile {
   public:
    File(leveldb::WritableFile* base, std::atomic<bool>* failing) : base_(base), failing_(failing) {}
    ~File() override { delete base_; }
    leveldb::Status Append(const leveldb::Slice& data) override {
      return *failing_ ? leveldb::Status::IOError("injected write failure") : base_->Append(data);
    }
    // Passes through even while `failing` is set, so the base file can still be closed.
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
  class ReadFile : public leveldb::RandomAccessFile {
   public:
    ReadFile(leveldb::RandomAccessFile* base, std::atomic<bool>* failing) : base_(base), failing_(failing) {}
    ~ReadFile() override { delete base_; }
    leveldb::Status Read(uint64_t offset, size_t n, leveldb::Slice* result, char* scratch) const override {
      return *failing_ ? leveldb::Status::IOError("injected read failure")
                       : base_->Read(offset, n, result, scratch);
    }

   private:
    leveldb::RandomAccessFile* base_;
    std::atomic<bool>* failing_;
  };
  // The base call runs as the argument, so `*out` already holds the base file here. After a failed
  // open there is nothing to wrap and `*out` is left alone.
  leveldb::Status Wrap(leveldb::Status status, leveldb::WritableFile** out) {
    if (status.ok()) *out = new File(*out, &failing);
    return status;
  }
};

}  // namespace vqtest
