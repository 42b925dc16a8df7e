#include "platform/printer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/temp_dir_testing.h"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class PrinterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_paths();
    // A fresh folder per run: ctest runs the tests side by side, and other
    // builds of the same tests may run at the same time on this machine.
    dir_ = make_temp_dir("hd_printer_");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    reset_paths();
    reset_settings();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  // An executable shell script in the test's folder; its path.
  std::string script(const std::string& name, const std::string& body) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::system(("chmod +x '" + path + "'").c_str());
    return path;
  }
  std::string dir_;
};

TEST_F(PrinterTest, ReadyWhenTheCommandOrDeviceCanTakeAJob) {
  struct Case {
    std::string setting;
    bool ready;
  } cases[] = {
      {"cat", true},
      {"lp-that-is-not-installed", false},
      {"cat -u", true},
      {"/bin/cat", true},  // an executable path is a command
      {"/dev/null", true},
      {dir_ + "/new.prn", true},  // created at the first job
      {dir_ + "/no/such/folder/out.prn", false},
      {"", false},
      {"   ", false},
  };
  for (const Case& c : cases) EXPECT_EQ(printer_ready(c.setting), c.ready) << c.setting;
}

TEST_F(PrinterTest, AFileIsAppendedTo) {
  std::string file = dir_ + "/out.prn";
  std::ofstream(file) << "before\n";
  PrinterJob job;
  ASSERT_TRUE(job.start(file));
  EXPECT_TRUE(job.write("page 1\f"));
  EXPECT_TRUE(job.finish());
  EXPECT_EQ(read_file(file), "before\npage 1\f");
  EXPECT_FALSE(job.active());
}

TEST_F(PrinterTest, ADosPathGoesThroughTheDriveFolders) {
  set_drive_folder('P', dir_);
  PrinterJob job;
  ASSERT_TRUE(job.start("P:\\LIST.PRN"));
  EXPECT_TRUE(job.write("x"));
  EXPECT_TRUE(job.finish());
  EXPECT_EQ(read_file(dir_ + "/LIST.PRN"), "x");
}

TEST_F(PrinterTest, ACommandGetsTheWholeOutputOnItsInput) {
  std::string file = dir_ + "/spooled";
  PrinterJob job;
  ASSERT_TRUE(job.start("tee " + file));  // tee's copy to standard output is discarded
  std::string text(200000, 'r');
  EXPECT_TRUE(job.write(text));
  EXPECT_TRUE(job.write("end"));
  EXPECT_TRUE(job.finish());
  EXPECT_EQ(read_file(file), text + "end");
}

TEST_F(PrinterTest, FailuresAreNeverAFinishedPrint) {
  {
    PrinterJob job;
    EXPECT_FALSE(job.start("lp-that-is-not-installed"));
    EXPECT_FALSE(job.active());
    EXPECT_FALSE(job.write("x"));
  }
  {
    PrinterJob job;  // the spooler refuses the job
    ASSERT_TRUE(job.start("false"));
    job.write("x");
    EXPECT_FALSE(job.finish());
  }
  {
    PrinterJob job;  // the spooler goes away without reading: a broken pipe
    ASSERT_TRUE(job.start("true"));
    EXPECT_FALSE(job.write(std::string(1 << 20, 'p')));
    EXPECT_FALSE(job.write("more"));
    EXPECT_FALSE(job.finish());
  }
  {
    PrinterJob job;
    EXPECT_FALSE(job.start(dir_ + "/no/such/folder/out.prn"));
  }
}

// A spooler command gets UTF-8 (what its text filter reads), a device or
// file the CP437 bytes; PRINTCODE chooses for both.
TEST_F(PrinterTest, TheCodeOfThePrintedBytes) {
  const std::string cp437 = "Caf\x82 \xC4\xC4\xB3 \xB0\r\n\f";
  const std::string utf8 = "Caf\xC3\xA9 \xE2\x94\x80\xE2\x94\x80\xE2\x94\x82 \xE2\x96\x91\r\n\f";
  const std::string spooled = dir_ + "/spooled", file = dir_ + "/out.prn";
  struct Case {
    PrintCode code;
    bool to_command;
    bool utf8;
  };
  const Case cases[] = {
      {PrintCode::Automatic, true, true}, {PrintCode::Automatic, false, false}, {PrintCode::Cp437, true, false},
      {PrintCode::Cp437, false, false},   {PrintCode::Utf8, true, true},        {PrintCode::Utf8, false, true},
  };
  for (const Case& c : cases) {
    std::remove(spooled.c_str());
    std::remove(file.c_str());
    g_settings.print_code = c.code;
    PrinterJob job;
    ASSERT_TRUE(job.start(c.to_command ? "tee " + spooled : file));
    EXPECT_EQ(job.sends_utf8(), c.utf8);
    EXPECT_TRUE(job.write(cp437));
    EXPECT_TRUE(job.finish());
    EXPECT_EQ(read_file(c.to_command ? spooled : file), c.utf8 ? utf8 : cp437)
        << static_cast<int>(c.code) << " " << c.to_command;
  }
}

// A refused job says why: the spooler's first line on its standard error,
// else how it ended.
TEST_F(PrinterTest, ARefusedJobGivesTheSpoolersReason) {
  struct Case {
    std::string body;  // the spooler's script
    std::string failure;
  };
  const Case cases[] = {
      {"cat >/dev/null; echo >&2; echo 'lp: The printer or class does not exist.' >&2; echo more >&2; exit 1",
       "lp: The printer or class does not exist."},
      {"cat >/dev/null; printf 'lp: \\033[2JCaf\\303\\251\\n' >&2; exit 1", "lp: ?[2JCaf?"},
      {"cat >/dev/null; exit 3", "refuse.sh ended with status 3"},
      {"cat >/dev/null; kill -9 $$", "refuse.sh ended by signal 9"},
      {"cat >/dev/null; echo 'a warning only' >&2", ""},  // status 0: printed
  };
  for (const Case& c : cases) {
    PrinterJob job;
    ASSERT_TRUE(job.start(script("refuse.sh", c.body)));
    EXPECT_TRUE(job.write("report\f"));
    EXPECT_EQ(job.finish(), c.failure.empty()) << c.body;
    EXPECT_EQ(job.failure(), c.failure) << c.body;
  }
  PrinterJob job;
  EXPECT_FALSE(job.start("lp-that-is-not-installed"));
  EXPECT_EQ(job.failure(), "cannot start lp-that-is-not-installed: No such file or directory");
}

}  // namespace
