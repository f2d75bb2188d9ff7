// Anchor of the foundation library: every unit of src/cutil and
// src/loghelper is compiled into it.
namespace BaseUtilT {}
