// The quote relay's folders under the user folder: its database folder
// "LocalStorage2" and its log folder "CacheLog2". The start of the companion
// programs makes them on Linux and names them on the relay's command line on
// Windows.
//
// Any thread may call these. Each takes the user folder from the installed
// platform (Platform.h), creates the folder when missing and returns its path
// with a final '/'; a folder that cannot be made is not reported (the path is
// returned all the same). Errors of the platform's user folder pass through.
#pragma once

#include <string>

std::string get_db_folder2();
std::string get_log_folder2();
// The "ppdb2" file in the database folder (the folder is created).
std::string get_db_file2();
