#include "loghelper/LogHelp.h"

#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <log4cpp/Category.hh>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cutil/util_time_clock.h"
#include "test_env.h"
#include "wire/BaseStreamO_envelope.h"

namespace fs = std::filesystem;

// Allocation failure on demand: the next allocation of exactly g_failSize
// bytes, on any thread, throws std::bad_alloc, as when memory runs out.
namespace {
std::atomic<std::size_t> g_failSize{0};
}  // namespace

void* operator new(std::size_t size) {
  std::size_t armed = size;
  if (size != 0 && g_failSize.compare_exchange_strong(armed, 0)) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Kept out of line: inlined into a delete expression, free() would look
// mismatched with the new expression to the compiler.
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

std::string LogFolder() { return vqtest::TempHome() + "/.quillmarsh/Log/"; }

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(vqtest::FileText(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Epoch milliseconds of today's local date (the machine's real date, so that
// the log file's own time stamp falls on the same day) at the given time,
// shifted by whole days.
long long TodayAt(int hour, int minute, int second, int ms, int days = 0) {
  time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_mday += days;
  t.tm_isdst = -1;
  return static_cast<long long>(mktime(&t)) * 1000 + ms;
}

std::string DateText(long long ms) {
  time_t s = static_cast<time_t>(ms / 1000);
  struct tm t;
  localtime_r(&s, &t);
  char text[16];
  strftime(text, sizeof text, "%Y-%m-%d", &t);
  return text;
}

// Whether `line` is a whole log line: a time stamp of the form
// [yyyy-mm-dd hh:mm:ss.mmm], then `rest` (priority, two blanks, text, blank).
bool IsLine(const std::string& line, const std::string& rest) {
  const std::string stamp = "[0000-00-00 00:00:00.000]";
  if (line.size() != stamp.size() + rest.size()) return false;
  for (size_t i = 0; i < stamp.size(); ++i) {
    if (stamp[i] == '0' ? !isdigit(static_cast<unsigned char>(line[i])) : line[i] != stamp[i]) return false;
  }
  return line.compare(stamp.size(), std::string::npos, rest) == 0;
}

// Sets the logger up as start-up does and starts it.
LogHelp* StartLogger() {
  LogHelp* log = LogHelp::GetInstance();
  LogHelp::LogFile("FileRooling", "running.log");
  log->Start();
  return log;
}

// Whether the file comes to hold `text` (the writer works on its own
// thread) within vqtest::Eventually's time.
[[nodiscard]] bool WaitForText(const std::string& path, const std::string& text) {
  return vqtest::Eventually([&] { return vqtest::FileText(path).find(text) != std::string::npos; });
}

}  // namespace

// The record travels in backtest results too: six required fields, tags 0
// to 5, that survive an encoding.
TEST(LogInfo, DeclaresSixRequiredFieldsThatSurviveAnEncoding) {
  PProtocol::LogInfo record;
  std::vector<int> tags;
  Orvex::protocol::ForEachField(record, [&](int tag, auto&, bool required) {
    tags.push_back(tag);
    EXPECT_TRUE(required) << "tag " << tag;
  });
  EXPECT_EQ(tags, (std::vector<int>{0, 1, 2, 3, 4, 5}));

  record.level = 300;
  record.message = "\xC4\xE3\xBA\xC3";
  record.time = 1579222801500;
  record.category = "c";
  record.strategy_id = "s";
  record.user_token = "u";
  envelope::Packet packet;
  packet.put("data", record);
  PProtocol::LogInfo back = packet.get<PProtocol::LogInfo>("data");
  EXPECT_EQ(back.level, 300);
  EXPECT_EQ(back.message, record.message);
  EXPECT_EQ(back.time, 1579222801500);
  EXPECT_EQ(back.category, "c");
  EXPECT_EQ(back.strategy_id, "s");
  EXPECT_EQ(back.user_token, "u");

  PProtocol::LogInfo fresh;
  EXPECT_EQ(fresh.level, 0);
  EXPECT_EQ(fresh.time, 0);
  EXPECT_TRUE(fresh.message.empty() && fresh.category.empty());
}

TEST(LogHelp, LogFolderIsUnderTheUserFolderAndIsCreated) {
  EXPECT_EQ(get_log_file(), LogFolder());
  EXPECT_TRUE(fs::is_directory(LogFolder()));
}

TEST(LogHelp, ALineCarriesTheTimeOfWritingThePriorityAndTheText) {
  const long long at = TodayAt(9, 0, 1, 5);
  BaseUtilT::ScopedClockOverride clock(at);
  StartLogger()->Push("abc", 600, 0, "");
  LogHelp::Release();
  EXPECT_EQ(vqtest::FileText(LogFolder() + "running.log"),
            "[" + DateText(at) + " 09:00:01.005][INFO]  abc \n");
}

TEST(LogHelp, LevelsMapToPriorityNamesAndUnmappedLevelsAreNotWritten) {
  const long long at = TodayAt(10, 0, 0, 0);
  BaseUtilT::ScopedClockOverride clock(at);
  LogHelp* log = StartLogger();
  for (int level : {0, 100, 200, 300, 400, 450, 500, 600, 700, 800, -1}) {
    log->Push(("level " + std::to_string(level)).c_str(), level, 0, "");
  }
  LogHelp::Release();
  const std::string stamp = "[" + DateText(at) + " 10:00:00.000]";
  std::vector<std::string> expected;
  for (const char* rest :
       {"[ERROR]  level 0 ", "[ERROR]  level 100 ", "[ERROR]  level 200 ", "[ERROR]  level 300 ",
        "[WARN]  level 400 ", "[INFO]  level 500 ", "[INFO]  level 600 ", "[DEBUG]  level 700 "}) {
    expected.push_back(stamp + rest);
  }
  EXPECT_EQ(Lines(LogFolder() + "running.log"), expected);
}

TEST(LogHelp, ARecordIsQueuedAsItIs) {
  LogHelp* log = StartLogger();
  PProtocol::LogInfo record;
  record.level = 300;
  record.message = "from a record";
  log->Push(record);
  LogHelp::Release();
  std::vector<std::string> lines = Lines(LogFolder() + "running.log");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(IsLine(lines[0], "[ERROR]  from a record ")) << lines[0];
}

// A batch holds its thread's lines (a nested batch's too) and queues them
// when the outermost one ends, in the order they were pushed; lines pushed
// outside a batch go at once.
TEST(LogHelp, ABatchQueuesItsLinesTogetherWhenItEnds) {
  LogHelp* log = StartLogger();
  log->Push("before", 600, 0, "");
  ASSERT_TRUE(WaitForText(LogFolder() + "running.log", "before"));
  {
    const LogHelp::Batch outer;
    log->Push("first", 600, 0, "");
    {
      const LogHelp::Batch inner;
      PProtocol::LogInfo record;
      record.level = 600;
      record.message = "second";
      log->Push(record);
    }
    log->Push("third", 600, 0, "");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Lines(LogFolder() + "running.log").size(), 1u);  // nothing of the batch yet
  }
  log->Push("after", 600, 0, "");
  LogHelp::Release();
  const std::vector<std::string> lines = Lines(LogFolder() + "running.log");
  ASSERT_EQ(lines.size(), 5u);
  const char* const want[] = {"before", "first", "second", "third", "after"};
  for (int i = 0; i < 5; ++i)
    EXPECT_TRUE(IsLine(lines[i], std::string("[INFO]  ") + want[i] + " ")) << lines[i];
}

TEST(LogHelp, SettingACategoryUpTwiceWritesEachLineOnce) {
  LogHelp::LogFile("FileRooling", "running.log");
  StartLogger()->Push("once", 600, 0, "");
  LogHelp::Release();
  EXPECT_EQ(Lines(LogFolder() + "running.log").size(), 1u);
}

TEST(LogHelp, EveryLineGoesToTheFirstCategoryByName) {
  LogHelp* log = LogHelp::GetInstance();
  LogHelp::LogFile("B", "b.log");
  LogHelp::LogFile("A", "a.log");
  log->Start();
  log->Push("to b", 600, 0, "B");
  log->Push("to nobody", 600, 0, "");
  LogHelp::Release();
  std::vector<std::string> lines = Lines(LogFolder() + "a.log");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("to b"), std::string::npos);
  EXPECT_EQ(vqtest::FileText(LogFolder() + "b.log"), "");
}

