// The backtest log of the strategy runtime: the list of LogInfo records that
// order entry fills during a run and that travels in the backtest result,
// and the writers that put each line on the running log and on the
// runtime's log category "strCategory".
//
// A record's message is the UTF-8 form of the GBK text; the running log gets
// the text as it is; the category gets it as UTF-8, always as plain text,
// never as a format.
#include <cstring>
#include <log4cpp/Category.hh>
#include <log4cpp/Priority.hh>
#include <string>
#include <utility>

#include "biz/ImplementInterface.h"
#include "biz/OrderTexts.h"
#include "cutil/encoder.h"
#include "loghelper/access_log.h"

namespace VQApi {

namespace {

const char kRuntimeCategory[] = "strCategory";

std::string Utf8(const char* text) { return Utf8OrSame(text != nullptr ? text : ""); }

// The runtime's category; log4cpp keeps a category until the process ends.
log4cpp::Category& RuntimeCategory() {
  static log4cpp::Category& category = LogHelp::GetCat(kRuntimeCategory);
  return category;
}

// Whether a line of the priority logged on the category reaches a file: the
// priority passes and the category, or an ancestor its lines go on to, has
// an appender. When none has, logging the line would only build an event
// that nothing takes.
bool Reaches(log4cpp::Category& category, log4cpp::Priority::Value priority) {
  if (!category.isPriorityEnabled(priority)) return false;
  for (log4cpp::Category* c = &category; c != nullptr; c = c->getAdditivity() ? c->getParent() : nullptr) {
    if (c->getAppender() != nullptr) return true;
  }
  return false;
}

// The text on the running log at its level, and its UTF-8 form (made by
// `utf8` only when it is written) on the runtime's category at its
// priority. The form is made before the text moves into the running log's
// line.
template <class Utf8Text>
void WriteLine(int level, log4cpp::Priority::Value priority, std::string&& text, Utf8Text&& utf8) {
  log4cpp::Category& category = RuntimeCategory();
  if (!Reaches(category, priority)) {
    AccessLog(level, std::move(text));
    return;
  }
  const std::string form = utf8();
  AccessLog(level, std::move(text));
  category.log(priority, form);
}

void WriteLine(int level, log4cpp::Priority::Value priority, const char* text) {
  WriteLine(level, priority, std::string(text != nullptr ? text : ""), [text] { return Utf8(text); });
}

}  // namespace

void ImplementInterface::LogBackMsg(const char* text, int level, int64_t time, const char* category,
                                    const char* strategy_text, const char* token) {
  LogBackLine(text, Utf8(text), level, time, category, strategy_text, token);
}

void ImplementInterface::LogBackLine(const char* text, std::string utf8, int level, int64_t time,
                                     const char* category, const char* strategy_text, const char* token) {
  PProtocol::LogInfo record;
  record.level = level;
  record.message = std::move(utf8);
  record.time = time;
  record.category = category != nullptr ? category : "";
  record.strategy_id = strategy_text != nullptr ? strategy_text : "";
  record.user_token = token != nullptr ? token : "";
  // The line on the logs is the category, a blank and the text; the UTF-8
  // form of the text is made once, for the record and for the line (an
  // ASCII category converts to itself).
  const std::size_t text_size = text != nullptr ? std::strlen(text) : 0;
  std::string line;
  line.reserve(record.category.size() + 1 + text_size);
  line.append(record.category).append(" ").append(text != nullptr ? text : "", text_size);
  log_list.push_back(std::move(record));
  const PProtocol::LogInfo& kept = log_list.back();
  const auto utf8_line = [&kept, &line] {
    if (!vqbase::Encoder::IsAscii(kept.category.data(), kept.category.size())) return Utf8(line.c_str());
    std::string form;
    form.reserve(kept.category.size() + 1 + kept.message.size());
    form.append(kept.category).append(" ").append(kept.message);
    return form;
  };
  switch (level) {
    case 0:
      WriteLine(0, log4cpp::Priority::FATAL, std::move(line), utf8_line);
      break;
    case 100:
    case 200:
    case 300:
      WriteLine(kLogError, log4cpp::Priority::ERROR, std::move(line), utf8_line);
      break;
    case 400:
      WriteLine(kLogInfo, log4cpp::Priority::WARN, std::move(line), utf8_line);  // as LogWarn
      break;
    case 500:
    case 600:
      WriteLine(kLogInfo, log4cpp::Priority::INFO, std::move(line), utf8_line);
      break;
    case 700:
      WriteLine(kLogDebug, log4cpp::Priority::DEBUG, std::move(line), utf8_line);
      break;
    default:
      break;  // kept in the list only
  }
}

void ImplementInterface::LogOwnBackMsg(const char* text, const char* category, int64_t time, int level) {
  LogBackMsg(text, level, time, category, strategy_id.c_str(), user_token.c_str());
}

void ImplementInterface::LogOwnBackMsg(const std::string& text, std::string utf8, const char* category,
                                       int64_t time, int level) {
  LogBackLine(text.c_str(), std::move(utf8), level, time, category, strategy_id.c_str(), user_token.c_str());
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
