// TEMPORARY stand-in until the project's logger lands on main; removed then.
#pragma once
#include <string>
namespace log4cpp { class Category; }
inline int log_printf(const char*, ...) { return 0; }
class LogHelp {
 public:
  static LogHelp* GetInstance() { static LogHelp l; return &l; }
  static void Release() {}
  static void LogFile(const char*, const char*) {}
  void Start() {}
};
