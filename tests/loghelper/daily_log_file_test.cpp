#include "loghelper/daily_log_file.h"

#include <gtest/gtest.h>
#include <time.h>

#include <filesystem>
#include <log4cpp/LoggingEvent.hh>
#include <log4cpp/PatternLayout.hh>
#include <log4cpp/Priority.hh>
#include <memory>
#include <string>

#include "test_env.h"

namespace {

std::string Folder() {
  const std::string folder = vqtest::TempHome() + "/daily-log-file/";
  std::filesystem::create_directories(folder);
  return folder;
}

// Epoch seconds of today's local date (the machine's, as the file's own day
// is) at noon, shifted by whole days.
time_t NoonOf(int days) {
  time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  t.tm_hour = 12;
  t.tm_min = 0;
  t.tm_sec = 0;
  t.tm_mday += days;
  t.tm_isdst = -1;
  return mktime(&t);
}

std::string DateText(time_t t) {
  struct tm local;
  localtime_r(&t, &local);
  char text[16];
  strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

log4cpp::LoggingEvent Event(const std::string& text, log4cpp::Priority::Value priority, time_t t,
                            int micros) {
  log4cpp::LoggingEvent event("test", text, "", priority);
  event.timeStamp = log4cpp::TimeStamp(static_cast<unsigned>(t), static_cast<unsigned>(micros));
  return event;
}

// A file of the logger, fresh for each test.
struct FileFixture {
  explicit FileFixture(const std::string& name) : path(Folder() + name) {
    std::filesystem::remove(path);
    file = std::make_unique<DailyLogFile>(name, path, 30, true, 0644);
  }
  // Appends a line stamped at `t` plus `ms` milliseconds.
  void Append(const std::string& text, time_t t, int ms = 0) {
    file->doAppend(Event(text, log4cpp::Priority::INFO, t, ms * 1000));
  }
  std::string Line(const std::string& text, time_t t, const char* ms = "000") const {
    return "[" + DateText(t) + " 12:00:00." + ms + "][INFO]  " + text + " \n";
  }

  std::string path;
  std::unique_ptr<DailyLogFile> file;
};

}  // namespace

// The file writes what log4cpp's pattern of the logger writes, byte for
// byte: every priority name, milliseconds of one to three digits, texts
// empty, GBK and long, at a pass and line by line.
TEST(DailyLogFile, LinesAreThoseOfTheLoggersPattern) {
  log4cpp::PatternLayout pattern;
  pattern.setConversionPattern("[%d{%Y-%m-%d %H:%M:%S.%l}][%p]  %m %n");
  const time_t noon = NoonOf(0);
  struct Case {
    const char* text;
    log4cpp::Priority::Value priority;
    time_t t;
    int micros;
  };
  const std::string gbk = "\xC4\xAC\xC8\xCF \xCA\xFD\xC1\xBF=100";
  const std::string long_text(3000, 'y');
  const Case cases[] = {
      {"info", log4cpp::Priority::INFO, noon, 0},
      {"error", log4cpp::Priority::ERROR, noon, 999999},
      {"warn", log4cpp::Priority::WARN, noon + 1, 7000},
      {"debug", log4cpp::Priority::DEBUG, noon + 59, 45000},
      {"fatal", log4cpp::Priority::FATAL, noon + 3600, 123456},
      {"", log4cpp::Priority::INFO, noon + 3601, 1},
      {gbk.c_str(), log4cpp::Priority::INFO, noon + 3601, 500000},
      {long_text.c_str(), log4cpp::Priority::INFO, noon + 3602, 10000},
  };
  FileFixture f("pattern.log");
  std::string want;
  for (int pass = 0; pass < 2; ++pass) {
    std::unique_ptr<DailyLogFile::Pass> held;
    if (pass == 1) held = std::make_unique<DailyLogFile::Pass>();
    for (const Case& c : cases) {
      const log4cpp::LoggingEvent event = Event(c.text, c.priority, c.t, c.micros);
      want += pattern.format(event);
      f.file->doAppend(event);
    }
  }
  EXPECT_EQ(vqtest::FileText(f.path), want);
}

// A pass keeps its lines until it ends, then the file holds the same bytes
// as when each line is written at once; without a pass each line is
// written at once.
TEST(DailyLogFile, APassWritesItsLinesWhenItEndsAsLineByLine) {
  FileFixture f("pass.log");
  const time_t noon = NoonOf(0);
  f.Append("alone", noon, 7);
  EXPECT_EQ(vqtest::FileText(f.path), f.Line("alone", noon, "007"));
  {
    const DailyLogFile::Pass pass;
    f.Append("one", noon);
    f.Append("two", noon, 999);
    EXPECT_EQ(vqtest::FileText(f.path), f.Line("alone", noon, "007"));
  }
  f.Append("after", noon);
  EXPECT_EQ(vqtest::FileText(f.path), f.Line("alone", noon, "007") + f.Line("one", noon) +
                                          f.Line("two", noon, "999") + f.Line("after", noon));
}

// A line of the next day rolls the file over: what the pass kept of the
// day before goes into the rolled file, never into the new one.
TEST(DailyLogFile, APassWritesWhatItKeptBeforeTheFileRollsOver) {
  FileFixture f("roll.log");
  const time_t today = NoonOf(0);
  const time_t tomorrow = NoonOf(1);
  {
    const DailyLogFile::Pass pass;
    f.Append("today", today);
    f.Append("tomorrow", tomorrow);
  }
  EXPECT_EQ(vqtest::FileText(f.path + "." + DateText(today)), f.Line("today", today));
  EXPECT_EQ(vqtest::FileText(f.path), f.Line("tomorrow", tomorrow));
}

// A long pass does not keep more than its bound: past it the lines are
// written while the pass goes on; closing the file writes the rest.
TEST(DailyLogFile, APassWritesPastItsBoundAndTheFileWritesAtClose) {
  FileFixture f("bound.log");
  const time_t noon = NoonOf(0);
  const std::string text(1000, 'x');
  std::string want;
  const DailyLogFile::Pass pass;
  while (want.size() < DailyLogFile::kPassBytes) {
    f.Append(text, noon);
    want += f.Line(text, noon);
  }
  EXPECT_FALSE(vqtest::FileText(f.path).empty());
  f.Append("last", noon);
  want += f.Line("last", noon);
  f.file.reset();
  EXPECT_EQ(vqtest::FileText(f.path), want);
}
