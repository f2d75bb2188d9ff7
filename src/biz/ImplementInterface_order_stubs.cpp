// Placeholders of order entry, until the order-entry unit is built: the
// results of a runtime that has no account. Orders come back unplaced
// (status 0) and all zero, the account list is empty, the other queries find
// no account (null), and cancelling or closing does nothing (0). The
// order-entry unit replaces this file as a whole.
#include <cstring>

#include "biz/ImplementInterface.h"

namespace VQApi {

namespace {

Order Unplaced() {
  Order order;
  std::memset(&order, 0, sizeof(order));
  return order;
}

}  // namespace

DataArray<Account>* ImplementInterface::get_accounts() { return new MyDataArray<Account>(); }

Order ImplementInterface::order_volume(const char*, int, int, int, int, double, const char*) {
  return Unplaced();
}

Order ImplementInterface::order_value(const char*, double, int, int, int, double, const char*) {
  return Unplaced();
}

Order ImplementInterface::order_percent(const char*, double, int, int, int, double, const char*) {
  return Unplaced();
}

Order ImplementInterface::order_target_volume(const char*, int, int, int, double, const char*) {
  return Unplaced();
}

Order ImplementInterface::order_target_value(const char*, double, int, int, double, const char*) {
  return Unplaced();
}

Order ImplementInterface::order_target_percent(const char*, double, int, int, double, const char*) {
  return Unplaced();
}

Order ImplementInterface::PlaceOrder(Order& order) {
  order.status = 0;
  return order;
}

int ImplementInterface::order_close_all() { return 0; }

int ImplementInterface::order_cancel(const char*, const char*) { return 0; }

int ImplementInterface::order_cancel_all() { return 0; }

DataArray<Order>* ImplementInterface::get_orders(const char*) { return nullptr; }

DataArray<Order>* ImplementInterface::get_unfinished_orders(const char*) { return nullptr; }

DataArray<ExecRpt>* ImplementInterface::get_execution_reports(const char*) { return nullptr; }

DataArray<Cash>* ImplementInterface::get_cash(const char*) { return nullptr; }

DataArray<Position>* ImplementInterface::get_position(const char*) { return nullptr; }

}  // namespace VQApi
