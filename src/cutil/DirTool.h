// Path and folder functions of the kit: splitting and cleaning paths,
// testing and creating folders (the user folder and its subfolders are made
// with createDir), moving and removing files, and file-name patterns made of
// literal runs, "*" and "?".
//
// All functions are static and may run on any thread; they share no state
// except the C library's random generator that createTmpName draws from. The
// splitting and joining functions use Separator; normalize, isRelativePath,
// makePathRelative and makePathAbsolute work with the character '/' itself.
// Nothing throws except what std::string throws, and nothing is logged: a
// failure is a false or empty result.
//
// The Windows build separates with a backslash and, as Windows itself does,
// also splits at "/": the paths it composes mix both (the user folder is
// HOMEDRIVE + HOMEPATH + "/.quillmarsh").
#pragma once

#include <string>
#include <vector>

namespace BaseUtilT {

class DirTool {
 public:
  // The path separator of this build.
#ifdef _WIN32
  static constexpr char Separator[] = "\\";
#else
  static constexpr char Separator[] = "/";
#endif

  // The path exists (links followed) and is a regular file / a folder /
  // either of the two (other kinds of file count as absent).
  static bool isFile(const std::string& path);
  static bool isDir(const std::string& path);
  static bool exist(const std::string& path);

  // The process may read / write the path.
  static bool isReadable(const std::string& path);
  static bool isWritable(const std::string& path);

  // The part after the last separator (the whole path when there is none).
  static std::string fileName(const std::string& path);
  // The file name up to its last "." (all of it when it has no ".").
  static std::string baseName(const std::string& path);
  // The file name's suffix from its last ".", dot included; empty when none.
  static std::string suffix(const std::string& path);
  // The part before the last separator, a single trailing separator skipped
  // first (/a/b/ gives /a). Empty when there is no separator or only the
  // first character is one (/abc gives the empty text).
  static std::string dirName(const std::string& path);
  // False when the path begins with "/", true otherwise (also when empty).
  static bool isRelativePath(const std::string& path);

  // The path without leading "./", doubled "/" (a leading "//" stays), "/./"
  // and "segment/../" pairs; a "/../" with nothing before it to cancel stays.
  static std::string normalize(const std::string& path);

  // Makes the folder `parent` + separator + `path` (just `path` when parent
  // is empty), missing parent folders first, with mode 0777 less the umask.
  // True when the folder exists and is writable afterwards, also when another
  // thread or process made it meanwhile; false when a given parent is not a
  // writable folder, the folder cannot be made, or the whole path is longer
  // than a path may be (PATH_MAX).
  static bool createDir(const std::string& path, const std::string& parent);

  // A path in `folder` that did not exist when it was chosen: eight random
  // characters of 0-9 and a-z followed by `suffix`.
  static std::string createTmpName(const std::string& folder, const std::string& suffix);

  // Removes a folder (it must be empty) or a regular file; false otherwise.
  static bool remove(const std::string& path);

  // Moves a regular file to `to` (into it when `to` is a folder): renames it,
  // or else copies it and removes the source only when the copy succeeded.
  static bool move(const std::string& from, const std::string& to);

  // Splits a file-name pattern into literal runs and single "*" and "?".
  static std::vector<std::string> compilePattern(const std::string& pattern);
  // Whether `name` matches the tokens. The name need not end where the
  // pattern does: *.log matches x.log.1.
  static bool match(const std::string& name, const std::vector<std::string>& tokens);
  // One token of match: `pos` is the current position (npos when unset
  // after a "*"), `start` where the next literal is searched from.
  static bool matchInternal(const std::string& name, std::string token, unsigned long& pos,
                            unsigned long& start);
  // Removes every entry of `folder` whose name matches `pattern` ("." and
  // ".." excepted): folders with the folder call, anything else, symbolic
  // links included, with the file call. True when every removal succeeded;
  // false also when the folder cannot be read.
  static bool removeFiles(const std::string& pattern, const std::string& folder);

  // Rewrites the absolute `path` relative to the absolute folder `base` (a
  // file's folder when `base` is a file), with "../" for each level to climb:
  // /a/b/c relative to /a/x is ../b/c; a path equal to the base gives ".".
  // False, with `path` unchanged, when either is relative or the base is not
  // an existing folder or file.
  static bool makePathRelative(std::string& path, const std::string& base);
  // Rewrites the relative `path` onto the absolute folder `base` (a file's
  // folder when `base` is a file), each leading "../" climbing one level.
  // False, with `path` unchanged, as for makePathRelative.
  static bool makePathAbsolute(std::string& path, const std::string& base);
};

}  // namespace BaseUtilT
