/*
 * Stores rows as separately allocated maps and walks them with a current-row pointer plus the
 * index of the row to come. Filling and reading share that pointer: a new row becomes current so
 * that put reaches it, and rewind moves it back to the first row before reading starts. Getters
 * look up the column in the current row and convert its text on each call. A null current row
 * means the end.
 */
#include "bizreqrsp/DataSet.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

MyDataSet::MyDataSet() { m_rows.reserve(kReservedRows); }

MyDataSet::~MyDataSet() {
  for (Row* row : m_rows) {
    delete row;
  }
}

int MyDataSet::status() { return m_status; }

bool MyDataSet::is_end() { return m_currentRow == nullptr; }

// After rewind over 3 rows the cursor is 1; two calls visit rows 1 and 2, and the third finds the
// cursor at 3 and clears the current row, which ends the loop.
void MyDataSet::next() {
  if (m_cursor < m_rows.size()) {
    m_currentRow = m_rows[m_cursor];
    ++m_cursor;
  } else {
    m_currentRow = nullptr;
  }
}

const std::string* MyDataSet::Find(const char* column) const {
  if (m_currentRow == nullptr || column == nullptr) {
    return nullptr;
  }
  // The map's transparent comparison accepts the C text directly, so a lookup builds no temporary
  // string.
  auto it = m_currentRow->find(column);
  return it == m_currentRow->end() ? nullptr : &it->second;
}

namespace {

// The leading decimal number of text as atoll reads it (blanks, a sign,
// digits, anything after ignored; 0 when there is none), held at the ends
// of [low, high] instead of overflowing.
long long ParseClamped(const std::string& text, long long low, long long high) {
  // For get_integer "12abc" reads as 12 and "3000000000" as 2147483647; a plain cast would not
  // keep the nearest value.
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  // strtoll itself saturates at the ends of long long on ERANGE.
  return std::min(std::max(value, low), high);
}

}  // namespace

int MyDataSet::get_integer(const char* column) {
  const std::string* text = Find(column);
  if (text == nullptr) return 0;
  return static_cast<int>(
      ParseClamped(*text, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

long long MyDataSet::get_long_integer(const char* column) {
  const std::string* text = Find(column);
  if (text == nullptr) return 0;
  return ParseClamped(*text, std::numeric_limits<long long>::min(), std::numeric_limits<long long>::max());
}

double MyDataSet::get_real(const char* column) {
  const std::string* text = Find(column);
  return text != nullptr ? std::atof(text->c_str()) : 0.0;
}

const char* MyDataSet::get_string(const char* column) {
  const std::string* text = Find(column);
  return text != nullptr ? text->c_str() : nullptr;
}

void MyDataSet::release() {
  for (Row* row : m_rows) {
    delete row;
  }
  // Emptying the vector matters: delete this runs the destructor, which deletes whatever rows are
  // still listed.
  m_rows.clear();
  m_currentRow = nullptr;
  delete this;
}

// The text is built in a member so that the returned pointer outlives the call; the next call
// overwrites it.
const char* MyDataSet::debug_string() {
  m_debugText.clear();
  for (const Row* row : m_rows) {
    for (const auto& column : *row) {
      m_debugText += column.first;
      m_debugText += ',';
      m_debugText += column.second;
    }
    m_debugText += '\n';
  }
  return m_debugText.c_str();
}

void MyDataSet::set_status(int code) { m_status = code; }

void MyDataSet::NextPutRow() { m_currentRow = create_row(); }

void MyDataSet::put(const char* column, const char* text) {
  if (m_currentRow == nullptr || column == nullptr || text == nullptr) {
    return;
  }
  // emplace leaves an existing column untouched, so putting the same name twice keeps the first
  // text.
  m_currentRow->emplace(column, text);
}

namespace {

// printf-style formatting of one number, whatever the length of its text.
template <typename V>
std::string Format(const char* format, V value) {
  char small[64];
  int n = std::snprintf(small, sizeof small, format, value);
  if (n < 0) {
    return std::string();
  }
  // snprintf returns the full length without the terminator, so a 64-character text has already
  // been cut and takes the second pass. A large double such as 1e300 needs 307 characters with
  // "%.5f".
  if (static_cast<std::size_t>(n) < sizeof small) {
    return std::string(small, static_cast<std::size_t>(n));
  }
  std::string text(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(&text[0], text.size(), format, value);
  text.resize(static_cast<std::size_t>(n));
  return text;
}

}  // namespace

void MyDataSet::put(const char* column, int value) { put(column, Format("%d", value).c_str()); }

void MyDataSet::put(const char* column, long long value) { put(column, Format("%lld", value).c_str()); }

// Digits past the fifth decimal are lost: 0.000004 is stored as 0.00000 and reads back as 0.
void MyDataSet::put(const char* column, double value) { put(column, Format("%.5f", value).c_str()); }

MyDataSet::Row* MyDataSet::create_row() {
  // The unique_ptr owns the row until push_back has succeeded; if the vector cannot grow, the row
  // is freed. Afterwards the set owns it.
  auto owned = std::make_unique<Row>();
  m_rows.push_back(owned.get());
  Row* row = owned.release();
  m_currentRow = row;
  ++m_rowCount;
  return row;
}

// Filling leaves the last row current and the cursor at 0, so reading without this call would
// visit the last row first and then again at the end.
void MyDataSet::rewind() {
  if (!m_rows.empty()) {
    m_currentRow = m_rows.front();
    m_cursor = 1;
  }
}
