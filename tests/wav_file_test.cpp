// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "capture/wav_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Drives capture::WavFile through open(), write() and finish() on real files and devices, then
// judges it by what is left on disk. Each test gets a fresh temporary directory, removed
// afterwards, so listing it shows stray files as well as the expected one. Most tests feed in
// generated stereo samples and read the result back byte by byte or compare whole files. The
// failure tests use paths that cannot be opened, a full device, a file size limit and the RIFF
// size limit, and look for the reason in the error text.
class WavFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() overwrites the six X characters in place, so it needs a writable string, and
    // `templ` holds the real name only after the call.
    std::string templ = (fs::temp_directory_path() / "wav_writer_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // Directory order is unspecified, so comparing the result with a list is reliable only while at
  // most one name is expected.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    return names;
  }

  fs::path dir_;
};

// A file that cannot be opened reads as empty, so the callers' size checks catch a missing one.
std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream closes at the end of the statement, so the text is in the file before the
// caller's next step.
void write_text(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Puts the value together byte by byte, whatever the host's byte order: 44 AC 00 00 in hex gives
// 0xAC44, which is 44100. The caller must make sure that four bytes exist from `at`.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
std::string tag(const std::vector<uint8_t>& b, size_t at) { return std::string(b.begin() + at, b.begin() + at + 4); }

// Interleaved frames whose samples cover both signs, the extremes and every byte value.
std::vector<int16_t> pattern(size_t frames) {
  std::vector<int16_t> s(frames * 2);
  // The multiplier is odd, so the low 16 bits take all 65536 values before repeating. Sample 1
  // would be 40503 + 32768 = 73271, or 7735 after wrapping, before the maximum replaces it below.
  for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t(uint16_t(i * 40503u + 0x8000u));
  if (!s.empty()) s[0] = -32768;
  if (s.size() > 1) s[1] = 32767;
  return s;
}

// Writes `samples` in pieces of the given sizes (in frames) and finishes.
void write_in_pieces(capture::WavFile& w, const std::vector<int16_t>& samples, const std::vector<size_t>& pieces) {
  size_t at = 0;
  for (size_t n : pieces) {
    ASSERT_TRUE(w.write(samples.data() + at * 2, n));
    at += n;
  }
  // Catches a test whose piece sizes do not add up to its samples; `at` counts frames, hence the
  // factor of two.
  ASSERT_EQ(at * 2, samples.size());
}

struct RoundTrip {
  unsigned rate;
  std::vector<size_t> pieces;
};

TEST_F(WavFileTest, FileParsesBackToTheHeaderAndSamplesWritten) {
  const RoundTrip cases[] = {
      {41160, {1, 7, 1000}},
      {44100, {}},                    // no samples at all
      {48000, {3, 40000, 16384, 5}},  // pieces larger than any buffering, between small ones
  };
  for (const RoundTrip& c : cases) {
    size_t frames = 0;
    for (size_t n : c.pieces) frames += n;
    SCOPED_TRACE("rate " + std::to_string(c.rate) + ", frames " + std::to_string(frames));
    const std::vector<int16_t> samples = pattern(frames);
    const std::string out = path("out.wav");

    capture::WavFile w;
    host::Failure failure;
    const std::string& error = failure.message();
    ASSERT_TRUE(w.open(out, c.rate, &failure)) << error;
    write_in_pieces(w, samples, c.pieces);
    EXPECT_EQ(w.frames_written(), frames);
    ASSERT_TRUE(w.finish(&failure)) << error;

    const std::vector<uint8_t> b = read_bytes(out);
    // A frame is two 16-bit samples, 4 bytes. The first case has 1008 frames, so 44 + 4032 = 4076
    // bytes; the case without pieces must still give a 44-byte header.
    ASSERT_EQ(b.size(), 44 + frames * 4);
    EXPECT_EQ(tag(b, 0), "RIFF");
    // This size leaves out the 8 bytes of the RIFF tag and the field itself: 4076 - 8 = 4068 in
    // the first case.
    EXPECT_EQ(le32(b, 4), 36 + frames * 4);
    EXPECT_EQ(tag(b, 8), "WAVE");
    EXPECT_EQ(tag(b, 12), "fmt ");
    EXPECT_EQ(le32(b, 16), 16u);
    EXPECT_EQ(le16(b, 20), 1);  // PCM
    EXPECT_EQ(le16(b, 22), 2);  // stereo
    EXPECT_EQ(le32(b, 24), c.rate);
    EXPECT_EQ(le32(b, 28), c.rate * 4);
    EXPECT_EQ(le16(b, 32), 4);
    EXPECT_EQ(le16(b, 34), 16);
    EXPECT_EQ(tag(b, 36), "data");
    EXPECT_EQ(le32(b, 40), frames * 4);
    for (size_t i = 0; i < samples.size(); ++i) {
      ASSERT_EQ(int16_t(le16(b, 44 + 2 * i)), samples[i]) << "sample " << i;
    }
    EXPECT_EQ(entries(), std::vector<std::string>{"out.wav"}) << "nothing but the file is left";
  }
}

TEST_F(WavFileTest, SameInputGivesSameBytes) {
  const std::vector<int16_t> samples = pattern(30000);
  for (const char* name : {"a.wav", "b.wav"}) {
    capture::WavFile w;
    host::Failure failure;
    const std::string& error = failure.message();
    ASSERT_TRUE(w.open(path(name), 41160, &failure)) << error;
    write_in_pieces(w, samples, {10000, 20000});
    ASSERT_TRUE(w.finish(&failure)) << error;
  }
  EXPECT_EQ(read_bytes(path("a.wav")), read_bytes(path("b.wav")));
}

TEST_F(WavFileTest, OpenFailsWithThePathAndTheReason) {
  write_text(path("plain"), "x");
  const struct {
    std::string path, reason;
  } cases[] = {
      {path("missing/out.wav"), "No such file or directory"},
      {path("plain/out.wav"), "Not a directory"},
      {dir_.string(), "Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    capture::WavFile w;
    host::Failure failure;
    // Taken before open() runs, so the checks below depend on message() returning a reference to
    // text that the failure then fills in.
    const std::string& error = failure.message();
    EXPECT_FALSE(w.open(c.path, 41160, &failure));
    EXPECT_NE(error.find(c.path), std::string::npos) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
  // A failed open() must not leave a file behind either.
  EXPECT_EQ(entries(), std::vector<std::string>{"plain"});
}

TEST_F(WavFileTest, FullDeviceFailsAndSaysSo) {
  // A little stays in the buffer until finish(); a lot fails while writing, and the failure sticks.
  for (size_t frames : {size_t(10), size_t(100000)}) {
    SCOPED_TRACE(frames);
    const std::vector<int16_t> samples = pattern(frames);
    capture::WavFile w;
    host::Failure failure;
    const std::string& error = failure.message();
    ASSERT_TRUE(w.open("/dev/full", 41160, &failure)) << error;
    // Either result is allowed, as 40 bytes may just sit in a buffer; what must hold for both
    // sizes is that finish() fails with the device's reason.
    const bool wrote = w.write(samples.data(), frames);
    if (!wrote) {
      EXPECT_FALSE(w.write(samples.data(), 1)) << "a failed writer must stay failed";
    }
    EXPECT_FALSE(w.finish(&failure));
    EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
    EXPECT_NE(error.find("/dev/full"), std::string::npos) << error;
  }
}

TEST_F(WavFileTest, UnfinishedWriterLeavesNothing) {
  const std::vector<int16_t> samples = pattern(50000);
  {
    // The inner block destroys the writer without finish(), so cleaning up falls to its destructor
    // before the directory is listed.
    capture::WavFile w;
    host::Failure failure;
    const std::string& error = failure.message();
    ASSERT_TRUE(w.open(path("out.wav"), 41160, &failure)) << error;
    ASSERT_TRUE(w.write(samples.data(), 50000));
  }
  EXPECT_TRUE(entries().empty());
}

TEST_F(WavFileTest, ExistingFileIsReplacedOnlyByASuccessfulFinish) {
  const std::string out = path("out.wav");
  write_text(out, "old");
  const std::vector<int16_t> samples = pattern(20000);
  host::Failure failure;
  const std::string& error = failure.message();

  {  // abandoned
    capture::WavFile w;
    ASSERT_TRUE(w.open(out, 41160, &failure)) << error;
    ASSERT_TRUE(w.write(samples.data(), 20000));
    // The new data must be kept away from the target path until finish() succeeds.
    EXPECT_EQ(read_text(out), "old") << "still being written";
  }
  EXPECT_EQ(read_text(out), "old");

  {  // finish fails: the rest of the data goes past the limit on a file's size
    capture::WavFile w;
    ASSERT_TRUE(w.open(out, 41160, &failure)) << error;
    // With the header this comes to 8044 bytes, past the 4096 set below, but the limit is lowered
    // only after write() has succeeded.
    ASSERT_TRUE(w.write(samples.data(), 2000));
    rlimit was{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
    rlimit small = was;
    // Only the soft limit changes, so the process can raise it again without privileges.
    small.rlim_cur = 4096;
    // By default SIGXFSZ ends the process; ignored, it lets the write fail with an error that
    // finish() can report.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool finished = w.finish(&failure);
    // The limit and the handler are process-wide, so both are put back before the result is
    // checked.
    setrlimit(RLIMIT_FSIZE, &was);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(finished);
    EXPECT_NE(error.find(out), std::string::npos) << error;
    // The writer is still alive here, so finish() itself must have removed its partial data.
    EXPECT_EQ(entries(), std::vector<std::string>{"out.wav"});
  }
  EXPECT_EQ(read_text(out), "old");

  {  // finished
    capture::WavFile w;
    ASSERT_TRUE(w.open(out, 41160, &failure)) << error;
    ASSERT_TRUE(w.write(samples.data(), 20000));
    ASSERT_TRUE(w.finish(&failure)) << error;
  }
  EXPECT_EQ(read_bytes(out).size(), 44 + 20000 * 4u);
  EXPECT_EQ(entries(), std::vector<std::string>{"out.wav"});
}

TEST_F(WavFileTest, RefusesDataBeyondWhatRiffCanHold) {
  // The RIFF size counts the data and the 36 bytes of header after the size field.
  ASSERT_LE(capture::WavFile::max_frames * 4 + 36, 0xFFFFFFFFull);
  // The two bounds pin the limit to 1073741814 frames: 4 bytes each plus 36 is 4294967292, and one
  // more frame gives 4294967296, which no longer fits 32 bits.
  ASSERT_GT((capture::WavFile::max_frames + 1) * 4 + 36, 0xFFFFFFFFull);
  // /dev/null takes the 4 GiB without storing it.
  capture::WavFile w;
  host::Failure failure;
  const std::string& error = failure.message();
  ASSERT_TRUE(w.open("/dev/null", 41160, &failure)) << error;
  const std::vector<int16_t> block(size_t(4) << 20);  // 2 Mi frames of silence
  uint64_t left = capture::WavFile::max_frames;
  while (left > 0) {
    // The last of the 512 pieces is 10 frames short of a full block, so the total lands exactly on
    // the limit.
    const size_t n = size_t(std::min<uint64_t>(left, block.size() / 2));
    ASSERT_TRUE(w.write(block.data(), n));
    left -= n;
  }
  EXPECT_EQ(w.frames_written(), capture::WavFile::max_frames);
  EXPECT_FALSE(w.write(block.data(), 1));
  // The refused frame makes finish() fail too, although everything accepted before it fits.
  EXPECT_FALSE(w.finish(&failure));
  EXPECT_NE(error.find("4 GiB"), std::string::npos) << error;
}

}  // namespace
