// The small-file reader meets every kind of thing that can stand under a
// file's name: only a regular file is read, nothing blocks.
#include "platform/regular_file.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/temp_dir_testing.h"

namespace {

TEST(RegularFileTest, ReadsOnlyARegularFileAndNeverBlocks) {
  const std::string dir = make_temp_dir("hdregular");
  ASSERT_FALSE(dir.empty());
  std::ofstream(dir + "/plain") << "bytes\r\n";
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("plain", (dir + "/link").c_str()), 0);
  ASSERT_EQ(symlink("nothing", (dir + "/dangling").c_str()), 0);
  ASSERT_EQ(mkdir((dir + "/folder").c_str(), 0700), 0);
  // A socket: opening it fails with ENXIO.
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = dir + "/sock";
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, sock_path.c_str(), sock_path.size() + 1);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  struct Case {
    std::string path;
    Links links;
    RegularRead want;
  } cases[] = {
      {dir + "/plain", Links::Refuse, RegularRead::Ok},
      {dir + "/link", Links::Follow, RegularRead::Ok},
      {dir + "/link", Links::Refuse, RegularRead::NotRegular},
      {dir + "/dangling", Links::Refuse, RegularRead::NotRegular},
      {dir + "/dangling", Links::Follow, RegularRead::Missing},
      {dir + "/missing", Links::Refuse, RegularRead::Missing},
      {dir + "/fifo", Links::Follow, RegularRead::NotRegular},
      {dir + "/folder", Links::Follow, RegularRead::NotRegular},
      {dir + "/sock", Links::Follow, RegularRead::NotRegular},
      {"/dev/null", Links::Follow, RegularRead::NotRegular},
      {"/dev/zero", Links::Follow, RegularRead::NotRegular},
      {"/dev/full/HOURDESK.TBL", Links::Refuse, RegularRead::Failed},  // a path through a device
      {dir + "/plain/x", Links::Refuse, RegularRead::Failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string out = "old";
    EXPECT_EQ(read_regular_file(c.path, &out, c.links), c.want);
    EXPECT_EQ(out, c.want == RegularRead::Ok ? "bytes\r\n" : "");
  }
  close(sock);
  std::filesystem::remove_all(dir);
}

// A regular file comes back whole and byte for byte whatever its length,
// the empty one and those around the reader's piece size included.
TEST(RegularFileTest, ReadsAFileOfAnyLengthWhole) {
  const std::string dir = make_temp_dir("hdregular");
  ASSERT_FALSE(dir.empty());
  for (std::size_t length : {0u, 1u, 65535u, 65536u, 65537u, 300001u}) {
    SCOPED_TRACE(length);
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    std::ofstream(dir + "/file", std::ios::binary | std::ios::trunc) << bytes;
    std::string out = "old";
    ASSERT_EQ(read_regular_file(dir + "/file", &out, Links::Follow), RegularRead::Ok);
    EXPECT_TRUE(out == bytes);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