TEST(LogHelp, ReleasingAnIdleLoggerAddsNothing) {
  LogHelp* log = StartLogger();
  log->Push("only", 600, 0, "");
  ASSERT_TRUE(WaitForText(LogFolder() + "running.log", "only"));
  LogHelp::Release();
  EXPECT_EQ(Lines(LogFolder() + "running.log").size(), 1u);
}

TEST(LogHelp, ReleaseWritesEveryQueuedLineInEachProducersOrder) {
  constexpr int kThreads = 8, kPerThread = 2000;
  StartLogger();
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i) {
        LogHelp::GetInstance()->Push(("p" + std::to_string(t) + " " + std::to_string(i)).c_str(), 600, 0, "");
      }
    });
  }
  for (auto& p : producers) p.join();
  LogHelp::Release();  // most lines are still queued here

  std::vector<int> next(kThreads, 0);
  for (const std::string& line : Lines(LogFolder() + "running.log")) {
    int t = -1, i = -1;
    ASSERT_GT(line.size(), 25u) << line;
    ASSERT_EQ(std::sscanf(line.c_str() + 25, "[INFO]  p%d %d ", &t, &i), 2) << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    ASSERT_TRUE(IsLine(line, "[INFO]  p" + std::to_string(t) + " " + std::to_string(next[t]) + " ")) << line;
    ++next[t];
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kPerThread) << "producer " << t;
}

