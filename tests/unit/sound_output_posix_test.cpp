// Tests of loading, playing and releasing sounds through ALSA, its default device sent to a file.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "sound/completion_sound.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// Writes the low 16 bits of value low byte first, as RIFF stores numbers; 16 becomes 0x10 then
// 0x00.
void PutU16(Bytes& out, unsigned value) {
  out.push_back(value & 0xFF);
  out.push_back(value >> 8 & 0xFF);
}

// Writes all four bytes low byte first, taking shifts of 0, 8, 16 and 24.
void PutU32(Bytes& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(value >> shift & 0xFF);
}

// The plain RIFF/WAVE layout: "fmt " then "data".
Bytes WaveImage(unsigned channels, std::uint32_t rate, unsigned bits, const Bytes& samples) {
  // The RIFF size counts what follows it: "WAVE" (4), the "fmt " header (8), its body (16) and the
  // "data" header (8) make 36, plus the samples.
  Bytes out{'R', 'I', 'F', 'F'};
  PutU32(out, static_cast<std::uint32_t>(36 + samples.size()));
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  // A 16-byte "fmt " body with format tag 1, plain PCM.
  PutU32(out, 16);
  PutU16(out, 1);
  PutU16(out, channels);
  PutU32(out, rate);
  // Bytes per second is rate times block size; at 44100 Hz, 2 channels and 16 bits that is 44100 *
  // 2 * 16 / 8 = 176400.
  PutU32(out, rate * channels * bits / 8);
  // Block align, the bytes of one frame: 2 * 16 / 8 = 4 for 16-bit stereo.
  PutU16(out, channels * bits / 8);
  PutU16(out, bits);
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  PutU32(out, static_cast<std::uint32_t>(samples.size()));
  out.insert(out.end(), samples.begin(), samples.end());
  return out;
}

// The bytes follow i * 13 + 5, cut to 8 bits, rather than a constant, so a dropped, doubled or
// shifted byte in the played file shows up in the comparison.
Bytes Samples(std::size_t count) {
  Bytes samples(count);
  for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<std::uint8_t>(i * 13 + 5);
  return samples;
}

// The two lines the loader is expected to print on standard output from the "fmt " header; the
// tests compare captured output with this text exactly.
std::string HeaderLines(unsigned channels, unsigned bits, unsigned align, unsigned rate,
                        unsigned average, std::size_t size) {
  return "WAV Header Info: NbChannels " + std::to_string(channels) +
         ", BitsPerSamples: " + std::to_string(bits) + ", NbBlockAlign " + std::to_string(align) +
         "\n" + "WAV Header Info: SamplePerSec " + std::to_string(rate) +
         ", nAvgBytesPerSec: " + std::to_string(average) + ", WavSize " + std::to_string(size) +
         "\n";
}

// Points alsa-lib at a configuration of the test's own: either no devices at
// all, or a default device that writes what it plays, raw, to a file.
class SoundOutput : public testing::Test {
 protected:
  // mkdtemp creates the folder and writes its name over the Xs in pattern. A failed ASSERT here
  // stops the test before it runs.
  void SetUp() override {
    char pattern[] = "/tmp/quillfort-sound-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    played_ = folder_ / "played.raw";
  }

  // Closing the output comes first, so that a test which stopped midway leaves no device open when
  // the variable is cleared and the folder is removed.
  void TearDown() override {
    CloseAudioOutput();
    unsetenv("ALSA_CONFIG_PATH");
    std::filesystem::remove_all(folder_);
  }

  // The stream is a temporary, so the file is flushed and closed at the end of that statement,
  // before alsa-lib is pointed at it; the 1 lets a later call replace the path.
  void UseConfiguration(const std::string& text) {
    const auto path = folder_ / "asound.conf";
    std::ofstream(path) << text;
    setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
  }

  void UseNoDevice() { UseConfiguration("# no devices\n"); }

  // The default device is a file plugin over a null device: frames go to played_ raw, with no
  // header, and to nothing else.
  void UseFileDevice() {
    UseConfiguration(
        "pcm.null { type null }\n"
        "pcm.!default { type file slave.pcm \"null\" file \"" +
        played_.string() + "\" format \"raw\" }\n");
  }

  // Reads the whole file as bytes; a missing file gives an empty result.
  Bytes Played() const {
    std::ifstream in(played_, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::filesystem::path folder_;
  std::filesystem::path played_;
};

// With no device, playing the completion sound prints nothing and returns within half a second;
// then opening, loading, starting and the duration all fail on number 0, and releasing and closing
// are harmless.
TEST_F(SoundOutput, WithoutADeviceEverythingIsSkippedSilently) {
  UseNoDevice();
  testing::internal::CaptureStdout();
  const auto start = Clock::now();
  PlayCompletionSound();
  const auto elapsed = Clock::now() - start;
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_LT(elapsed, std::chrono::milliseconds(500));

  EXPECT_FALSE(OpenAudioOutput());
  testing::internal::CaptureStdout();
  EXPECT_FALSE(LoadWaveFromMemory(0, CompletionSoundImage()));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(StartSound(0));
  EXPECT_EQ(GetSoundDuration(0), -1);
  ReleaseSound(0);
  CloseAudioOutput();
}

TEST_F(SoundOutput, PlaysEachFormatOnceAndWholly) {
  struct Case {
    unsigned channels;
    std::uint32_t rate;
    unsigned bits;
    std::size_t bytes;
    std::int64_t milliseconds;
  };
  // Duration is bytes over bytes per second, cut to whole milliseconds: 35280 / 176400 s = 200 ms;
  // 1203 / 8000 s = 150.375, so 150; 4410 / 44100 s = 100 ms.
  const Case cases[] = {
      {2, 44100, 16, 35280, 200},
      {1, 8000, 8, 1203, 150},  // 150.375 ms
      {1, 22050, 16, 4410, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.channels) + " ch " + std::to_string(c.bits) + " bit");
    UseFileDevice();
    ASSERT_TRUE(OpenAudioOutput());
    const Bytes samples = Samples(c.bytes);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(LoadWaveFromMemory(0, WaveImage(c.channels, c.rate, c.bits, samples)));
    const unsigned align = c.channels * c.bits / 8;
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              HeaderLines(c.channels, c.bits, align, c.rate, c.rate * align, c.bytes));
    const std::int64_t length = GetSoundDuration(0);
    EXPECT_EQ(length, c.milliseconds);
    EXPECT_TRUE(StartSound(0));
    // The wait runs 256 ms past the sound's length, so the whole sound has reached the file before
    // the release.
    WaitMilliseconds(static_cast<std::uint32_t>(length + 256));
    ReleaseSound(0);
    EXPECT_EQ(GetSoundDuration(0), -1);
    CloseAudioOutput();
    // The file holds exactly this case's samples: played once, in full, with no header bytes.
    EXPECT_EQ(Played(), samples);
  }
}

