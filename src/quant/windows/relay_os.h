// The few things the quote relay asks of its operating system, behind one
// seam: the relay is a Windows program, and the same code builds and runs on
// Linux, where this file's Linux forms take the place of the Windows calls.
//
// Threads: every function may be called from any thread.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdint>
#include <ctime>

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

// The local calendar time of `when`; false when the C library has none.
bool LocalTime(std::time_t when, std::tm& local);

// A connected socket as the system knows it (Boost.Asio's native handle).
using NativeSocket = boost::asio::ip::tcp::socket::native_handle_type;

// Writes what the socket takes of size bytes at data without waiting and
// without a signal for a closed peer: the bytes written, or 0 with `ec`
// clear when the socket takes nothing now, or 0 with `ec` set on a failure.
// Under Windows this leaves the socket in non-blocking mode, which its
// overlapped (asynchronous) reads do not mind.
std::size_t SendNoWait(NativeSocket socket, const char* data, std::size_t size,
                       boost::system::error_code& ec);

// Waits up to ms milliseconds until the socket can take more bytes; false
// when the time ran out first.
bool WaitWritable(NativeSocket socket, int ms);

// Shuts the connection down in both directions, leaving the handle open.
void ShutdownBoth(NativeSocket socket);

}  // namespace vqrelay
