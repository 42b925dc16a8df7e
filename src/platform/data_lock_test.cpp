/*
 * Exercises the folder lock between two real processes, then the parser of the lock file's text.
 * Each fixture test gets its own temporary folder, where a forked child plays the other program
 * and reports through a pipe whether it got the lock. The parent then compares the holder it is
 * told, and the text in the file, with process ids it knows.
 */
#include "platform/data_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/paths.h"
#include "platform/temp_dir_testing.h"

namespace {

class DataLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_paths();
    dir_ = make_temp_dir("hdlock");
    ASSERT_FALSE(dir_.empty());
    data_ = dir_ + "/";
  }
  void TearDown() override {
    release_data_lock();
    // The test keeps -1 out of kill(), which would signal every process this user may signal.
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    std::filesystem::remove_all(dir_);
  }

  // A child process that takes the lock and then waits to be killed.
  void start_holder() {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    child_ = fork();
    ASSERT_GE(child_, 0);
    if (child_ == 0) {
      int pid = 0;
      char answer = acquire_data_lock(data_, pid) ? 'y' : 'n';
      (void)!write(ready[1], &answer, 1);
      // The child must not return, or it would run the remaining tests as a second test program.
      for (;;) pause();
    }
    // With the parent's write end closed, a child that dies early gives end of file instead of a
    // read that blocks forever.
    close(ready[1]);
    char answer = 0;
    ASSERT_EQ(read(ready[0], &answer, 1), 1);
    close(ready[0]);
    ASSERT_EQ(answer, 'y');
  }

  std::string lock_text() {
    std::ifstream in(data_ + kDataLockName);
    std::string s;
    std::getline(in, s);
    return s;
  }

  std::string dir_, data_;
  pid_t child_ = -1;
};

TEST_F(DataLockTest, SecondHolderIsRefusedWithTheFirstOnesProcessId) {
  start_holder();
  int holder = 0;
  EXPECT_FALSE(acquire_data_lock(data_, holder));
  EXPECT_EQ(holder, child_);
  EXPECT_EQ(lock_text(), std::to_string(child_));
}

TEST_F(DataLockTest, KilledHolderLeavesNoLockBehind) {
  start_holder();
  ASSERT_EQ(kill(child_, SIGKILL), 0);
  ASSERT_EQ(waitpid(child_, nullptr, 0), child_);
  // Already reaped, so TearDown() must not signal this id again.
  child_ = -1;
  int holder = -1;
  EXPECT_TRUE(acquire_data_lock(data_, holder));
  EXPECT_EQ(holder, 0);
  EXPECT_EQ(lock_text(), std::to_string(getpid()));
  // Taking it again while held is no change.
  EXPECT_TRUE(acquire_data_lock(data_, holder));
}

TEST_F(DataLockTest, ReleasedLockCanBeTakenByAnotherProcess) {
  int holder = 0;
  ASSERT_TRUE(acquire_data_lock(data_, holder));
  // Must come before the fork: a child inheriting the held state would match the path and answer
  // 'y' without locking.
  release_data_lock();
  start_holder();  // the child asserts that it got the lock
  EXPECT_FALSE(acquire_data_lock(data_, holder));
  EXPECT_EQ(holder, child_);
}

TEST_F(DataLockTest, MissingFolderGivesNoHolder) {
  int holder = -1;
  EXPECT_FALSE(acquire_data_lock(dir_ + "/no/such/folder/", holder));
  EXPECT_EQ(holder, 0);
}

TEST(LockHolderTextTest, ProcessIdOrNone) {
  struct Case {
    const char* text;
    int pid;
  };
  // The limit is tested after each digit, so the 20-digit text stops long before it could
  // overflow.
  const Case cases[] = {{"4242\n", 4242},
                        {"  17", 17},
                        {"", 0},
                        {"0\n", 0},
                        {"x12", 0},
                        {"-5", 0},
                        {"2147483647", 2147483647},
                        {"2147483648", 0},
                        {"99999999999999999999", 0}};
  for (const Case& c : cases) EXPECT_EQ(parse_lock_holder(c.text), c.pid) << "'" << c.text << "'";
}

}  // namespace
