// The backtest log of the strategy runtime: the list of LogInfo records that
// order entry fills during a run and that travels in the backtest result,
// and the writers that put each line on the running log and on the
// runtime's log category "strCategory".
//
// A record's message is the UTF-8 form of the GBK text; the running log gets
// the text as it is; the category gets it as UTF-8, always as plain text,
// never as a format.
#include <log4cpp/Category.hh>
#include <log4cpp/Priority.hh>
#include <string>

#include "biz/ImplementInterface.h"
#include "cutil/encoder.h"
#include "loghelper/access_log.h"

namespace VQApi {

namespace {

const char kRuntimeCategory[] = "strCategory";

std::string Utf8(const char* text) {
  const std::string gbk = text != nullptr ? text : "";
  try {
    return vqbase::Encoder::gbk2utf8(gbk);
  } catch (const vqbase::Encoder_Exception&) {
    return gbk;
  }
}

// The text on the running log at its level, and as UTF-8 on the runtime's
// category at its priority.
void WriteLine(int level, log4cpp::Priority::Value priority, const char* text) {
  AccessLog(level, text != nullptr ? text : "");
  LogHelp::GetCat(kRuntimeCategory).log(priority, Utf8(text));
}

}  // namespace

void ImplementInterface::LogBackMsg(const char* text, int level, int64_t time, const char* category,
                                    const char* strategy_text, const char* token) {
  PProtocol::LogInfo record;
  record.level = level;
  record.message = Utf8(text);
  record.time = time;
  record.category = category != nullptr ? category : "";
  record.strategy_id = strategy_text != nullptr ? strategy_text : "";
  record.user_token = token != nullptr ? token : "";
  log_list.push_back(record);

  const std::string line = record.category + " " + (text != nullptr ? text : "");
  switch (level) {
    case 0:
      LogFatal(line.c_str(), category);
      break;
    case 100:
    case 200:
    case 300:
      LogError(line.c_str(), category);
      break;
    case 400:
      LogWarn(line.c_str(), category);
      break;
    case 500:
    case 600:
      LogInfo(line.c_str(), category);
      break;
    case 700:
      LogDebug(line.c_str(), category);
      break;
    default:
      break;  // kept in the list only
  }
}

void ImplementInterface::LogOwnBackMsg(const char* text, const char* category, int64_t time, int level) {
  LogBackMsg(text, level, time, category, strategy_id.c_str(), user_token.c_str());
}

void ImplementInterface::LogFatal(const char* text, const char*) {
  WriteLine(0, log4cpp::Priority::FATAL, text);
}

void ImplementInterface::LogError(const char* text, const char*) {
  WriteLine(kLogError, log4cpp::Priority::ERROR, text);
}

// Queued as information, as the running log has always had it.
void ImplementInterface::LogWarn(const char* text, const char*) {
  WriteLine(kLogInfo, log4cpp::Priority::WARN, text);
}

void ImplementInterface::LogInfo(const char* text, const char*) {
  WriteLine(kLogInfo, log4cpp::Priority::INFO, text);
}

void ImplementInterface::LogDebug(const char* text, const char*) {
  WriteLine(kLogDebug, log4cpp::Priority::DEBUG, text);
}

}  // namespace VQApi
