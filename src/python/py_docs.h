// The module's reference: what help() shows for each module function (its
// call, then what it does, what its arguments mean and what it gives back or
// raises), for each value class and for each of their fields.
//
// Threads: any; the texts are constants. Errors: none; a name without a
// text gives null.
#pragma once

namespace tamber {

// The module's docstring: what the module is for and where to start.
const char* ModuleDoc();
// The documentation of a module function, its first line its call
// ("name(a, b) -> R"); null for a name without one.
const char* FunctionDoc(const char* name);
// The docstring of a value class ("COrder"), null for another name.
const char* ClassDoc(const char* cls);
// The docstring of a field of a value class, null for none.
const char* FieldDoc(const char* cls, const char* field);

}  // namespace tamber
