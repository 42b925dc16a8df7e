#include "platform/printer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/paths.h"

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
    // One folder per test: ctest runs the tests side by side.
    dir_ = testing::TempDir() + "hd_printer_" + testing::UnitTest::GetInstance()->current_test_info()->name();
    std::system(("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "'").c_str());
  }
  void TearDown() override { reset_paths(); }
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

}  // namespace