// A line the writer cannot write for lack of memory is dropped; the writer
// goes on with the next one.
TEST(LogHelp, TheWriterSurvivesALineThatRunsOutOfMemory) {
  LogHelp* log = LogHelp::GetInstance();
  LogHelp::LogFile("FileRooling", "running.log");
  const std::string big(5000, 'x');
  log->Push(big.c_str(), 600, 0, "");
  g_failSize = big.size() + 1;  // the writer's copy of the big text
  log->Push("after", 600, 0, "");
  log->Start();
  ASSERT_TRUE(WaitForText(LogFolder() + "running.log", "after"));
  LogHelp::Release();
  EXPECT_EQ(g_failSize, 0u);
  std::vector<std::string> lines = Lines(LogFolder() + "running.log");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(IsLine(lines[0], "[INFO]  after ")) << lines[0];
}

// Sync returns once every line queued before it is in the file, those the
// calling thread still holds in a batch included; on a logger never started
// or already released it returns at once.
TEST(LogHelp, SyncReturnsOnceEveryLineQueuedBeforeItIsInTheFile) {
  LogHelp::GetInstance()->Sync();  // not started: nothing to wait for
  LogHelp* log = StartLogger();
  std::thread other([log] {
    for (int i = 0; i < 500; ++i) log->Push(("other " + std::to_string(i)).c_str(), 600, 0, "");
  });
  other.join();
  const LogHelp::Batch batch;
  for (int i = 0; i < 100; ++i) log->Push(("held " + std::to_string(i)).c_str(), 600, 0, "");
  log->Sync();
  const std::vector<std::string> lines = Lines(LogFolder() + "running.log");
  ASSERT_EQ(lines.size(), 600u);
  EXPECT_TRUE(IsLine(lines[499], "[INFO]  other 499 ")) << lines[499];
  EXPECT_TRUE(IsLine(lines.back(), "[INFO]  held 99 ")) << lines.back();
  LogHelp::Release();
  log->Sync();  // released: returns at once
}

// While the writer holds its lines until a Sync (the tests of the paths
// that end with one), a Sync still writes every line before it, and the
// release writes those queued after the last Sync.
TEST(LogHelp, LinesHeldUntilASyncAreWrittenByItAndByTheRelease) {
  LogHelp::HoldLinesUntilSync(true);
  LogHelp* log = StartLogger();
  log->Push("first", 600, 0, "");
  log->Push("second", 600, 0, "");
  log->Sync();
  EXPECT_EQ(Lines(LogFolder() + "running.log").size(), 2u);
  log->Push("third", 600, 0, "");
  LogHelp::Release();
  LogHelp::HoldLinesUntilSync(false);
  const std::vector<std::string> lines = Lines(LogFolder() + "running.log");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(IsLine(lines[2], "[INFO]  third ")) << lines[2];
}

