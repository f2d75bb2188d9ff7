/*
 * Answers path questions and changes files and folders through direct system calls, keeping no
 * state between calls. The pure text functions (splitting, normalize) never touch the disk; the
 * others build on them and on the stat helpers below. createDir climbs through dirName to make
 * parents first, removeFiles runs compilePattern once and then match on each entry, and the two
 * rewriting functions share FolderOf to settle their base. Where links matter, LinkStat sees the
 * link itself while isFile, isDir and exist see its target.
 */
#include "cutil/DirTool.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <direct.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

namespace BaseUtilT {

namespace {

// On failure `mode` is left unset, so callers must test the result before they read it; the && in
// isFile, isDir and exist keeps that order.
bool StatMode(const std::string& path, mode_t& mode) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  mode = st.st_mode;
  return true;
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The characters that split a path: the separator, and on Windows "/" too.
#ifdef _WIN32
constexpr char kSplitters[] = "\\/";
#else
constexpr char kSplitters[] = "/";
#endif

// strchr also finds the terminator of its list, so without the first test a NUL character would
// count as a splitter.
bool IsSplitter(char c) { return c != '\0' && std::strchr(kSplitters, c) != nullptr; }

// The position of the last splitting character at or before `before`.
size_t LastSplitter(const std::string& path, size_t before = std::string::npos) {
  return path.find_last_of(kSplitters, before);
}

// stat without following a final symbolic link (Windows has none to follow).
int LinkStat(const std::string& path, struct stat& st) {
#ifdef _WIN32
  return ::stat(path.c_str(), &st);
#else
  return ::lstat(path.c_str(), &st);
#endif
}

// Both calls leave their reason in errno, which createDir reads straight after a failure; put no
// other call in between.
int MakeFolder(const std::string& path) {
#ifdef _WIN32
  return ::_mkdir(path.c_str());
#else
  return ::mkdir(path.c_str(), 0777);
#endif
}

// `base` made absolute-folder ready: normalised, a file replaced by its
// folder; false when the result is no folder.
bool FolderOf(const std::string& base, std::string& folder) {
  folder = DirTool::normalize(base);
  if (DirTool::isFile(folder)) folder = DirTool::dirName(folder);
  return DirTool::isDir(folder);
}

// Whether `count` characters of `path` end at a folder boundary.
bool AtBoundary(const std::string& path, size_t count) {
  // For /a/bc and a count of 4 neither the next character "c" nor the last one "b" is a separator,
  // so the count ends inside a name.
  return count == path.size() || path[count] == '/' || (count > 0 && path[count - 1] == '/');
}

// Copies the file `from` to `to` (truncated); true when every byte was written.
bool CopyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  if (!in.is_open() || !out.is_open()) return false;
  char buffer[64 * 1024];
  // A last, short block makes read fail yet still has bytes in gcount: a file of 70000 bytes
  // arrives as 65536 and then 4464. The next failed read gives 0 and ends the loop.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    if (!out.write(buffer, in.gcount())) return false;
  }
  if (in.bad()) return false;
  // Closing flushes what is still buffered, so a full disk may show only here; the state is
  // therefore tested after the close.
  out.close();
  return !out.fail();
}

}  // namespace

bool DirTool::isFile(const std::string& path) {
  mode_t mode;
  return StatMode(path, mode) && S_ISREG(mode);
}

bool DirTool::isDir(const std::string& path) {
  mode_t mode;
  return StatMode(path, mode) && S_ISDIR(mode);
}

bool DirTool::exist(const std::string& path) {
  mode_t mode;
  return StatMode(path, mode) && (S_ISREG(mode) || S_ISDIR(mode));
}

