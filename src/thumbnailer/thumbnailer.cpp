/*
 * Turns a map into a PNG thumbnail for a file manager, from the command line to the finished file.
 * RunThumbnailer parses the arguments and passes them to Thumbnail, which works out both a local
 * path and a file URI from the input, draws the picture within a time limit, encodes it in memory
 * and writes it out last. A failure before that last step therefore leaves the output untouched.
 * FileUri and PathOfFileUri convert between the two forms of a name, byte by byte, so names need
 * not be valid text.
 */
#include "thumbnailer.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "arguments.h"
#include "lines.h"
#include "platform.h"
#include "version.h"

namespace vorbel {

namespace {

constexpr std::string_view kFooter =
    R"(INPUT is a Vorbel map of either version, given as a path or as a file://
URI. Each cell is drawn in the colour of its tile number; a map larger than
SIZE x SIZE is shrunk so that each pixel is the mean of the cells it
covers, a smaller one enlarged by a whole factor, its proportions kept.
Cells that a damaged map does not hold are transparent. The PNG carries the
keys Thumb::URI and Thumb::MTime of the freedesktop thumbnails; OUTPUT is
replaced only once the picture is whole.

Exit status:
  0  the picture was written
  1  INPUT is no map, cannot be read, holds no cells or takes longer than
     SECONDS to draw, or OUTPUT cannot be written; OUTPUT is as it was
  2  wrong usage)";

void Report(std::FILE* err, std::string_view message) { ReportError(err, message, kThumbnailer); }

// The percent sign is not in the set, so a literal one is escaped as %25 and decoding gives the
// same bytes back. The slash is kept, as it separates folders.
bool KeptInUri(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("/-._~!$&'()*+,;=:@").find(static_cast<char>(c)) !=
             std::string_view::npos;
}

// Returns true when text begins with a URI's scheme and "://".
bool IsUri(std::string_view text) {
  const size_t colon = text.find("://");
  if (colon == std::string_view::npos || colon == 0) return false;
  const auto scheme_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.';
  };
  return std::all_of(text.begin(), text.begin() + colon, scheme_char);
}

// Returns the value of a hexadecimal digit in either case, or -1 for any other character.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes bytes to a new file beside output and renames it over output, so
// that output is either as it was or whole. Returns the reason of a
// failure, or an empty text.
std::string WriteReplacing(const std::string& output, const std::vector<uint8_t>& bytes) {
  // The new file lies in the same folder because rename() cannot cross file systems. mkostemp
  // replaces the six X in place, hence the writable string.
  std::string temp = output + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  int error = 0;
  // write() may take fewer bytes than offered, so the loop goes on from done; a call broken off by
  // a signal is tried again.
  for (size_t done = 0; done < bytes.size() && error == 0;) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      error = errno;
    }
  }
  // Some file systems report a failed write only at close(), so its result counts too, unless an
  // earlier error is already noted.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), output.c_str()) != 0) error = errno;
  if (error == 0) return {};
  ::unlink(temp.c_str());
  // The text comes from the saved error, as unlink() may have changed errno.
  return std::strerror(error);
}

// Appends a PNG chunk of this type and data to png.
void AppendChunk(std::vector<uint8_t>& png, const char type[4], const std::string& data) {
  // PNG stores its numbers with the highest byte first: 13 becomes 0, 0, 0, 13.
  const auto put32 = [&png](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<uint8_t>(v >> shift));
  };
  put32(static_cast<uint32_t>(data.size()));
  // The checksum covers the type and the data but not the length, so its start is marked after the
  // length.
  const size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  put32(
      static_cast<uint32_t>(::crc32(0, png.data() + start, static_cast<uInt>(png.size() - start))));
}

// Writes the picture of input to output; returns the exit status.
int Thumbnail(const std::string& input, const std::string& output, int side, int seconds,
              std::FILE* err) {
  // The path opens the file; the URI goes into the PNG. A URI given by the caller is stored
  // exactly as it came, since whoever looks the thumbnail up compares that text.
  std::string path = input, uri;
  if (IsUri(input)) {
    const std::optional<std::string> local = PathOfFileUri(input);
    if (!local) {
      Report(err, input + ": Only local files can be drawn.");
      return 1;
    }
    path = *local;
    uri = input;
  } else {
    uri = FileUri(input);
  }

  // The steady clock keeps the limit right when the system's time is set meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  MapPicture picture;
  try {
    picture = DrawMapPicture(path, side,
                             [deadline] { return std::chrono::steady_clock::now() > deadline; });
  } catch (const EPictureAbandoned&) {
    Report(err, path + ": Drawing it takes longer than " + std::to_string(seconds) + " s.");
    return 1;
  } catch (const std::exception& e) {
    Report(err, e.what());
    return 1;
  }
  if (picture.rgba.empty()) {
    Report(err, path + ": The map has no cells to draw.");
    return 1;
  }

  const std::vector<uint8_t> png = ThumbnailPng(picture, uri);
  if (png.empty()) {
    Report(err, path + ": The picture cannot be made into a PNG.");
    return 1;
  }
  if (const std::string reason = WriteReplacing(output, png); !reason.empty()) {
    Report(err, "Cannot write file " + output + ": " + reason);
    return 1;
  }
  return 0;
}

}  // namespace

