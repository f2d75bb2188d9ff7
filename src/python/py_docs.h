// The documentation of the module functions: what help() shows for each, its
// call, what its arguments mean and what it gives back or raises.
//
// Threads: the module body only, interpreter lock held. Errors: a function
// missing from the module is skipped; setting a text raises what Python
// raises (error_already_set).
#pragma once

#include <boost/python.hpp>

namespace tamber {

// Sets __doc__ of every documented function of `module`.
void DocumentFunctions(boost::python::object module);

}  // namespace tamber
