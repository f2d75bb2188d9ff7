// The few things the quote relay asks of its operating system, behind one
// seam: the relay is a Windows program, and the same code builds and runs on
// Linux, where this file's Linux forms take the place of the Windows calls.
//
// Threads: every function may be called from any thread.
#pragma once

#include <boost/system/error_code.hpp>
#include <cstdint>

namespace vqrelay {

// The separator the relay puts at the end of its log folder: a backslash
// under Windows, a slash here.
extern const char kPathSeparator;

// Number of processors of the machine (at least 1).
std::uint32_t ProcessorCount();

// Blocks the calling thread for ms milliseconds.
void SleepMs(int ms);

// Whether a socket error says that the peer reset the connection (Winsock's
// 10054 under Windows).
bool IsPeerReset(const boost::system::error_code& ec);

// Creates one folder level; true when it exists afterwards.
bool MakeFolder(const char* path);

}  // namespace vqrelay
