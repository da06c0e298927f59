#include "support/test_support.h"

#include <dirent.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace vorbel::test {

TempDir::TempDir(bool enter) {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vorbel-test-XXXXXX";
  char* made = ::mkdtemp(tmpl.data());
  if (made == nullptr) {
    ADD_FAILURE() << "cannot make a temporary directory";
    return;
  }
  path_ = made;
  if (enter) {
    previous_cwd_ = std::filesystem::current_path().string();
    std::filesystem::current_path(path_);
  }
}

TempDir::~TempDir() {
  if (!previous_cwd_.empty()) std::filesystem::current_path(previous_cwd_);
  if (path_.empty()) return;
  std::error_code ec;
  // Files a test made read-only, or directories without write bits, must
  // not keep the tree alive.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(
        it->path(), std::filesystem::perms::owner_all,
        std::filesystem::perm_options::add | std::filesystem::perm_options::nofollow, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::operator/(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

void WriteFile(const std::string& name, const Bytes& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << "cannot write " << name;
}

void WriteFile(const std::string& name, std::string_view text) {
  WriteFile(name, Bytes(text.begin(), text.end()));
}

Bytes ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << name;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& name) {
  struct stat st;
  return ::lstat(name.c_str(), &st) == 0;
}

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void AppendU8(Bytes& b, uint8_t v) { b.push_back(v); }

void AppendU16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

void AppendU32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void AppendBytes(Bytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }

void AppendBytes(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) AppendBytes(out, p);
  return out;
}

Bytes V0ObjectSized(uint16_t type, uint16_t id, int32_t data_size, const Bytes& body) {
  Bytes b;
  AppendU16(b, type);
  AppendU16(b, id);
  AppendU32(b, static_cast<uint32_t>(data_size));
  AppendBytes(b, body);
  return b;
}

Bytes V0Object(uint16_t type, uint16_t id, const Bytes& body) {
  return V0ObjectSized(type, id, static_cast<int32_t>(body.size()), body);
}

Bytes V1Object(uint16_t type, uint16_t id, uint16_t master, const Bytes& body) {
  Bytes b;
  AppendBytes(b, std::string_view("ZUNKAT"));
  AppendU16(b, type);
  AppendU16(b, id);
  AppendU16(b, master);
  AppendU32(b, 0);
  AppendU32(b, static_cast<uint32_t>(body.size()));
  AppendBytes(b, body);
  return b;
}

std::string InChildAsUser(const std::function<std::string()>& check) {
  int fds[2];
  if (::pipe(fds) != 0) return "cannot make a pipe";
  const pid_t pid = ::fork();
  if (pid < 0) return "cannot fork";
  if (pid == 0) {
    ::close(fds[0]);
    std::string result;
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
         ::setresuid(kNobody, kNobody, kNobody) != 0)) {
      result = "cannot become user " + std::to_string(kNobody);
    } else {
      try {
        result = check();
      } catch (const std::exception& e) {
        result = std::string("exception: ") + e.what();
      }
    }
    const char* p = result.data();
    size_t left = result.size();
    while (left > 0) {
      const ssize_t n = ::write(fds[1], p, left);
      if (n <= 0) break;
      p += n, left -= static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string result;
  char buf[512];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) result.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) result += "(the child did not end normally)";
  return result;
}

std::string Hex(const Bytes& b) {
  std::string out;
  char cell[4];
  for (size_t i = 0; i < b.size(); ++i) {
    std::snprintf(cell, sizeof cell, "%02x", b[i]);
    if (i) out += (i % 16 == 0) ? '\n' : ' ';
    out += cell;
  }
  return out;
}

}  // namespace vorbel::test
