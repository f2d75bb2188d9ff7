// DataSet: the row cursor over named text columns that table-like queries
// (constituents, plates, financial factors) hand to their caller, and
// MyDataSet, the implementation the kit fills.
//
// The interface is made only of virtual operations, in a fixed order, because
// separately built libraries reach data sets through the virtual table:
// status, is_end, next, get_integer, get_long_integer, get_real, get_string,
// release, debug_string. Nothing may be added in front of or between them, and
// the interface has no virtual destructor.
//
// A row maps column names to texts, ordered byte-wise by name; numbers are
// stored as text ("%d", "%lld", "%.5f") and converted back when read: the
// leading number as atoi/atoll/atof read it, but a number past the range of
// int (get_integer) or long long (get_long_integer) reads as the nearest end
// of that range. A missing column reads as 0 or null, as does any getter
// when no row is current.
//
// Producer: new MyDataSet; per item NextPutRow() then put() per column; then
// rewind(), set_status() and hand the pointer over. Consumer: check status,
// then while !is_end(): read the current row, next(); finally release().
//
// Ownership: the caller owns the set after the hand-over and frees it with
// release(). Texts returned by get_string() and debug_string() stay valid
// until the next change of the set or its release.
//
// Threads: none. A set is filled by one thread, then read by one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class DataSet {
 public:
  virtual int status() = 0;
  virtual bool is_end() = 0;
  virtual void next() = 0;
  virtual int get_integer(const char* column) = 0;
  virtual long long get_long_integer(const char* column) = 0;
  virtual double get_real(const char* column) = 0;
  virtual const char* get_string(const char* column) = 0;
  virtual void release() = 0;
  virtual const char* debug_string() = 0;

 protected:
  // Data sets are destroyed only through release().
  ~DataSet() = default;
};

class MyDataSet final : public DataSet {
 public:
  // Column name to text, ordered byte-wise by name.
  using Row = std::map<std::string, std::string, std::less<>>;

  // Room for a typical answer, so filling it does not reallocate.
  static constexpr std::size_t kReservedRows = 128;

  MyDataSet();
  MyDataSet(const MyDataSet&) = delete;
  MyDataSet& operator=(const MyDataSet&) = delete;

  int status() override;
  bool is_end() override;
  void next() override;
  int get_integer(const char* column) override;
  long long get_long_integer(const char* column) override;
  double get_real(const char* column) override;
  const char* get_string(const char* column) override;
  void release() override;
  const char* debug_string() override;

  virtual void set_status(int code);
  // Starts a new row and makes it current.
  virtual void NextPutRow();
  // Store a column of the current row; a column already present keeps its
  // first value. Without a current row, or with a null name or text, nothing
  // is stored.
  virtual void put(const char* column, const char* text);
  virtual void put(const char* column, int value);
  virtual void put(const char* column, long long value);
  virtual void put(const char* column, double value);
  // Appends a new empty row, makes it current and returns it.
  virtual Row* create_row();
  // Makes the first row current so the reading loop visits every row once;
  // with no rows it changes nothing.
  virtual void rewind();

 private:
  ~MyDataSet();
  const std::string* Find(const char* column) const;

  std::string m_debugText;
  int m_status = 0;
  int m_rowCount = 0;
  uint32_t m_cursor = 0;  // index of the row that next() makes current
  std::vector<Row*> m_rows;
  Row* m_currentRow = nullptr;
};