TEST(LogHelp, ALoggerNeverStartedWritesItsQueueAtRelease) {
  LogHelp* log = LogHelp::GetInstance();
  log->Push("early", 600, 0, "");
  LogHelp::LogFile("FileRooling", "running.log");
  LogHelp::Release();
  std::vector<std::string> lines = Lines(LogFolder() + "running.log");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(IsLine(lines[0], "[INFO]  early ")) << lines[0];
}

TEST(LogHelp, ALoggerStartedAgainAfterReleaseAndShutdownWritesToItsFileAgain) {
  StartLogger()->Push("first run", 600, 0, "");
  LogHelp::Release();
  log4cpp::Category::shutdown();  // as the kit's shutdown does

  LogHelp* again = StartLogger();
  again->Push("second run", 600, 0, "");
  LogHelp::Release();
  std::vector<std::string> lines = Lines(LogFolder() + "running.log");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(IsLine(lines[0], "[INFO]  first run ")) << lines[0];
  EXPECT_TRUE(IsLine(lines[1], "[INFO]  second run ")) << lines[1];
}

// Threads keep logging while the logger is released and started again: no
// call touches freed memory and every line written is whole.
TEST(LogHelp, PushesRacingWithReleaseAreSafe) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> producers;
  StartLogger();
  for (int t = 0; t < 4; ++t) {
    producers.emplace_back([&stop] {
      while (!stop) {
        LogHelp::GetInstance()->Push("racing", 600, 0, "");
        log_printf("racing %d", 1);
      }
    });
  }
  for (int round = 0; round < 20; ++round) {
    LogHelp::Release();
    StartLogger();
  }
  stop = true;
  for (auto& p : producers) p.join();
  LogHelp::Release();
  std::vector<std::string> lines = Lines(LogFolder() + "running.log");
  EXPECT_FALSE(lines.empty());
  for (const std::string& line : lines) {
    ASSERT_TRUE(IsLine(line, "[INFO]  racing ") || IsLine(line, "[INFO]  racing 1 ")) << line;
  }
}

TEST(LogHelp, LogPrintfCutsAt1023Characters) {
  StartLogger();
  const std::string longText(1500, 'x');
  EXPECT_EQ(log_printf("%s%d", longText.c_str(), 7), 1501);
  EXPECT_EQ(log_printf("n=%d", 42), 4);
  LogHelp::Release();
  std::vector<std::string> lines = Lines(LogFolder() + "running.log");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(IsLine(lines[0], "[INFO]  " + std::string(1023, 'x') + " ")) << lines[0];
  EXPECT_TRUE(IsLine(lines[1], "[INFO]  n=42 ")) << lines[1];
}

TEST(LogHelp, TheFileRollsOverWhenTheDayOfTheLineChanges) {
  const long long today = TodayAt(12, 0, 0, 0);
  const long long tomorrow = TodayAt(12, 0, 0, 0, 1);
  BaseUtilT::ScopedClockOverride clock(today);
  LogHelp* log = StartLogger();
  log->Push("today", 600, 0, "");
  ASSERT_TRUE(WaitForText(LogFolder() + "running.log", "today"));

  BaseUtilT::SetClockOverride(tomorrow);
  log->Push("tomorrow", 600, 0, "");
  LogHelp::Release();

  EXPECT_EQ(vqtest::FileText(LogFolder() + "running.log." + DateText(today)),
            "[" + DateText(today) + " 12:00:00.000][INFO]  today \n");
  EXPECT_EQ(vqtest::FileText(LogFolder() + "running.log"),
            "[" + DateText(tomorrow) + " 12:00:00.000][INFO]  tomorrow \n");
}

