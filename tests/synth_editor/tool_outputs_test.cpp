// Every tool that writes a file, as a person runs it with an output that is
// not a regular file: a pipe (standing in for a device such as /dev/null,
// which no test writes to) gets exactly the bytes a file would and stays a
// pipe; a symbolic link stays and the file it names is replaced; a folder
// is refused with one line and left alone. Nothing is left beside them. A
// regular file written again keeps its mode.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/foundation/zv_temp_folder.h"
#include "tests/platform/pf_fifo_reader.h"
#include "tests/sound/dls_test_helper.h"

namespace {

namespace fs = std::filesystem;

void Put16(std::string* s, uint32_t v) {
  s->push_back(char(v & 0xFF));
  s->push_back(char((v >> 8) & 0xFF));
}

void Put32(std::string* s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

// Half a second of a 440 Hz tone, 44,100 Hz stereo 16-bit.
std::string ToneWav() {
  const uint32_t frames = 22050;
  std::string data;
  for (uint32_t i = 0; i < frames; ++i) {
    const auto v = uint32_t(uint16_t(int16_t(8000 * std::sin(2 * M_PI * 440 * i / 44100.0))));
    Put16(&data, v);
    Put16(&data, v);
  }
  std::string wav = "RIFF";
  Put32(&wav, uint32_t(36 + data.size()));
  wav += "WAVEfmt ";
  Put32(&wav, 16);
  Put16(&wav, 1);
  Put16(&wav, 2);
  Put32(&wav, 44100);
  Put32(&wav, 44100 * 4);
  Put16(&wav, 4);
  Put16(&wav, 16);
  wav += "data";
  Put32(&wav, uint32_t(data.size()));
  return wav + data;
}

int Lines(const std::string& text) {
  int n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

int Entries(const std::string& folder) {
  return int(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}));
}

}  // namespace

TEST(ToolOutputs, NoToolReplacesWhatIsNotARegularFile) {
  ZvTempFolder dir;
  dir.Write("in/tone.wav", ToneWav());
  dir.Write("in/doc.xml", "<?xml version=\"1.0\"?>\n<syv><midi file=\"song.mid\"/></syv>");
  dir.Write("in/song.mid", std::string("MThd\0\0\0\6 fake song", 19));
  const std::string tone = dir / "in/tone.wav";
  const std::string piece =
      std::string(TONMESH_SOURCE_DIR) + "/tests/generative/fixtures/drum.genwold";
  struct Case {
    const char* tool;
    std::vector<std::string> before;  // arguments before OUT
    std::vector<std::string> after;   // and after it
    const char* name;                 // OUT's file name
  };
  const Case cases[] = {
      {"tonmesh-play", {"--seconds", "0.3", "--wav"}, {tone}, "play.wav"},
      {"tonmesh-play",
       {"--wav", dir / "in/heard.wav", "--seconds", "1", "--grid", "0,0=" + tone, "--bars", "1",
        "--record"},
       {},
       "recorded.wav"},
      {"tonmesh-compose", {"--write", piece}, {}, "piece.genwold"},
      {"tonmesh-compose", {"--seconds", "2", piece}, {}, "piece.mid"},
      {"tonmesh-synvale", {"pack"}, {dir / "in/doc.xml", dir / "in/song.mid"}, "piece.synvale"},
      {"tonmesh-dlsgen", {}, {}, "bank.dls"},
      {"tonmesh-transcode", {tone}, {}, "copy.wav"},
      {"tonmesh-zip", {}, {dir / "in"}, "pack.zip"},
  };
  const mode_t umask = ::umask(022);
  ::umask(umask);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.name);
    auto run = [&](const std::string& out, std::string* said) {
      std::vector<std::string> argv = {dlstest::ToolPath(c.tool)};
      argv.insert(argv.end(), c.before.begin(), c.before.end());
      argv.push_back(out);
      argv.insert(argv.end(), c.after.begin(), c.after.end());
      return dlstest::RunProgram(argv, said);
    };
    std::string said;
    const std::string folder = dir / (std::string("out-") + c.name);
    fs::create_directories(folder + "/real");

    // A regular file, for the bytes the others must get. New, it follows
    // the umask; written again, a private file stays private.
    const std::string file = folder + "/" + c.name;
    ASSERT_EQ(run(file, &said), 0) << said;
    const std::string bytes = dir.Read(std::string("out-") + c.name + "/" + c.name);
    ASSERT_GT(bytes.size(), 16u);
    EXPECT_EQ(ModeOf(file), 0666 & ~umask);
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    ASSERT_EQ(run(file, &said), 0) << said;
    EXPECT_EQ(ModeOf(file), 0600u) << std::oct << ModeOf(file);
    fs::remove(file);

    // A pipe.
    const std::string pipe = folder + "/" + c.name;
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    FifoReader reader(pipe);
    EXPECT_EQ(run(pipe, &said), 0) << said;
    EXPECT_EQ(reader.Finish(), bytes);
    EXPECT_TRUE(IsFifo(pipe));
    EXPECT_EQ(Entries(folder), 2) << "nothing left beside the pipe";
    fs::remove(pipe);

    // A link: it stays, what it names gets the file.
    const std::string real = folder + "/real/" + c.name;
    dir.Write(std::string("out-") + c.name + "/real/" + c.name, "old");
    fs::create_symlink(std::string("real/") + c.name, folder + "/" + c.name);
    EXPECT_EQ(run(folder + "/" + c.name, &said), 0) << said;
    EXPECT_TRUE(fs::is_symlink(folder + "/" + c.name));
    EXPECT_EQ(dir.Read(std::string("out-") + c.name + "/real/" + c.name), bytes);
    EXPECT_EQ(Entries(folder + "/real"), 1);
    fs::remove(folder + "/" + c.name);

    // A folder: refused with one line, left as it was.
    fs::create_directories(folder + "/" + c.name + "/kept");
    EXPECT_EQ(run(folder + "/" + c.name, &said), 1);
    EXPECT_EQ(Lines(said), 1) << said;
    EXPECT_EQ(Entries(folder + "/" + c.name), 1);
    EXPECT_EQ(Entries(folder), 2);
  }
}
