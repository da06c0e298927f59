// vorbelconv-thumbnailer run as a file manager runs it: its PNG read back
// (pixels and keys), its exit status, and what it leaves of the output
// when it fails.
#include "thumbnailer.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "mapgen.h"
#include "mappicture.h"
#include "support/system.h"
#include "support/test_support.h"

namespace vorbel {
namespace {

using test::Bytes;
using test::FileExists;
using test::ProgramRun;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

ProgramRun Thumbnailer(const std::string& dir, const std::vector<std::string>& args) {
  return test::RunProgram(test::BuiltProgram("vorbelconv-thumbnailer"), args, dir);
}

// A PNG read back: its size and RGBA pixels, and the keys of its tEXt
// chunks. ok is false when libpng cannot read it.
struct Png {
  bool ok = false;
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
  std::map<std::string, std::string> text;
};

Png ReadPng(const Bytes& bytes) {
  Png png;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return png;
  image.format = PNG_FORMAT_RGBA;
  png.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, png.rgba.data(), 0, nullptr)) return png;
  png.width = static_cast<int>(image.width);
  png.height = static_cast<int>(image.height);
  // The chunks after the signature: length (big-endian), type, data, CRC.
  for (size_t at = 8; at + 12 <= bytes.size();) {
    const uint32_t length = uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 |
                            uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
    const std::string type(bytes.begin() + at + 4, bytes.begin() + at + 8);
    if (type == "tEXt") {
      const std::string data(bytes.begin() + at + 8, bytes.begin() + at + 8 + length);
      const size_t zero = data.find('\0');
      png.text[data.substr(0, zero)] = data.substr(zero + 1);
    }
    at += 12 + length;
  }
  png.ok = true;
  return png;
}

int64_t ModifiedSeconds(const std::string& name) {
  struct stat st;
  EXPECT_EQ(::stat(name.c_str(), &st), 0);
  return st.st_mtime;
}

TEST(Thumbnailer, WritesThePictureWithTheKeysOfTheFreedesktopThumbnails) {
  TempDir dir;
  mapgen::MapParams params;
  params.width = 300;
  params.height = 100;
  WriteFile(dir / "sea map.vbl", mapgen::MakeMap(params));
  const ProgramRun run = Thumbnailer(dir.path(), {"-s", "128", "sea map.vbl", "out.png"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");

  const Png png = ReadPng(ReadFile(dir / "out.png"));
  ASSERT_TRUE(png.ok);
  const MapPicture picture = DrawMapPicture(dir / "sea map.vbl", 128);
  EXPECT_EQ(png.width, 128);
  EXPECT_EQ(png.height, 43);
  EXPECT_EQ(png.rgba, picture.rgba);
  EXPECT_EQ(png.text.at("Thumb::URI"), FileUri(dir / "sea map.vbl"));
  EXPECT_EQ(png.text.at("Thumb::URI").find(' '), std::string::npos);
  EXPECT_EQ(png.text.at("Thumb::MTime"), std::to_string(ModifiedSeconds(dir / "sea map.vbl")));
  EXPECT_EQ(png.text.at("Software"), "Vorbel Converter 0.1");

  // Given as a URI, the map is the same and the URI is kept as given; a
  // converted map draws too, at the default size.
  const ProgramRun by_uri = Thumbnailer(dir.path(), {FileUri(dir / "sea map.vbl"), "uri.png"});
  EXPECT_EQ(by_uri.status, 0) << by_uri.err;
  const Png from_uri = ReadPng(ReadFile(dir / "uri.png"));
  EXPECT_EQ(from_uri.width, 256);
  EXPECT_EQ(from_uri.text.at("Thumb::URI"), FileUri(dir / "sea map.vbl"));
}

TEST(Thumbnailer, WritesNothingForAFileItCannotDraw) {
  TempDir dir;
  WriteFile(dir / "note.txt", std::string_view("A note, not a map."));
  WriteFile(dir / "empty.vbl", std::string_view("KVX0"));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;  // the start of standard error
  } cases[] = {
      {{"note.txt", "out.png"},
       1,
       "vorbelconv-thumbnailer: note.txt: This is not a valid Vorbel file.\n"},
      {{"missing.vbl", "out.png"}, 1, "vorbelconv-thumbnailer: Cannot open file missing.vbl: "},
      {{"empty.vbl", "out.png"},
       1,
       "vorbelconv-thumbnailer: empty.vbl: The map has no cells to draw.\n"},
      {{"http://example.org/a.vbl", "out.png"}, 1, "vorbelconv-thumbnailer: http://example.org/"},
      {{"-s", "0", "empty.vbl", "out.png"}, 2, "vorbelconv-thumbnailer: "},
      {{"empty.vbl"}, 2, "vorbelconv-thumbnailer: "},
  };
  for (const Case& c : cases) {
    // The file manager's output file, made before the run, stays as it was.
    WriteFile(dir / "out.png", std::string_view("before"));
    const ProgramRun run = Thumbnailer(dir.path(), c.args);
    EXPECT_EQ(run.status, c.status) << c.args[0];
    EXPECT_EQ(run.err.substr(0, c.message.size()), c.message) << c.args[0];
    EXPECT_EQ(ReadFile(dir / "out.png"), test::Text("before")) << c.args[0];
  }
  // Nor is a new output made, or anything else in the folder.
  ASSERT_TRUE(std::filesystem::remove(test::PathOf(dir / "out.png")));
  EXPECT_EQ(Thumbnailer(dir.path(), {"note.txt", "out.png"}).status, 1);
  EXPECT_EQ(test::ListDir(dir.path()), (std::vector<std::string>{"empty.vbl", "note.txt"}));
}

TEST(FileUri, WritesOutEveryByteThatAUriPathCannotHold) {
  struct Case {
    std::string path, uri;
  } cases[] = {
      {"/maps/a.vbl", "file:///maps/a.vbl"},
      {"/maps/sea map#2?.vbl", "file:///maps/sea%20map%232%3F.vbl"},
      {"/m/\xC3\xBC%\x80.vbl", "file:///m/%C3%BC%25%80.vbl"},  // UTF-8, a '%', a Latin-1 byte
      {"/m/(a)+b=c;d@e:f,g!h$i&j'k*~.vbl", "file:///m/(a)+b=c;d@e:f,g!h$i&j'k*~.vbl"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileUri(c.path), c.uri);
    EXPECT_EQ(PathOfFileUri(c.uri), c.path);
  }
  const std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(FileUri("a.vbl"), FileUri(cwd + "/a.vbl"));
  EXPECT_EQ(FileUri("./sub/../a.vbl"), FileUri(cwd + "/a.vbl"));
  EXPECT_EQ(PathOfFileUri("file://localhost/a.vbl"), "/a.vbl");
  for (const char* other :
       {"http://host/a.vbl", "file://host/a.vbl", "file:///a%2", "file:///%zz"}) {
    EXPECT_EQ(PathOfFileUri(other), std::nullopt) << other;
  }
}

}  // namespace
}  // namespace vorbel