TEST(LogHelp, LinesQueuedAtExitAreWritten) {
  // The child process logs and exits without releasing the logger.
  EXPECT_EXIT(
      {
        LogHelp* log = StartLogger();
        for (int i = 0; i < 1000; ++i) log->Push(("exit " + std::to_string(i)).c_str(), 600, 0, "");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  std::vector<std::string> lines = Lines(LogFolder() + "running.log");
  ASSERT_EQ(lines.size(), 1000u);
  EXPECT_TRUE(IsLine(lines.back(), "[INFO]  exit 999 ")) << lines.back();
}

// Threads that each hold their lines in a batch and queue them together:
// every batch reaches the file whole, its lines in order, never mixed with
// another thread's; the lines pushed outside a batch are untouched.
TEST(LogBatch, EachBatchIsWrittenWholeAndInOrder) {
  constexpr int kThreads = 8, kBatches = 300, kLines = 5;
  StartLogger();
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([t] {
      LogBatch batch;
      for (int b = 0; b < kBatches; ++b) {
        {
          LogBatch::Hold hold(batch);
          for (int k = 0; k < kLines; ++k) {
            if (k % 2 == 0) {
              LogHelp::GetInstance()->Push(("b " + std::to_string(t) + " " + std::to_string(k)).c_str(), 600,
                                           0, "");
            } else {
              log_printf("b %d %d", t, k);
            }
          }
        }
        batch.Flush();
        LogHelp::GetInstance()->Push(("plain " + std::to_string(t)).c_str(), 600, 0, "");
      }
    });
  }
  for (auto& p : producers) p.join();
  LogHelp::Release();

  const std::vector<std::string> lines = Lines(LogFolder() + "running.log");
  ASSERT_EQ(lines.size(), std::size_t(kThreads) * kBatches * (kLines + 1));
  std::vector<int> batches(kThreads, 0);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    int t = -1, k = -1;
    if (std::sscanf(lines[i].c_str() + 25, "[INFO]  plain %d ", &t) == 1) continue;
    ASSERT_EQ(std::sscanf(lines[i].c_str() + 25, "[INFO]  b %d %d ", &t, &k), 2) << lines[i];
    ASSERT_EQ(k, 0) << "a batch starts with its first line: " << lines[i];
    ASSERT_LE(i + kLines, lines.size());
    for (int j = 1; j < kLines; ++j) {
      EXPECT_TRUE(IsLine(lines[i + j], "[INFO]  b " + std::to_string(t) + " " + std::to_string(j) + " "))
          << lines[i + j];
    }
    ++batches[t];
    i += kLines - 1;
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(batches[t], kBatches) << "thread " << t;
}

// A batch never flushed still reaches the file: past kMaxLines it queues
// what it holds by itself, and its destructor queues the rest.
TEST(LogBatch, ABatchQueuesByItselfWhenFullAndWhenDestroyed) {
  LogHelp* log = StartLogger();
  {
    LogBatch batch;
    LogBatch::Hold hold(batch);
    for (std::size_t i = 0; i < LogBatch::kMaxLines; ++i)
      log->Push(("full " + std::to_string(i)).c_str(), 600, 0, "");
    ASSERT_TRUE(
        WaitForText(LogFolder() + "running.log", "full " + std::to_string(LogBatch::kMaxLines - 1) + " "));
    log->Push("last", 600, 0, "");
    EXPECT_FALSE(batch.empty());
  }
  LogHelp::Release();
  const std::vector<std::string> lines = Lines(LogFolder() + "running.log");
  ASSERT_EQ(lines.size(), LogBatch::kMaxLines + 1);
  EXPECT_TRUE(IsLine(lines.back(), "[INFO]  last ")) << lines.back();
}

// Holds nest on a thread: the inner batch takes the lines while it is
// held, the outer one again afterwards; a line pushed with no hold goes
// straight to the queue.
TEST(LogBatch, HoldsNestOnAThread) {
  LogHelp* log = StartLogger();
  LogBatch outer, inner;
  {
    LogBatch::Hold a(outer);
    log->Push("outer 1", 600, 0, "");
    {
      LogBatch::Hold b(inner);
      log->Push("inner", 600, 0, "");
    }
    log->Push("outer 2", 600, 0, "");
  }
  log->Push("free", 600, 0, "");
  inner.Flush();
  outer.Flush();
  LogHelp::Release();
  std::vector<std::string> texts;
  for (const std::string& line : Lines(LogFolder() + "running.log")) texts.push_back(line.substr(33));
  EXPECT_EQ(texts, (std::vector<std::string>{"free ", "inner ", "outer 1 ", "outer 2 "}));
}