TEST_F(SoundOutput, RefusalsAfterTheWalkStillPrintTheHeaderLines) {
  UseFileDevice();
  ASSERT_TRUE(OpenAudioOutput());
  // Opening an output that is already open still succeeds.
  EXPECT_TRUE(OpenAudioOutput());

  Bytes notRiff = WaveImage(2, 44100, 16, Samples(64));
  // Spoiling the "RIFF" tag makes the load fail before any header line is printed.
  notRiff[0] = 'X';
  testing::internal::CaptureStdout();
  EXPECT_FALSE(LoadWaveFromMemory(0, notRiff));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  // The walk accepts 24-bit samples; the output does not.
  testing::internal::CaptureStdout();
  // For 24-bit stereo at 48000 Hz the block is 2 * 24 / 8 = 6 bytes and 48000 * 6 = 288000 bytes
  // per second; the lines are still printed, yet no sound is left under number 0.
  EXPECT_FALSE(LoadWaveFromMemory(0, WaveImage(2, 48000, 24, Samples(60))));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), HeaderLines(2, 24, 6, 48000, 288000, 60));
  EXPECT_EQ(GetSoundDuration(0), -1);
}

TEST_F(SoundOutput, ReloadingANumberReplacesItsSound) {
  UseFileDevice();
  ASSERT_TRUE(OpenAudioOutput());
  testing::internal::CaptureStdout();
  ASSERT_TRUE(LoadWaveFromMemory(0, CompletionSoundImage()));
  // Each 8-bit mono sound at 8000 Hz lasts bytes / 8 ms: 800 gives 100 and 1600 gives 200. Number
  // 1 was never loaded, and releasing 0 leaves 3 in place.
  EXPECT_EQ(GetSoundDuration(0), 1996);
  ASSERT_TRUE(LoadWaveFromMemory(0, WaveImage(1, 8000, 8, Samples(800))));
  ASSERT_TRUE(LoadWaveFromMemory(3, WaveImage(1, 8000, 8, Samples(1600))));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(GetSoundDuration(0), 100);
  EXPECT_EQ(GetSoundDuration(3), 200);
  EXPECT_EQ(GetSoundDuration(1), -1);
  ReleaseSound(0);
  EXPECT_EQ(GetSoundDuration(0), -1);
  EXPECT_EQ(GetSoundDuration(3), 200);
}

// The file device takes frames as fast as they come, so a feeder could hand
// over the whole sound before the release. Here it writes into a pipe that is
// emptied at the sound's own rate, as a real device plays: what reaches the
// pipe before the release is bounded by the pipe, the device's buffer and the
// time taken, far below the whole sound.
TEST_F(SoundOutput, ReleasingAPlayingSoundCutsItOff) {
  // The fifo takes the place of the played file, so the file device writes into a pipe.
  ASSERT_EQ(mkfifo(played_.c_str(), 0600), 0);
  UseFileDevice();
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> drained{0};
  std::thread player([&] {
    const int fd = open(played_.c_str(), O_RDONLY);
    if (fd < 0) return;
    // Opening the fifo blocks until the device opens it for writing. Each 1764-byte read is
    // followed by a 10 ms sleep, which paces the reader like a real device.
    char chunk[1764];  // 10 ms of 16-bit stereo at 44100 Hz
    for (;;) {
      const ssize_t got = read(fd, chunk, sizeof chunk);
      if (got <= 0) break;
      drained += static_cast<std::size_t>(got);
      // Once stop is set, reads no longer wait; read returns 0 after the device closes its end,
      // which ends the loop.
      if (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    close(fd);
  });
  ASSERT_TRUE(OpenAudioOutput());
  testing::internal::CaptureStdout();
  ASSERT_TRUE(LoadWaveFromMemory(0, CompletionSoundImage()));
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(StartSound(0));
  const auto start = Clock::now();
  // The release comes right after the start, while nearly all of the sound is still to play.
  ReleaseSound(0);
  CloseAudioOutput();
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
  stop = true;  // what is left in the pipe is read at once
  player.join();
  EXPECT_LT(drained.load(), 352212u);
}

TEST(SoundWait, EndsCloseToTheRequestedTime) {
  for (std::uint32_t milliseconds : {0u, 30u, 120u}) {
    const auto start = Clock::now();
    WaitMilliseconds(milliseconds);
    const auto elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(milliseconds));
    // A zero wait is checked too; every wait must last at least the time asked for and less than
    // 40 ms more.
    EXPECT_LT(elapsed, std::chrono::milliseconds(milliseconds + 40));
  }
}

}  // namespace