std::string FileUri(const std::string& path) {
  std::string absolute = path;
  if (absolute.empty() || absolute[0] != '/') {
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    absolute = (cwd / path).lexically_normal().string();
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (const char ch : absolute) {
    const auto c = static_cast<unsigned char>(ch);
    if (KeptInUri(c)) {
      uri += ch;
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri;
}

std::optional<std::string> PathOfFileUri(const std::string& uri) {
  std::string_view rest = uri;
  if (rest.substr(0, 7) != "file://") return std::nullopt;
  rest.remove_prefix(7);
  if (rest.substr(0, 9) == "localhost") rest.remove_prefix(9);
  // Any other host leaves its name in front of the first slash and is turned away here.
  if (rest.empty() || rest[0] != '/') return std::nullopt;
  std::string path;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path += rest[i];
      continue;
    }
    // Both digits must lie within the text: "%4" at the end gives -1 for high, and then the second
    // digit is not looked at.
    const int high = i + 2 < rest.size() ? HexDigit(rest[i + 1]) : -1;
    const int low = high >= 0 ? HexDigit(rest[i + 2]) : -1;
    if (low < 0) return std::nullopt;
    path += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return path;
}

// Encodes the picture and adds the thumbnail's keys. libpng's simplified interface writes no text
// chunks, so they are spliced into its finished output. An empty result means failure.
std::vector<uint8_t> ThumbnailPng(const MapPicture& picture, const std::string& uri) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(picture.size.width);
  image.height = static_cast<png_uint_32>(picture.size.height);
  image.format = PNG_FORMAT_RGBA;  // 8 bits, alpha not premultiplied, as the picture is
  // Compressed for speed: half the time of the default for a picture of a
  // small map, and no larger, as the big blocks of one colour leave the
  // filters little to find.
  image.flags = PNG_IMAGE_FLAG_FAST;
  png_alloc_size_t size = 0;
  // This first call only asks how much room the encoding needs. The row stride of 0 means that the
  // rows follow each other without gaps.
  if (!png_image_write_get_memory_size(image, size, 0, picture.rgba.data(), 0, nullptr)) return {};
  std::vector<uint8_t> encoded(size);
  if (!png_image_write_to_memory(&image, encoded.data(), &size, 0, picture.rgba.data(), 0,
                                 nullptr)) {
    return {};
  }
  // The write call has set size to the bytes really used.
  encoded.resize(size);

  // The keys go right after the header chunk: the signature (8 bytes) and
  // IHDR (length, type, 13 bytes, CRC).
  constexpr size_t kAfterHeader = 8 + 4 + 4 + 13 + 4;
  if (encoded.size() < kAfterHeader) return {};
  std::vector<uint8_t> png(encoded.begin(), encoded.begin() + kAfterHeader);
  // Whole seconds, rounded down also before 1970.
  int64_t seconds = picture.modified_ns / 1000000000;
  // Division cuts towards zero: -1500000000 ns gives -1 with a negative remainder, and the step
  // down makes it -2.
  if (picture.modified_ns % 1000000000 < 0) --seconds;
  const std::string software = std::string(kProgramName) + " " + std::string(kProgramVersion);
  // A zero byte separates key and text in a tEXt chunk. It is added as a character, because a
  // string literal would end at it.
  AppendChunk(png, "tEXt", std::string("Thumb::URI") + '\0' + uri);
  AppendChunk(png, "tEXt", std::string("Thumb::MTime") + '\0' + std::to_string(seconds));
  AppendChunk(png, "tEXt", std::string("Software") + '\0' + software);
  png.insert(png.end(), encoded.begin() + kAfterHeader, encoded.end());
  return png;
}

int RunThumbnailer(int argc, char** argv, std::FILE* out, std::FILE* err) {
  CLI::App app("Writes the picture of a Vorbel map as a PNG, for the desktop's file managers.",
               kThumbnailer);
  app.footer(std::string(kFooter));
  // Keeps an absolute path, which begins with a slash, from being read as an option.
  app.allow_windows_style_options(false);
  const std::string version = std::string(kProgramName) + " " + std::string(kProgramVersion);
  app.set_version_flag("--version", version, "Print the version and exit");
  // The parser writes into these variables; an option that is not given leaves its default in
  // place.
  int side = kDefaultPictureSide, seconds = kDefaultTimeLimit;
  std::string input, output;
  app.add_option("-s,--size", side, "The largest width and height of the picture, in pixels")
      ->type_name("SIZE")
      ->check(CLI::Range(1, kMaxPictureSide));
  app.add_option("-t,--time-limit", seconds, "Give up on a map that takes longer to draw")
      ->type_name("SECONDS")
      ->check(CLI::Range(1, 3600));
  app.add_option("INPUT", input, "The map")->required()->type_name("");
  app.add_option("OUTPUT", output, "The PNG file to write")->required()->type_name("");
  // A value here means that the run ends with that status, without drawing anything.
  if (const std::optional<int> done =
          ParseArguments(app, argc, argv, version, kThumbnailer, out, err)) {
    return *done;
  }
  return Thumbnail(input, output, side, seconds, err);
}

}  // namespace vorbel
