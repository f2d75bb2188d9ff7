// The module's query and order functions: each asks the SDK for data or acts
// on orders and hands the answer to Python as value-class instances, str,
// lists and dicts, releasing the native container on every way out.
//
// Each runs on the calling Python thread and releases the interpreter lock
// for the native call. A failed query raises RuntimeError with the result
// code's text ("data error" for a missing strategy object or a null result of
// a free-function query); the neighbouring trading dates give "" instead.
#pragma once

#include <boost/python.hpp>

namespace tamber {

namespace bp = boost::python;

struct COrder;

bp::list py_vqi_current(const std::string& symbols);
bp::list py_vqi_history_bars(const std::string& symbol, const std::string& frequency,
                             const std::string& start, const std::string& end, int adjust);
bp::list py_vqi_history_bars2(const std::string& symbol, const std::string& frequency,
                              const std::string& start, const std::string& end, int adjust);
bp::list py_vqi_history_bars_n(const std::string& symbol, const std::string& frequency, int count, int offset,
                               int adjust);
bp::list py_vqi_get_concept(const std::string& plate);
bp::list py_vqi_get_industry(const std::string& plate);
bp::list py_vqi_get_trading_dates(const std::string& market, const std::string& start,
                                  const std::string& end);
bp::list py_vqi_get_accounts();
bp::list py_vqi_get_cash(const bp::object& account);
bp::list py_vqi_get_orders(const bp::object& account);
bp::list py_vqi_get_unfinished_orders(const bp::object& account);
bp::list py_vqi_get_positions(const bp::object& account);
bp::list py_vqi_get_execution_reports(const bp::object& account);
bp::list py_vqi_get_constituents(const std::string& index);
bp::list py_vqi_get_sector(int plate_type);
bp::list py_vqi_get_fundamentals(const std::string& symbols, const std::string& first,
                                 const std::string& second, const std::string& start, const std::string& end,
                                 int number, const std::string& last);
std::string py_vqi_get_next_trading_date(const std::string& market, const std::string& date);
std::string py_vqi_get_previous_trading_date(const std::string& market, const std::string& date);
bp::object py_vqi_place_order(const COrder& order);
void py_vqi_cancel_order(const bp::object& orders);
void py_vqi_cancel_all_orders();
void py_vqi_close_all_positions();

}  // namespace tamber