bool DirTool::isReadable(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

bool DirTool::isWritable(const std::string& path) { return ::access(path.c_str(), W_OK) == 0; }

std::string DirTool::fileName(const std::string& path) {
  size_t sep = LastSplitter(path);
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

// Only the last dot splits: archive.tar.gz gives archive.tar here and .gz from suffix. A name such
// as .profile gives an empty base name and is all suffix.
std::string DirTool::baseName(const std::string& path) {
  std::string name = fileName(path);
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string DirTool::suffix(const std::string& path) {
  std::string name = fileName(path);
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string DirTool::dirName(const std::string& path) {
  size_t end = path.size();
  if (end > 0 && IsSplitter(path[end - 1])) --end;  // one trailing separator
  if (end == 0) return std::string();
  // The search starts at end - 1 so that a skipped trailing separator is not found again.
  size_t pos = LastSplitter(path, end - 1);
  if (pos == std::string::npos || pos == 0) return std::string();
  return path.substr(0, pos);
}

bool DirTool::isRelativePath(const std::string& path) { return path.empty() || path[0] != '/'; }

std::string DirTool::normalize(const std::string& path) {
  std::string p = path;
  while (StartsWith(p, "./")) p.erase(0, 2);

  // The search resumes at the same position after each erase, so a run of three or more separators
  // shrinks to one.
  for (size_t pos = p.find("//", 1); pos != std::string::npos; pos = p.find("//", pos)) {
    p.erase(pos, 1);
  }
  for (size_t pos = p.find("/./"); pos != std::string::npos; pos = p.find("/./", pos)) {
    p.erase(pos, 2);
  }

  // "/../" from the right: cancel it with the segment before it unless that
  // segment is itself "/../", in which case that one is tried first.
  size_t up = p.rfind("/../");
  while (up != std::string::npos && up > 0) {
    size_t prev = p.rfind('/', up - 1);
    if (prev == std::string::npos) break;
    if (p.compare(prev, 4, "/../") == 0) {
      up = prev;
      continue;
    }
    // Drops the segment and its "/..", keeping the slash that follows: in /a/b/../c, up is 4 and
    // prev is 2, five characters go and /a/c remains.
    p.erase(prev, up + 3 - prev);
    up = p.rfind("/../");
  }
  return p;
}

bool DirTool::createDir(const std::string& path, const std::string& parent) {
  std::string full = parent.empty() ? path : parent + Separator + path;
  // No folder has a path this long; refusing it here also bounds the
  // recursion below, one level per separator.
  if (full.size() >= PATH_MAX) return false;
  if (isDir(full) && isWritable(full)) return true;
  if (!parent.empty() && !(isDir(parent) && isWritable(parent))) return false;

  full = normalize(full);
  std::string folder = dirName(full);
  // The result is not needed: if the parent could not be made, MakeFolder below fails as well and
  // decides the answer. The recursion ends at a folder that exists or at an empty dirName.
  if (!folder.empty() && !exist(folder)) createDir(folder, std::string());

  if (MakeFolder(full) == 0) return true;
  // Made meanwhile by another thread or process: fine when usable.
  return errno == EEXIST && isDir(full) && isWritable(full);
}

std::string DirTool::createTmpName(const std::string& folder, const std::string& suffix) {
  for (;;) {
    std::string name;
    name.reserve(8);
    for (int i = 0; i < 8; ++i) {
      // Scales the draw to an index into 0-9 then a-z: a draw at half the range gives 17, which is
      // "h".
      int k = static_cast<int>(std::rand() / 2147483647.0 * 35);
      name.push_back(k < 10 ? static_cast<char>('0' + k) : static_cast<char>('a' + k - 10));
    }
    std::string path = folder + Separator + name + suffix;
    struct stat st;
    // Looking at the link itself makes a dangling link count as taken. The path is only chosen,
    // not created, so making the file is left to the caller.
    if (LinkStat(path, st) != 0) return path;
  }
}

bool DirTool::remove(const std::string& path) {
  // rmdir refuses a folder with entries, so nothing is removed recursively. For a link to a file,
  // unlink below takes the link and leaves its target.
  if (isDir(path)) return ::rmdir(path.c_str()) == 0;
  if (isFile(path)) return ::unlink(path.c_str()) == 0;
  return false;
}

bool DirTool::move(const std::string& from, const std::string& to) {
  if (!isFile(from)) return false;
  std::string dest = to;
  if (isDir(dest)) dest = to + Separator + fileName(from);
  // A folder that already bears the file's name inside the target is never replaced.
  if (isDir(dest)) return false;

  if (::rename(from.c_str(), dest.c_str()) == 0) return true;
  // rename cannot cross file systems, which is the usual reason to reach the copy.
  bool copied = CopyFile(from, dest);
  if (copied) ::unlink(from.c_str());
  return copied;
}

std::vector<std::string> DirTool::compilePattern(const std::string& pattern) {
  std::vector<std::string> tokens;
  std::string literal;
  for (char c : pattern) {
    if (c == '*' || c == '?') {
      if (!literal.empty()) tokens.push_back(std::move(literal));
      // A moved-from string has no specified content, so it is cleared before the next run is
      // gathered.
      literal.clear();
      tokens.emplace_back(1, c);
    } else {
      literal.push_back(c);
    }
  }
  if (!literal.empty()) tokens.push_back(std::move(literal));
  return tokens;
}

// An empty pattern has no tokens and so matches every name. For *.log and x.log.1, the star leaves
// pos unset, ".log" is found at 1, pos becomes 5 and the remaining ".1" is not looked at.
bool DirTool::match(const std::string& name, const std::vector<std::string>& tokens) {
  unsigned long pos = 0;
  unsigned long start = 0;
  bool matched = true;
  for (const std::string& token : tokens) {
    matched = matchInternal(name, token, pos, start);
    if (!matched) break;
  }
  return matched;
}

bool DirTool::matchInternal(const std::string& name, std::string token, unsigned long& pos,
                            unsigned long& start) {
  // unsigned long has 32 bits on Windows, so npos is cut to that width to stay comparable with
  // pos.
  const unsigned long unset = static_cast<unsigned long>(std::string::npos);  // all ones
  if (token == "*") {
    if (pos != unset) {
      start = pos;
      pos = unset;
    }
    return true;
  }
  if (token == "?") {
    // After a star there is no fixed position, so "?" moves the search start instead: *?.log needs
    // at least one character before ".log".
    unsigned long& at = pos != unset ? pos : start;
    at += 1;
    return at <= name.size();
  }
  if (pos == unset) {
    if (start > name.size()) return false;
    size_t found = name.find(token, start);
    if (found == std::string::npos) return false;
    // The literal fixes the position again, so the tokens after it must match exactly there until
    // the next star.
    pos = found;
  } else if (pos > name.size() || name.compare(pos, token.size(), token) != 0) {
    return false;
  }
  pos += token.size();
  return true;
}

bool DirTool::removeFiles(const std::string& pattern, const std::string& folder) {
  std::vector<std::string> tokens = compilePattern(pattern);
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return false;

  // Names are collected first: removing entries while the folder is read
  // leaves it open whether the walk still sees them.
  std::vector<std::string> names;
  while (struct dirent* entry = ::readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (match(name, tokens)) names.push_back(std::move(name));
  }
  dir.reset();

  bool ok = true;
  for (const std::string& name : names) {
    std::string full = folder + Separator + name;
    struct stat st;
    // A link to a folder is not a folder here, so the link goes by unlink and the folder behind it
    // stays. A failed removal does not stop the others.
    bool is_folder = LinkStat(full, st) == 0 && S_ISDIR(st.st_mode);
    if ((is_folder ? ::rmdir(full.c_str()) : ::unlink(full.c_str())) != 0) ok = false;
  }
  return ok;
}

bool DirTool::makePathRelative(std::string& path, const std::string& base) {
  if (isRelativePath(path) || isRelativePath(base)) return false;
  std::string b;
  if (!FolderOf(base, b)) return false;
  std::string p = normalize(path);

  size_t shorter = p.size() < b.size() ? p.size() : b.size();
  size_t count = 0;
  while (count < shorter && p[count] == b[count]) ++count;
  // The shared part must end at a folder boundary in both: /a/bc shares only
  // /a/ with /a/b.
  if (!AtBoundary(p, count) || !AtBoundary(b, count)) count = p.rfind('/', count - 1) + 1;

  std::string ups;
  // Each dirName step takes one level off what is left of the base: "/x/y" becomes "/x", then
  // empty, giving "../../".
  for (std::string rest = b.substr(count); !rest.empty(); rest = dirName(rest)) ups += "../";

  std::string tail = p.substr(count);
  if (StartsWith(tail, "/")) tail.erase(0, 1);
  path = ups + tail;
  if (path.empty()) path = ".";
  return true;
}

bool DirTool::makePathAbsolute(std::string& path, const std::string& base) {
  if (!isRelativePath(path) || isRelativePath(base)) return false;
  std::string b;
  if (!FolderOf(base, b)) return false;
  std::string p = normalize(path);
  while (StartsWith(p, "../")) {
    p.erase(0, 3);
    // dirName of a top-level folder is empty and stays empty, so surplus "../" stop at the root:
    // ../../x onto /a gives /x, with the slash added below.
    b = dirName(b);
  }
  if (b.empty() || b.back() != '/') b += '/';
  path = b + p;
  return true;
}

}  // namespace BaseUtilT
