/*
 * Keeps the log's lines in memory, picks those to show, and appends each batch's lines to a file
 * of limited size. Lines are escaped once, as they are added, so the shown text and the full text
 * are both built from the same stored form. StateFolder gives the folder that the model puts its
 * log file in, and BatchHead makes the dated line that can head a batch there.
 */
#include "windowlog.h"

#include <cstdlib>
#include <ctime>
#include <memory>
#include <utility>

#include "log.h"
#include "pathnames.h"
#include "platform.h"

namespace vorbel {

const std::string& WindowLog::Add(std::string_view line) {
  lines_.push_back(Escaped(line));
  return lines_.back();
}

bool WindowLog::Shows(std::string_view line) const {
  return !only_problems_ || IsProblemLine(line);
}

std::string WindowLog::Shown() const {
  std::string shown;
  for (const std::string& line : lines_) {
    if (!Shows(line)) continue;
    if (!shown.empty()) shown += '\n';
    shown += line;
  }
  return shown;
}

std::string WindowLog::Text() const {
  std::string text;
  for (const std::string& line : lines_) text += line + '\n';
  return text;
}

namespace {

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

}  // namespace

// Returns an empty text when the environment names no usable folder; the model then gives LogFile
// an empty path, and Append writes nothing.
std::string StateFolder() {
#ifdef _WIN32
  const std::string local = Environment("LOCALAPPDATA");
  return local.empty() ? std::string() : AbsolutePath(local, "C:/") + "/vorbelconv";
#else
  const std::string state = Environment("XDG_STATE_HOME");
  // A relative XDG_STATE_HOME is to be ignored, as an unset one.
  if (!state.empty() && state[0] == '/') return JoinPath(AbsolutePath(state, "/"), "vorbelconv");
  const std::string home = Environment("HOME");
  if (home.empty() || home[0] != '/') return {};
  return JoinPath(AbsolutePath(home, "/"), ".local/state/vorbelconv");
#endif
}

std::string BatchHead(std::string_view verb, std::string_view folder) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(date) + " " + std::string(verb) + " in " +
         Escaped(NativePath(std::string(folder)));
}

void WriteTextFile(const std::string& name, std::string_view text) {
  std::unique_ptr<FileStream> file = CurrentFileSystem().Create(name);
  file->Write(text.data(), static_cast<int64_t>(text.size()));
  file->Close();
}

bool LogFile::Append(const std::string& head, const std::vector<std::string>& lines) {
  if (path_.empty()) return false;
  std::string text = head + '\n';
  for (const std::string& line : lines) text += line + '\n';
  try {
    FileSystem& fs = CurrentFileSystem();
    if (!MakeFolders(ParentPath(path_))) return false;
    std::unique_ptr<FileStream> file;
    // A file already there is opened rather than created, so that earlier batches stay in it.
    if (fs.Look(path_).kind == NameKind::kNone) {
      file = fs.CreateNew(path_);
    } else {
      file = fs.Open(path_, OpenMode::kReadWrite);
    }
    file->SeekEnd();
    file->Write(text.data(), static_cast<int64_t>(text.size()));
    // Measured after the write, so the limit counts the new lines too.
    const int64_t size = file->Size();
    if (size <= kLimit) {
      file->Close();
      return true;
    }
    // Too long: the file keeps its last kLimit bytes, from the first line
    // that begins in them.
    std::string tail(static_cast<size_t>(kLimit), '\0');
    file->Seek(size - kLimit);
    tail.resize(static_cast<size_t>(file->Read(tail.data(), kLimit)));
    file->Close();
    // The cut can fall inside a line: a tail of "ed\n2 files\n" has start 2, loses its first 3
    // bytes and keeps "2 files\n". Without any line end, nothing is dropped.
    const size_t start = tail.find('\n');
    tail.erase(0, start == std::string::npos ? 0 : start + 1);
    WriteTextFile(path_, tail);
    return true;
  } catch (const EFileError&) {
    // A file error costs only the log entry; the caller learns of it through the result.
    return false;
  }
}

}  // namespace vorbel
