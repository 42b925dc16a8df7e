/*
 * Checks how configuration text ends up in the settings and in the drive folders. Tables of input
 * and expected result go through apply_config_text(), while two tests use read_config() for an
 * absent file and a real one on disk. The settings and paths are global, so the fixture resets
 * them around each test, and the table loops reset the settings again before each case.
 */
#include "platform/config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/temp_dir_testing.h"

namespace {

// Resets before a test so it starts from the defaults, and after it so that nothing leaks into
// other tests of the same program.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_settings();
    reset_paths();
  }
  void TearDown() override {
    reset_settings();
    reset_paths();
  }
};

TEST_F(ConfigTest, LinesSetTheirSettings) {
  struct Case {
    const char* text;
    // A pointer to member lets one table check different string settings; a setting of another
    // type needs its own test.
    std::string Settings::*field;
    const char* value;
  };
  // The literal holding \x1A is split in two because a hex escape takes in every hex digit that
  // follows, and the D and A of DATA are such digits. The key of 30 letters in the last case is
  // one over the limit, so it is ignored and BACKUP from the line before stands.
  const Case cases[] = {
      {"DATA=C:\\HD\r\n", &Settings::data_dir, "C:\\HD\\"},
      {"DATA=C:\\HD\\\r\n", &Settings::data_dir, "C:\\HD\\"},
      {"  data = c:\\hd  \r\n", &Settings::data_dir, "c:\\hd\\"},
      {"DATA=/srv/hours/\r\n", &Settings::data_dir, "/srv/hours/"},
      {"DATA=C:\\HD", &Settings::data_dir, "C:\\HD\\"},  // unterminated last line
      {"DATA=C:\\HD\n", &Settings::data_dir, "C:\\HD\\"},
      {"SYSTEM=\r\n", &Settings::system_dir, "\\"},
      {"BACKUP=B:\r\n", &Settings::backup_dir, "B:\\"},
      {"ID=X\r\n", &Settings::id_dir, "X\\"},
      {"EXPORT=B:XFER.DAT\r\n", &Settings::export_file, "B:XFER.DAT"},
      {"Archive=old\\HOURS.ARK\r\n", &Settings::archive_file, "old\\HOURS.ARK"},
      {"PRINTER=lpr -P office\r\n", &Settings::printer, "lpr -P office"},
      {"DATA=A\r\nDATA=B\r\n", &Settings::data_dir, "B\\"},  // the later line wins
      {"DATA=a=b\r\n", &Settings::data_dir, "a=b\\"},
      {"* DATA=C:\\X\r\n\r\n   \r\n\x1A"
       "DATA=C:\\Y\r\n",
       &Settings::data_dir, ""},
      {"SOMEKEY=1\r\nDATA1=2\r\n", &Settings::data_dir, ""},
      {"BACKUP=C:\\BAK\r\nABCDEFGHIJKLMNOPQRSTUVWXYZABCD=1\r\n", &Settings::backup_dir, "C:\\BAK\\"},
  };
  for (const Case& c : cases) {
    // Without this, the cases that expect an empty data_dir would see the value of an earlier
    // case.
    reset_settings();
    std::string message;
    EXPECT_EQ(apply_config_text(c.text, &message), ConfigStatus::Ok) << c.text;
    EXPECT_EQ(g_settings.*c.field, c.value) << c.text;
  }
}

TEST_F(ConfigTest, PrintCodeNamesTheCodeOfPrintedBytes) {
  // The empty text shows what stands when no PRINTCODE line is given; the others cover letter
  // case, spaces and both spellings of UTF-8.
  const std::pair<const char*, PrintCode> cases[] = {
      {"", PrintCode::Automatic},
      {"PRINTCODE=CP437\r\n", PrintCode::Cp437},
      {"printcode = cp437", PrintCode::Cp437},
      {"PRINTCODE=UTF-8\r\n", PrintCode::Utf8},
      {"PRINTCODE=utf8\r\n", PrintCode::Utf8},
  };
  for (const auto& [text, code] : cases) {
    reset_settings();
    std::string message;
    EXPECT_EQ(apply_config_text(text, &message), ConfigStatus::Ok) << text;
    EXPECT_EQ(g_settings.print_code, code) << text;
  }
}

TEST_F(ConfigTest, DefaultsStandWithoutBackslash) {
  std::string message;
  EXPECT_EQ(read_config("NO_SUCH.INI", &message), ConfigStatus::Missing);
  EXPECT_EQ(g_settings.data_dir, "");
  EXPECT_EQ(g_settings.system_dir, "");
  // The default is "A:" without a separator: as_directory() runs on values from the file, not on
  // defaults.
  EXPECT_EQ(g_settings.backup_dir, "A:");
  EXPECT_EQ(g_settings.export_file, "A:XFER.DAT");
  EXPECT_EQ(g_settings.archive_file, "HOURDESK.ARK");
  EXPECT_EQ(g_settings.printer, "lp");
  EXPECT_EQ(g_settings.password_key, kDefaultPasswordKey);
}

