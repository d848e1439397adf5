// The recent-file list's file checked by xmllint: well-formed also with &,
// " and < in its paths, and read back to the same list.
#include <gtest/gtest.h>

#include "foundation/zv_context.h"
#include "gui/zv_mru_list.h"
#include "tests/audio/command_helper.h"
#include "tests/foundation/zv_temp_folder.h"

namespace {

TEST(MruExternal, TheFileIsWellFormedAndReadsBack) {
  ZvTempFolder root(true);
  ZvContext context("", 0);
  MruList list(&context, "corvastrelle/tonmesh/mru.xml");
  std::deque<std::string> paths;
  for (const char* name : {"plain.tonmesh", "Rock & Roll.tonmesh", "say \"hi\".mid", "a<b>c.mid",
                           "it's.mid", "&amp;.mid"}) {
    root.Write(std::string("songs/") + name, "x");
    paths.push_front(root / (std::string("songs/") + name));
    list.Add(paths.front().c_str());
  }
  const std::string file = list.FilePath();
  const CommandRun lint = RunCommand("/usr/bin/xmllint --noout '" + file + "' 2>&1");
  EXPECT_EQ(lint.status, 0) << lint.out;
  // xmllint reads the same paths out of the attributes.
  const CommandRun xpath =
      RunCommand("/usr/bin/xmllint --xpath 'string(/mrulist/mru[2]/@path)' '" + file + "'");
  EXPECT_EQ(xpath.out, paths[1]);
  MruList back(&context, "corvastrelle/tonmesh/mru.xml");
  back.Load();
  EXPECT_EQ(back.Entries(), paths);
}

}  // namespace