TEST_F(ConfigTest, MalformedLinesGiveTheMessage) {
  struct Case {
    const char* text;
    const char* message;
  };
  // The messages quote the line trimmed but in its own letter case, as 'timerwarn=ten' shows.
  // PWKEY=256 passes the three-digit limit and fails the range test; PWKEY=abc fails because
  // without 0x it is read as decimal; TIMERWARN=10000 fails on its five digits.
  const Case cases[] = {
      {"DATA=C:\\OK\r\n  just words  \r\nSYSTEM=S\r\n", "\nINVALID LINE ITEM IN .INI FILE:\n  Line='just words'"},
      {"PWKEY=256\r\n", "\nINVALID LINE ITEM IN .INI FILE:\n  Line='PWKEY=256'"},
      {"PWKEY=abc", "\nINVALID LINE ITEM IN .INI FILE:\n  Line='PWKEY=abc'"},
      {"PWKEY=\r\n", "\nINVALID LINE ITEM IN .INI FILE:\n  Line='PWKEY='"},
      {"TIMERWARN=-1\r\n", "\nINVALID LINE ITEM IN .INI FILE:\n  Line='TIMERWARN=-1'"},
      {"timerwarn=ten\r\n", "\nINVALID LINE ITEM IN .INI FILE:\n  Line='timerwarn=ten'"},
      {"TIMERWARN=10000\r\n", "\nINVALID LINE ITEM IN .INI FILE:\n  Line='TIMERWARN=10000'"},
      {"PRINTCODE=latin1\r\n", "\nINVALID LINE ITEM IN .INI FILE:\n  Line='PRINTCODE=latin1'"},
  };
  for (const Case& c : cases) {
    reset_settings();
    std::string message;
    EXPECT_EQ(apply_config_text(c.text, &message), ConfigStatus::BadLine) << c.text;
    EXPECT_EQ(message, c.message);
  }
  // Lines before the bad one were applied, lines after it were not.
  reset_settings();
  std::string message;
  // The first case has a good line on either side of the bad one, which shows where reading
  // stopped.
  EXPECT_EQ(apply_config_text(cases[0].text, &message), ConfigStatus::BadLine);
  EXPECT_EQ(g_settings.data_dir, "C:\\OK\\");
  EXPECT_EQ(g_settings.system_dir, "");
}

TEST_F(ConfigTest, PasswordKeyAndDriveLines) {
  std::string message;
  // Drive values may be host folders with or without a final slash; both must give one clean join
  // in host_path().
  ASSERT_EQ(apply_config_text("PWKEY=0x7f\r\nA:=/media/usb\r\nb: = /mnt/b/\r\n", &message), ConfigStatus::Ok);
  EXPECT_EQ(g_settings.password_key, 0x7F);
  EXPECT_EQ(host_path("A:XFER.DAT"), "/media/usb/XFER.DAT");
  EXPECT_EQ(host_path("B:\\BAK\\X"), "/mnt/b/BAK/X");
  // No reset in between: the new key replaces 0x7F, while the hours, not named so far, are still
  // the default 10.
  ASSERT_EQ(apply_config_text("PWKEY=200\r\n", &message), ConfigStatus::Ok);
  EXPECT_EQ(g_settings.password_key, 200);
  EXPECT_EQ(g_settings.timer_warn_hours, 10);
  ASSERT_EQ(apply_config_text("TimerWarn = 0\r\n", &message), ConfigStatus::Ok);
  EXPECT_EQ(g_settings.timer_warn_hours, 0);
  // A drive line's value is not an export name: EXPORT stays untouched.
  EXPECT_EQ(g_settings.export_file, "A:XFER.DAT");
}

TEST_F(ConfigTest, ReadsAFileOfLongLinesWhole) {
  std::string dir = make_temp_dir("hdcfg");
  ASSERT_FALSE(dir.empty());
  // 305 characters, to show that no fixed line length cuts the value.
  std::string long_dir = "/srv/" + std::string(300, 'x');
  std::string path = dir + "/hourdesk.ini";  // lower case on disk
  // Binary mode, so the CR LF pairs and the Ctrl-Z reach the disk as written.
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::string text = "* comment\r\nDATA=" + long_dir + "\r\nEXPORT=B:X.DAT\r\n\x1A";
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  std::string message;
  // Asks for the name in capitals though the file on disk is in lower case, so the lookup has to
  // ignore case.
  EXPECT_EQ(read_config(dir + "/HOURDESK.INI", &message), ConfigStatus::Ok);
  EXPECT_EQ(g_settings.data_dir, long_dir + "\\");
  EXPECT_EQ(g_settings.export_file, "B:X.DAT");
  std::filesystem::remove_all(dir);
}

}  // namespace
