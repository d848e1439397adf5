/*
 * Builds graphs and voice sets from short texts through the factory, then checks them by running
 * blocks and by asking them about their nodes. Node 0 is the graph's input and the unit tags are
 * numbered from 1 in text order, which the links in the texts and the index arguments rely on.
 * Test units record what they were sent, so a test can see the parameters and notes that reached
 * them as well as the samples. Samples, scales and gains have 24 fraction bits, so 0x1000000 is
 * 1.0. A test sets a format before it runs a block whose output it checks.
 */
#include "fx/fx_graph.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fx/control_units.h"
#include "fx/fx_factory.h"
#include "tests/common/alloc_count.h"
#include "tests/fx/fx_test_units.h"

namespace {

// The text copy is freed on return, so creation must have taken all it needs from the body by
// then. The raw result goes back to the caller, who has to adopt or release the pointer.
ZvPtrResult<QelFxP> MakeGraph(const std::string& text, const char* type = QEL_FX_TYPE_MATRIX) {
  RegisterFxTestUnits();
  // An exact-size copy without a terminator: the reader must stay inside it.
  std::unique_ptr<char[]> copy(new char[text.size() ? text.size() : 1]);
  std::memcpy(copy.get(), text.data(), text.size());
  QelFxCreateRecord rec;
  rec.body = copy.get();
  rec.bodyLength = static_cast<int32_t>(text.size());
  return QelFxP_CreateUnit(type, &rec);
}

// For texts that must be accepted. The cast fits only because MakeGraph uses the plain graph type
// by default. A refusal is reported but does not stop the test, which then holds an empty ref.
ZvRef<QelFxM> Graph(const std::string& text) {
  auto made = MakeGraph(text);
  EXPECT_TRUE(made.ok()) << text;
  return ZvRef<QelFxM>::Adopt(static_cast<QelFxM*>(made.ptr));
}

// The unit of a node, borrowed.
template <typename T>
T* NodeUnit(QelFxP* graph, int32_t node) {
  intptr_t r = graph->Command(QEL_FXM_NODE_UNIT, node);
  // 0 means that the node exists but has no unit, ZV_ERR_ARG that there is no such node. Neither
  // may be treated as a pointer.
  if (r == 0 || r == ZV_ERR_ARG) return nullptr;
  auto* unit = reinterpret_cast<QelFxP*>(r);
  unit->Release();  // the command took a reference for us
  // Nothing checks the type, so T must match the unit named in the graph's text. The pointer is
  // good only while the graph keeps the unit.
  return static_cast<T*>(unit);
}

// The meaning of index depends on the command: the number of a link for junction and control
// inputs, a parameter id for node parameters. The other words start at 0.
QelFxNodeMessage Message(int32_t node, int32_t index) {
  QelFxNodeMessage m{};
  m.size = sizeof m;
  m.node = node;
  m.index = index;
  return m;
}

// One node's description as plain values, so that nodes of two different graphs can be compared.
// The mod table is compared only for being there or not.
struct NodeView {
  std::string type;
  std::string params;
  bool hasParams;
  int32_t controlRate, junctionInputs, controlInputs;
  const QelFxModTable* mods;
  std::vector<std::vector<intptr_t>> junctions;  // source, scale
  std::vector<std::vector<intptr_t>> controls;   // source, port, scale
  bool operator==(const NodeView& o) const {
    return type == o.type && params == o.params && hasParams == o.hasParams &&
           controlRate == o.controlRate && junctionInputs == o.junctionInputs &&
           controlInputs == o.controlInputs && (mods != nullptr) == (o.mods != nullptr) &&
           junctions == o.junctions && controls == o.controls;
  }
};

// What commands 130-132 tell about every node.
std::vector<NodeView> Describe(QelFxP* g) {
  std::vector<NodeView> out;
  int32_t count = static_cast<int32_t>(g->GetParam(QEL_FXM_NODE_COUNT));
  for (int32_t n = 0; n < count; ++n) {
    QelFxNodeInfo info{};
    // The caller states the size of its record; one that is a byte too small is refused.
    info.size = sizeof info;
    info.node = n;
    EXPECT_EQ(g->Command(QEL_FXM_NODE_INFO, reinterpret_cast<intptr_t>(&info)), ZV_OK);
    // A null text becomes an empty string here, and hasParams keeps the difference between no
    // parameter text and an empty one.
    NodeView v{info.typeName ? info.typeName : "", info.paramText ? info.paramText : "",
               info.paramText != nullptr, info.controlRate, info.junctionInputs,
               info.controlInputs, info.modTable, {}, {}};
    // The command hands both texts over to the caller. They are freed only now, after the view has
    // copied them.
    delete[] info.typeName;
    delete[] info.paramText;
    for (int32_t k = 0; k < v.junctionInputs; ++k) {
      QelFxNodeMessage m = Message(n, k);
      EXPECT_EQ(g->Command(QEL_FXM_JUNCTION_INPUT, reinterpret_cast<intptr_t>(&m)), ZV_OK);
      v.junctions.push_back({m.word3, m.word4});
    }
    for (int32_t k = 0; k < v.controlInputs; ++k) {
      QelFxNodeMessage m = Message(n, k);
      EXPECT_EQ(g->Command(QEL_FXM_CONTROL_INPUT, reinterpret_cast<intptr_t>(&m)), ZV_OK);
      v.controls.push_back({m.word3, m.word4, m.word5});
    }
    out.push_back(v);
  }
  return out;
}

// Process works in place, so the returned vector is the output. The sample count must be frames
// times channels of the format in use: 4 frames in stereo need 8.
std::vector<int32_t> RunBlock(QelFxP* g, int32_t value, int32_t samples = 4) {
  std::vector<int32_t> block(static_cast<size_t>(samples), value);
  g->Process(block.data(), nullptr);
  return block;
}

// Doubles its input, so a block of 0x100000 comes out as 0x200000 if the unit really ran.
const char* kProbe = "<unit t=\"test/probe\" p=\"1024=2.\"/>";
// A control-rate source of 0.25, which is 0x400000 on a link of scale 1.
const char* kConst = "<unit t=\"test/const\" r=\"c\" p=\"1024=.25\"/>";

}  // namespace

TEST(QelFxM, ReaderStopsOnBadText) {
  // fails: Init refuses (no unit tag completed). partial: the graph exists
  // but passes blocks through and answers index ids with -999. ok: nodes.
  enum Outcome { kFails, kPartial, kOk };
  const std::string probe = kProbe, cst = kConst;
  // The same mistake often appears twice: in the first unit tag it makes creation fail, after a
  // completed unit it leaves a partial graph.
  struct Case {
    const char* what;
    std::string text;
    Outcome outcome;
    int32_t nodes;
  } cases[] = {
      {"controller source 0", "<unit t=\"test/probe\" c=\"0#1025,1\"/>", kFails, 0},
      {"controller source 0 after a unit", probe + "<unit t=\"test/probe\" c=\"0#1025,1\"/>",
       kPartial, 0},
      {"controller source is the node itself", cst + "<unit t=\"test/probe\" c=\"2#1025,1\"/>",
       kPartial, 0},
      {"controller source after the node", cst + "<unit t=\"test/probe\" c=\"3#1025,1\"/>" + cst,
       kPartial, 0},
      {"controller source at signal rate", probe + "<unit t=\"test/probe\" c=\"1#1025,1\"/>",
       kPartial, 0},
      {"controller without #", cst + "<unit t=\"test/probe\" c=\"1,1025,1\"/>", kPartial, 0},
      {"controller without scale", cst + "<unit t=\"test/probe\" c=\"1#1025\"/>", kPartial, 0},
      {"negative port", cst + "<unit t=\"test/probe\" c=\"1#-3,1\"/>", kPartial, 0},
      {"rate mismatch, control into signal junction", cst + "<unit t=\"j\" i=\"1,1\"/>",
       kPartial, 0},
      {"rate mismatch, signal into control junction", probe + "<unit t=\"j/c\" r=\"c\" i=\"1,1\"/>",
       kPartial, 0},
      {"control junction from the input", "<unit t=\"j\" r=\"c\" i=\"0,1\"/>", kFails, 0},
      {"junction input from itself", "<unit t=\"j\" i=\"1,1\"/>", kFails, 0},
      {"junction input without scale", "<unit t=\"j\" i=\"0\"/>", kFails, 0},
      {"inputs on a non-junction", "<unit t=\"test/probe\" i=\"0,1\"/>", kFails, 0},
      {"missing quote", "<unit t=\"test/probe/>", kFails, 0},
      {"missing quote after a unit", probe + "<unit t=\"test/probe\" p=\"1024=1/>", kPartial, 0},
      {"missing type", "<unit p=\"1024=1\"/>", kFails, 0},
      {"no /> before the >", "<unit t=\"test/probe\">", kFails, 0},
      {"> inside the tag", "<unit t=\"a>b\"/>", kFails, 0},
      {"no > at all", "<unit t=\"test/probe\"", kFails, 0},
      {"unterminated comment", "<!-- " + probe, kFails, 0},
      {"unterminated comment after a unit", probe + "<!-- x", kPartial, 0},
      {"unterminated processing instruction", "<?xml " + probe, kFails, 0},
      {"empty text", "", kFails, 0},
      // Accepted texts.
      {"no unit tag", "<fxm></fxm>", kOk, 1},
      {"plain text", "hello", kOk, 1},
      {"comment and instruction skipped", "<?xml version=\"1.0\"?><!-- <unit t=\"x\"/> -->" + probe,
       kOk, 2},
      {"unknown type keeps its node", "<unit t=\"no/such\"/>" + probe, kOk, 3},
      {"upper case", "<FXM><UNIT T=\"TEST/PROBE\" P=\"1024=2.\"/></FXM>", kOk, 2},
      {"type= and param=", "<unit type=\"test/probe\" param=\"1024=2.\"/>", kOk, 2},
      {"unit tag needs a blank", "<units t=\"test/probe\"/>" + probe, kOk, 2},
      {"final ; in lists", cst + "<unit t=\"test/probe\" c=\"1#1025,1;\"/>", kOk, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto made = MakeGraph(c.text);
    if (c.outcome == kFails) {
      EXPECT_FALSE(made.ok());
      EXPECT_EQ(made.code, ZV_ERR_ARG);
      continue;
    }
    ASSERT_TRUE(made.ok());
    ZvRef<QelFxP> g = ZvRef<QelFxP>::Adopt(made.ptr);
    ZvAudioFormat f = TestFormat(4);
    g->SetFormat(&f);
    // A partial graph reports no nodes at all, not even the input node or the units read before
    // the mistake.
    EXPECT_EQ(g->GetParam(QEL_FXM_NODE_COUNT), c.nodes);
    if (c.outcome == kPartial) {
      // Most of these texts start with a unit that would change the block or feed one that does,
      // so an unchanged block shows that the graph runs nothing.
      EXPECT_EQ(RunBlock(g.get(), 0x100000), std::vector<int32_t>(4, 0x100000));
      EXPECT_EQ(g->Command(QEL_FXM_NODE_TYPE, 1), ZV_ERR_ARG);
      EXPECT_EQ(g->Command(QEL_FXM_NODE_UNIT, 0), ZV_ERR_ARG);
    }
  }
}

TEST(QelFxM, RunsUnitsInSeriesAndSumsLinksIntoOnePort) {
  // Node 1 makes 0.25 per block; node 2 doubles; node 3 adds its port 1025,
  // fed by two links from node 1 (scales 1 and 1.0).
  ZvRef<QelFxM> g = Graph(
      "<fxm>\n"
      "  <unit t=\"test/const\" r=\"c\" p=\"1024=.25\"/>\n"
      "  <unit t=\"test/probe\" p=\"1024=2.;1026=2\"/>\n"
      "  <unit t=\"test/probe\" c=\"1#1025,1;1#1025,1.\" p=\"1026=3\"/>\n"
      "</fxm>\n");
  ZvAudioFormat f = TestFormat(4);
  ASSERT_EQ(g->SetFormat(&f), ZV_OK);
  // The log is shared by all probes and may hold entries from earlier tests. Parameter 1026 gives
  // each probe the number it writes there.
  ProbeOrder().clear();
  // Series: (0.125 x 2) + 0.5; the other order would give (0.125 + 0.5) x 2.
  EXPECT_EQ(RunBlock(g.get(), 0x200000), std::vector<int32_t>(4, 0x400000 + 0x800000));
  EXPECT_EQ(ProbeOrder(), (std::vector<int32_t>{2, 3}));
  auto* third = NodeUnit<TestProbe>(g.get(), 3);
  ASSERT_NE(third, nullptr);
  // The two links are added before the port is set: 0x400000 + 0x400000 = 0x800000.
  EXPECT_EQ(third->LastSet(1025), 0x800000);
  // A port gets the sum afresh every block, not a running total.
  RunBlock(g.get(), 0);
  // A running total would have reached 0x1000000 by this second block.
  EXPECT_EQ(third->LastSet(1025), 0x800000);
}

TEST(QelFxM, SignalJunctionSumsItsInputs) {
  // The junction gets the untouched input x 0.5 and node 1's output x 1.
  ZvRef<QelFxM> g = Graph(std::string(kProbe) + "<unit t=\"j\" i=\"0,.5;1,1\"/>");
  ZvAudioFormat f = TestFormat(4, 2);
  ASSERT_EQ(g->SetFormat(&f), ZV_OK);
  // Stereo makes 8 samples out of 4 frames, so a junction that counted frames would leave half the
  // block wrong. Input 0x100000 gives 0x80000 directly and 0x200000 through the probe, together
  // 0x280000.
  EXPECT_EQ(RunBlock(g.get(), 0x100000, 8), std::vector<int32_t>(8, 0x80000 + 0x200000));
}

TEST(QelFxM, JunctionWithoutInputsIsSilent) {
  ZvRef<QelFxM> g = Graph(std::string(kProbe) + "<unit t=\"j\"/>");
  ZvAudioFormat f = TestFormat(4);
  g->SetFormat(&f);
  // The junction replaces what came before it, so the 0x200000 made by the probe must not show
  // through.
  EXPECT_EQ(RunBlock(g.get(), 0x100000), std::vector<int32_t>(4, 0));
}

TEST(QelFxM, ControlJunctionSumsValues) {
  ZvRef<QelFxM> g = Graph(std::string(kConst) +
                          "<unit t=\"test/const\" r=\"c\" p=\"1024=.5\"/>"
                          "<unit t=\"j/c\" r=\"c\" i=\"1,1;2,.5\"/>"
                          "<unit t=\"test/probe\" c=\"3#1025,1\"/>");
  ZvAudioFormat f = TestFormat(4);
  g->SetFormat(&f);
  // The junction gives .25 x 1 + .5 x .5 = .5. The input is silent, so the output is just the
  // value that the probe adds from port 1025.
  EXPECT_EQ(RunBlock(g.get(), 0), std::vector<int32_t>(4, 0x800000));
}

TEST(QelFxM, EnvelopeDrivesAnAmplifierThroughALink) {
  QelFxRegisterCoreUnits();
  ZvRef<QelFxM> g = Graph(
      "<unit t=\"c/envelope\" r=\"c\" p=\"1040=0;1042=0;1044=1000\"/>"
      "<unit t=\"amplifier\" c=\"1#1025,1\"/>");
  ZvAudioFormat f = TestFormat(100);
  g->SetFormat(&f);
  // The record starts with its own size in bytes, here 8, followed by the note.
  QelFxNoteRecord note{8, 60};
  ASSERT_EQ(g->SetParam(QEL_FX_PARAM_NOTE_ON, reinterpret_cast<intptr_t>(&note)), ZV_OK);
  RunBlock(g.get(), 0x800000, 100);  // the envelope starts from 0 at time 0
  // In the hold stage the envelope is at its attack level, just below 1.0.
  std::vector<int32_t> out = RunBlock(g.get(), 0x800000, 100);
  // Half scale times a level 16 steps below 1.0 gives 0x7FFFF8. Only the first sample of the
  // second block is checked.
  EXPECT_EQ(out[0], ZvMul824(0x800000, 0xFFFFF0));
}

TEST(QelFxM, AudioUnitMarkedControlRateStaysInsideItsValue) {
  QelFxRegisterCoreUnits();
  // The amplifier is not a control unit; at a control-rate node it still
  // processes a whole block, which must not run past the value it is given.
  ZvRef<QelFxM> g = Graph(
      "<unit t=\"amplifier\" r=\"c\" p=\"1024=.5\"/><unit t=\"test/probe\" c=\"1#1025,1\"/>");
  ZvAudioFormat f = TestFormat(64, 2);
  ASSERT_EQ(g->SetFormat(&f), ZV_OK);
  // 64 stereo frames are 128 samples, far more than the single control value. The unchanged block
  // also shows that 0 arrived at port 1025, since the probe adds whatever it gets there.
  EXPECT_EQ(RunBlock(g.get(), 0x100000, 128), std::vector<int32_t>(128, 0x100000));
}

TEST(QelFxM, WrittenTextReadsBackToTheSameGraph) {
  ZvRef<QelFxM> g = Graph(
      "<fxm>\n"
      "<!-- a graph with every kind of link -->\n"
      "  <unit t=\"test/const\" r=\"c\" p=\"1024=.25\"/>\n"
      "  <unit t=\"c/random\" r=\"c\"/>\n"
      "  <unit t=\"j/c\" r=\"c\" i=\"1,.75;2,2.\"/>\n"
      "  <unit t=\"amplifier\" c=\"1#1025,.5;3#1028,-1.5\" p=\"1024=.5;1027=-.25\"/>\n"
      "  <unit t=\"test/probe\"/>\n"
      "  <unit t=\"j\" i=\"0,1;4,.0625;5,1.\"/>\n"
      "  <unit t=\"no/such/unit\" p=\"1=1\"/>\n"
      "</fxm>\n");
  // Editor changes before writing.
  QelFxNodeMessage j = Message(6, 1);
  j.word4 = 0x300000;
  ASSERT_EQ(g->SetParam(QEL_FXM_JUNCTION_INPUT, reinterpret_cast<intptr_t>(&j)), ZV_OK);
  QelFxNodeMessage c = Message(4, 0);
  c.word4 = 1024;
  // This is 0.1 rounded to 24 fraction bits (1677721.6 becomes 1677722). It has no short exact
  // decimal, so it comes back unchanged only if the writer puts out enough digits.
  c.word5 = 0x19999A;
  ASSERT_EQ(g->SetParam(QEL_FXM_CONTROL_INPUT, reinterpret_cast<intptr_t>(&c)), ZV_OK);
  ASSERT_EQ(g->SetNodeParams(5, "1024=.75", -1), ZV_OK);

  std::string text = g->WriteText();
  ZvRef<QelFxM> again = Graph(text);
  // Seven unit tags and the input node. The unknown type counts too, so the numbers in later links
  // keep their meaning.
  EXPECT_EQ(again->GetParam(QEL_FXM_NODE_COUNT), 8);
  std::vector<NodeView> before = Describe(g.get()), after = Describe(again.get());
  ASSERT_EQ(before.size(), after.size());
  for (size_t n = 0; n < before.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_TRUE(before[n] == after[n]);
  }
  EXPECT_EQ(after[6].junctions[1], (std::vector<intptr_t>{4, 0x300000}));
  EXPECT_EQ(after[4].controls[0], (std::vector<intptr_t>{1, 1024, 0x19999A}));
  EXPECT_EQ(after[5].params, "1024=.75");
  // Writing the reread graph must give the same text again, so saving repeatedly does not make
  // values drift.
  EXPECT_EQ(again->WriteText(), text);
}

TEST(QelFxM, EmptyGraphWritesEmptyText) {
  ZvRef<QelFxM> g = Graph("<fxm></fxm>");
  // The input node is implied and never written, so a graph with nothing else has no unit tags.
  EXPECT_EQ(g->WriteText(), "<fxm></fxm>");
}

TEST(QelFxM, EditorCommandsDescribeNodes) {
  QelFxRegisterCoreUnits();
  ZvRef<QelFxM> g = Graph(std::string(kConst) +
                          "<unit t=\"amplifier\" c=\"1#1025,.5\" p=\"1024=.5\"/>"
                          "<unit t=\"no/such\"/>");
  EXPECT_EQ(g->GetParam(QEL_FXM_NODE_COUNT), 4);

  // 129: the unit with a reference for the caller.
  intptr_t r = g->Command(QEL_FXM_NODE_UNIT, 2);
  ASSERT_NE(r, 0);
  auto* amp = reinterpret_cast<QelFxP*>(r);
  // One reference belongs to the graph and one to this caller. After the Release below, amp stays
  // usable because the graph still holds the unit.
  EXPECT_EQ(amp->GetRefCount(), 2);
  amp->Release();
  EXPECT_EQ(g->Command(QEL_FXM_NODE_UNIT, 0), 0);  // the input node has no unit
  EXPECT_EQ(g->Command(QEL_FXM_NODE_UNIT, 3), 0);  // nor has an unknown type
  // The last index does not fit in 32 bits. Cut down to 32 bits it would become 0, a valid node,
  // and the call would answer 0 instead of the error.
  for (intptr_t bad : {intptr_t{-1}, intptr_t{4}, intptr_t{1} << 40})
    EXPECT_EQ(g->Command(QEL_FXM_NODE_UNIT, bad), ZV_ERR_ARG);

  // 130.
  QelFxNodeInfo info{};
  info.size = sizeof info;
  info.node = 2;
  ASSERT_EQ(g->Command(QEL_FXM_NODE_INFO, reinterpret_cast<intptr_t>(&info)), ZV_OK);
  EXPECT_EQ(info.unit, amp);
  EXPECT_STREQ(info.typeName, "amplifier");
  EXPECT_STREQ(info.paramText, "1024=.5");
  EXPECT_EQ(info.controlRate, 0);
  EXPECT_EQ(info.controlInputs, 1);
  EXPECT_EQ(info.junctionInputs, 0);
  ASSERT_NE(info.modTable, nullptr);
  EXPECT_EQ(info.modTable->entries[0].modId, 1025);
  delete[] info.typeName;
  delete[] info.paramText;
  info.size = sizeof info - 1;
  EXPECT_EQ(g->Command(QEL_FXM_NODE_INFO, reinterpret_cast<intptr_t>(&info)), ZV_ERR_ARG);
  EXPECT_EQ(g->Command(QEL_FXM_NODE_INFO, 0), ZV_ERR_ARG);

  // 132 and 131 with bad indexes.
  QelFxNodeMessage m = Message(2, 0);
  ASSERT_EQ(g->Command(QEL_FXM_CONTROL_INPUT, reinterpret_cast<intptr_t>(&m)), ZV_OK);
  EXPECT_EQ(m.word3, 1);
  EXPECT_EQ(m.word4, 1025);
  EXPECT_EQ(m.word5, 0x800000);
  // Node 2 has one control link, so index 1 is just past the end. It has no junction inputs, so
  // the junction command refuses these messages as well.
  for (auto bad : {Message(2, 1), Message(2, -1), Message(7, 0), Message(-1, 0)}) {
    EXPECT_EQ(g->Command(QEL_FXM_CONTROL_INPUT, reinterpret_cast<intptr_t>(&bad)), ZV_ERR_ARG);
    EXPECT_EQ(g->SetParam(QEL_FXM_CONTROL_INPUT, reinterpret_cast<intptr_t>(&bad)), ZV_ERR_ARG);
    EXPECT_EQ(g->Command(QEL_FXM_JUNCTION_INPUT, reinterpret_cast<intptr_t>(&bad)), ZV_ERR_ARG);
  }
  EXPECT_EQ(g->SetParam(QEL_FXM_CONTROL_INPUT, 0), ZV_ERR_ARG);

  // 133: set, get and command through a node.
  QelFxNodeMessage set = Message(2, 1024);
  set.word4 = 0x300000;
  EXPECT_EQ(g->SetParam(QEL_FXM_NODE_PARAM, reinterpret_cast<intptr_t>(&set)), ZV_OK);
  QelFxNodeMessage get = Message(2, QEL_FX_PARAM_DISPLAY_NAME);
  EXPECT_STREQ(reinterpret_cast<const char*>(
                   g->Command(QEL_FXM_NODE_PARAM, reinterpret_cast<intptr_t>(&get))),
               "Amplifier");
  // A node without a unit accepts the parameter and has nowhere to pass it. Only a node number out
  // of range is an error.
  QelFxNodeMessage none = Message(3, 1024);
  EXPECT_EQ(g->SetParam(QEL_FXM_NODE_PARAM, reinterpret_cast<intptr_t>(&none)), ZV_OK);
  QelFxNodeMessage bad = Message(9, 1024);
  EXPECT_EQ(g->SetParam(QEL_FXM_NODE_PARAM, reinterpret_cast<intptr_t>(&bad)), ZV_ERR_ARG);

  // 134: the type text, borrowed.
  EXPECT_STREQ(reinterpret_cast<const char*>(g->Command(QEL_FXM_NODE_TYPE, 3)), "no/such");
  EXPECT_EQ(g->Command(QEL_FXM_NODE_TYPE, 4), ZV_ERR_ARG);
  EXPECT_EQ(g->SetNodeParams(9, "1=1", -1), ZV_ERR_ARG);
}

TEST(QelFxM, MovingALinkToAnotherPortTakesEffect) {
  ZvRef<QelFxM> g = Graph(std::string(kConst) + "<unit t=\"test/probe\" c=\"1#1025,1\"/>");
  ZvAudioFormat f = TestFormat(4);
  g->SetFormat(&f);
  auto* probe = NodeUnit<TestProbe>(g.get(), 2);
  ASSERT_NE(probe, nullptr);
  RunBlock(g.get(), 0);
  // .25 x scale 1 has arrived at port 1025, which the probe keeps as its offset.
  EXPECT_EQ(probe->offset, 0x400000);
  // Port 1025 becomes 1024 (the gain), scale 2.0.
  QelFxNodeMessage m = Message(2, 0);
  m.word4 = 1024;
  m.word5 = 0x2000000;
  ASSERT_EQ(g->SetParam(QEL_FXM_CONTROL_INPUT, reinterpret_cast<intptr_t>(&m)), ZV_OK);
  // Clears the record of the first block, so that LastSet can only find calls made after the link
  // was moved.
  probe->calls.clear();
  // The gain is now .25 x 2 = .5, so 1.0 becomes 0x800000. The offset of 0x400000 is still added:
  // moving the link stops setting the old port but does not reset it.
  EXPECT_EQ(RunBlock(g.get(), 0x1000000), std::vector<int32_t>(4, 0x800000 + 0x400000));
  EXPECT_EQ(probe->LastSet(1024), 0x800000);
  EXPECT_EQ(probe->LastSet(1025), -1);  // the old port is no longer set
}

TEST(QelFxM, NoteRecordsAreCopiedWithinTheirSize) {
  ZvRef<QelFxM> g = Graph(kProbe);
  auto* probe = NodeUnit<TestProbe>(g.get(), 1);
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(g->SetParam(QEL_FX_PARAM_NOTE_ON, 0), ZV_ERR_ARG);
  EXPECT_EQ(g->SetParam(QEL_FX_PARAM_NOTE_OFF, 0), ZV_ERR_ARG);

  // Room behind the note record, filled with 0xAB, so that every byte copied past the head can be
  // told from a zero.
  struct Big {
    QelFxNoteRecord head;
    uint8_t rest[200];
  } big;
  std::memset(&big, 0xAB, sizeof big);
  struct Case {
    int32_t size;
    int32_t expectSize;
    size_t copied;
  } cases[] = {{8, 8, 8}, {12, 12, 12}, {208, QEL_FX_NOTE_RECORD_MAX, QEL_FX_NOTE_RECORD_MAX},
               {-5, -5, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // The declared size decides how much is copied: 12 brings bytes 8 to 11 along, 208 is cut to
    // the maximum and a negative size copies nothing.
    big.head.size = c.size;
    big.head.note = 0x0A0A0A0A;
    probe->calls.clear();
    ASSERT_EQ(g->SetParam(QEL_FX_PARAM_NOTE_ON, reinterpret_cast<intptr_t>(&big)), ZV_OK);
    ASSERT_EQ(probe->calls.size(), 1u);
    const TestParamCall& call = probe->calls[0];
    EXPECT_NE(call.value, reinterpret_cast<intptr_t>(&big));  // a copy
    // With nothing copied there is no size field to compare, so the row for -5 checks only the
    // zeros.
    if (c.copied >= 4) {
      EXPECT_EQ(call.recordSize, c.expectSize);
    }
    // Bytes 0 to 7 hold the size and the note, not the fill, so the comparison starts at 8. What
    // lies past the copied part must read as 0.
    for (size_t i = 8; i < QEL_FX_NOTE_RECORD_MAX; ++i)
      EXPECT_EQ(call.recordBytes[i], i < c.copied ? 0xAB : 0) << i;
  }
}

TEST(QelFxM, OtherParamsReachEveryUnit) {
  ZvRef<QelFxM> g = Graph(std::string(kProbe) + kProbe);
  EXPECT_EQ(g->SetParam(QEL_FX_PARAM_DRY, 0x400000), ZV_OK);
  EXPECT_EQ(NodeUnit<TestProbe>(g.get(), 1)->DryLevel(), 0x400000);
  EXPECT_EQ(NodeUnit<TestProbe>(g.get(), 2)->DryLevel(), 0x400000);
  // The level is passed on to the units only. Applied by the graph as well, it would mix the dry
  // signal in twice.
  EXPECT_EQ(g->DryLevel(), 0);  // the graph has no dry stage of its own
}

TEST(QelFxMS, ReadsTheCountFromTheStartTagOnly) {
  // Both l and p must stand in the start tag, l at least 0 and p at least 1. A p of 1000 is cut to
  // 64 voices, and a p inside a unit tag does not count.
  struct Case {
    const char* text;
    bool ok;
    int32_t voices;
  } cases[] = {
      {"<fxms l=\"0\" p=\"4\"> <fxm><unit t=\"test/voice\"/></fxm> </fxms>", true, 4},
      {"<FXMS L=\"2\" P=\"1\"><FXM><UNIT T=\"TEST/VOICE\"/></FXM></FXMS>", true, 1},
      {"<fxms l=\"0\" p=\"1000\"><fxm><unit t=\"test/voice\"/></fxm></fxms>", true, 64},
      {"<fxms l=\"0\"><fxm><unit t=\"test/probe\" p=\"3\"/></fxm></fxms>", false, 0},
      {"<fxms p=\"2\"><fxm><unit t=\"test/voice\"/></fxm></fxms>", false, 0},
      {"<fxms l=\"-1\" p=\"2\"><fxm><unit t=\"test/voice\"/></fxm></fxms>", false, 0},
      {"<fxms l=\"0\" p=\"0\"><fxm><unit t=\"test/voice\"/></fxm></fxms>", false, 0},
      {"<fxms l=\"0\" p=\"2\"><fxm><unit t=\"test/voice\"/></fxms>", false, 0},
      {"<fxms l=\"0\" p=\"2\"><fxm x><unit t=\"test/voice\"/></fxm></fxms>", false, 0},
      {"<fxms l=\"0\" p=\"2\"><fxm></fxm></fxms>", true, 2},
      {"<fxms l=\"0\" p=\"2\"><!-- <fxm> --><fxm><unit t=\"test/voice\"/></fxm></fxms>", true, 2},
      {"<fxms l=\"0\" p=\"2\"", false, 0},
      {"<fxm l=\"0\" p=\"2\"><fxm></fxm>", false, 0},
      {"<fxms l=\"0\" p=\"2\"><fxm><unit t=\"test/voice\" c=\"0#1,1\"/></fxm></fxms>", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto made = MakeGraph(c.text, QEL_FX_TYPE_MATRIX_SET);
    EXPECT_EQ(made.ok(), c.ok);
    if (!made.ok()) continue;
    ZvRef<QelFxMS> set = ZvRef<QelFxMS>::Adopt(static_cast<QelFxMS*>(made.ptr));
    EXPECT_EQ(set->VoiceCount(), c.voices);
  }
  // No text at all: a set without voices.
  auto empty = QelFxP_CreateUnit(QEL_FX_TYPE_MATRIX_SET, nullptr);
  // Unlike a plain graph, which is refused without a text, a set can be made empty.
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(static_cast<QelFxMS*>(empty.ptr)->VoiceCount(), 0);
  empty.ptr->Release();
}

// The voices after the first read only the unit tags the first took: each
// is the graph the set's text makes on its own, whatever else the text
// holds, a graph whose text stops early included.
TEST(QelFxMS, EveryVoiceIsTheGraphItsTextMakes) {
  const std::string probe = kProbe, cst = kConst;
  std::string many;
  // Goes three units past the limit. The test does not say how the surplus is handled, only that a
  // voice and a lone graph handle it alike.
  for (int i = 0; i < QEL_FXM_MAX_UNITS + 3; ++i) many += probe;
  const std::string bodies[] = {
      "",
      probe,
      cst + "<unit t=\"test/probe\" c=\"1#1025,.5\"/>" + probe +
          "<unit t=\"j\" i=\"0,.5;2,1\"/>",
      "<?x?><!-- " + probe + " -->" + probe + "< <<u> stray <" + cst + "text",
      probe + "<unit t=\"test/probe\" c=\"0#1025,1\"/>" + probe,
      probe + "<unit t=\"test/probe\" p=\"1024=1/>" + cst,
      probe + "<!-- x",
      cst + "<unit t=\"no/such\" r=\"c\" p=\"5=1\"/><UNIT TYPE=\"TEST/PROBE\" PARAM=\"1024=3\"/>",
      many,
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body.substr(0, 200));
    auto alone = MakeGraph("<fxm>" + body + "</fxm>");
    auto made = MakeGraph("<fxms l=\"0\" p=\"3\"><fxm>" + body + "</fxm></fxms>",
                          QEL_FX_TYPE_MATRIX_SET);
    // Every body must give a graph, even one that stops early, because each has a good unit before
    // its mistake or no unit tag at all.
    ASSERT_TRUE(alone.ok());
    ASSERT_TRUE(made.ok());
    ZvRef<QelFxP> graph = ZvRef<QelFxP>::Adopt(alone.ptr);
    ZvRef<QelFxMS> set = ZvRef<QelFxMS>::Adopt(static_cast<QelFxMS*>(made.ptr));
    ASSERT_EQ(set->VoiceCount(), 3);
    ZvAudioFormat f = TestFormat(4);
    graph->SetFormat(&f);
    for (int32_t v = 0; v < set->VoiceCount(); ++v) {
      SCOPED_TRACE("voice " + std::to_string(v));
      // Borrowed from the set, so it is not released here.
      QelFxM* voice = set->Voice(v);
      voice->SetFormat(&f);
      EXPECT_EQ(voice->GetParam(QEL_FXM_NODE_COUNT), graph->GetParam(QEL_FXM_NODE_COUNT));
      EXPECT_EQ(Describe(voice), Describe(graph.get()));
      EXPECT_EQ(voice->WriteText(), static_cast<QelFxM*>(graph.get())->WriteText());
      // Running both catches differences that the description cannot show. None of the bodies uses
      // the random unit, so equal graphs give equal blocks.
      EXPECT_EQ(RunBlock(voice, 0x100000), RunBlock(graph.get(), 0x100000));
    }
  }
}

namespace {

// Short forms for playing a set. The ASSERT in On and Off leaves only the helper, so the calling
// test carries on after a failure.
struct VoiceSet {
  ZvRef<QelFxMS> set;
  int32_t Key(int32_t v) { return set->VoiceKey(v); }
  void On(int32_t note) {
    QelFxNoteRecord r{sizeof r, note};
    ASSERT_EQ(set->SetParam(QEL_FX_PARAM_NOTE_ON, reinterpret_cast<intptr_t>(&r)), ZV_OK);
  }
  void Off(int32_t note) {
    QelFxNoteRecord r{sizeof r, note};
    ASSERT_EQ(set->SetParam(QEL_FX_PARAM_NOTE_OFF, reinterpret_cast<intptr_t>(&r)), ZV_OK);
  }
  // Node 1 is the single unit in each voice's graph, so this suits only sets built like the one
  // from FourVoices.
  TestVoice* Voice(int32_t v) { return NodeUnit<TestVoice>(set->Voice(v), 1); }
};

VoiceSet FourVoices() {
  auto made = MakeGraph("<fxms l=\"0\" p=\"4\"><fxm><unit t=\"test/voice\"/></fxm></fxms>",
                        QEL_FX_TYPE_MATRIX_SET);
  EXPECT_TRUE(made.ok());
  return VoiceSet{ZvRef<QelFxMS>::Adopt(static_cast<QelFxMS*>(made.ptr))};
}

}  // namespace

TEST(QelFxMS, FifthNoteStealsTheOldestVoice) {
  VoiceSet s = FourVoices();
  for (int32_t note : {60, 61, 62, 63}) s.On(note);
  // Free voices are taken from the highest index down.
  EXPECT_EQ(s.Key(3), 60);
  EXPECT_EQ(s.Key(0), 63);
  s.On(64);
  EXPECT_EQ(s.Key(3), 64);  // note 60 was the oldest
  s.On(65);
  EXPECT_EQ(s.Key(2), 65);  // then note 61
  // Voice 3 saw both notes: stealing reuses the same unit, so its state from the old note is still
  // there when the new one starts.
  EXPECT_EQ(s.Voice(3)->notesOn, (std::vector<int32_t>{60, 64}));
}

TEST(QelFxMS, ReleasedVoiceIsTakenBeforeTheOldest) {
  VoiceSet s = FourVoices();
  for (int32_t note : {60, 61, 62, 63}) s.On(note);
  // Released in the opposite order to playing. Voice 1 must be taken first although note 61 on
  // voice 2 is older, so the order of release counts, not the age of the note.
  s.Off(62);  // voice 1
  s.Off(61);  // voice 2
  EXPECT_EQ(s.Voice(1)->notesOff, (std::vector<int32_t>{62}));
  s.On(70);
  EXPECT_EQ(s.Key(1), 70);  // released first
  s.On(71);
  EXPECT_EQ(s.Key(2), 71);
  s.On(72);
  EXPECT_EQ(s.Key(3), 72);  // none released: the oldest, note 60
}

TEST(QelFxMS, NoteOffForKeyZeroLeavesFreeVoicesAlone) {
  VoiceSet s = FourVoices();
  s.On(0);  // voice 3
  s.Off(0);
  EXPECT_EQ(s.Voice(3)->notesOff.size(), 1u);
  // Voice 0 has never played. If voices were matched by key alone, an idle one whose key is still
  // 0 would get this note-off too.
  EXPECT_TRUE(s.set->VoiceIsFree(0));
  EXPECT_TRUE(s.Voice(0)->notesOff.empty());
}

TEST(QelFxMS, AllNotesOffFreesEveryVoice) {
  VoiceSet s = FourVoices();
  s.On(60);
  s.On(61);
  // The note in this record is 0 while 60 and 61 are playing, so the call must reach voices
  // whatever their key.
  QelFxNoteRecord r{sizeof r, 0};
  EXPECT_EQ(s.set->SetParam(QEL_FX_PARAM_ALL_NOTES_OFF, reinterpret_cast<intptr_t>(&r)), ZV_OK);
  for (int32_t v = 0; v < 4; ++v) EXPECT_TRUE(s.set->VoiceIsFree(v));
  EXPECT_EQ(s.Voice(3)->notesOff.size(), 1u);
  // All four note messages need a record, and a null one is refused before it can be read.
  for (int32_t id : {QEL_FX_PARAM_NOTE_ON, QEL_FX_PARAM_NOTE_OFF, QEL_FX_PARAM_ALL_NOTES_OFF,
                     QEL_FX_PARAM_STOP_ALL})
    EXPECT_EQ(s.set->SetParam(id, 0), ZV_ERR_ARG);
}

TEST(QelFxMS, EveryVoiceWorksOnItsOwnCopyOfTheInput) {
  VoiceSet s = FourVoices();
  ZvAudioFormat f = TestFormat(4);
  ASSERT_EQ(s.set->SetFormat(&f), ZV_OK);
  for (int32_t note : {1, 2, 3}) s.On(note);
  // Each voice outputs input + key x 1000; the silent voice outputs its input.
  std::vector<int32_t> out = RunBlock(s.set.get(), 100);
  // Comes to 400 + 6000 = 6400. The voice without a note still adds its input, which is why the
  // input counts four times and not three.
  EXPECT_EQ(out, std::vector<int32_t>(4, 4 * 100 + (1 + 2 + 3) * 1000));
  // The same again: nothing is left over from the previous block.
  out = RunBlock(s.set.get(), 100);
  EXPECT_EQ(out, std::vector<int32_t>(4, 4 * 100 + (1 + 2 + 3) * 1000));
}

TEST(QelFxMS, WrittenTextReadsBack) {
  VoiceSet s = FourVoices();
  std::string text = s.set->WriteText();
  // Searching backwards from position 0 can match only at the start, so this is a test for the
  // prefix.
  EXPECT_EQ(text.rfind("<fxms l=\"0\" p=\"4\"> <fxm>\n", 0), 0u) << text;
  auto made = MakeGraph(text, QEL_FX_TYPE_MATRIX_SET);
  ASSERT_TRUE(made.ok());
  ZvRef<QelFxMS> again = ZvRef<QelFxMS>::Adopt(static_cast<QelFxMS*>(made.ptr));
  EXPECT_EQ(again->VoiceCount(), 4);
  // The set answers with the count of one voice's graph, the input node and one unit, not with the
  // total over its voices.
  EXPECT_EQ(again->GetParam(QEL_FXM_NODE_COUNT), 2);
  EXPECT_EQ(again->WriteText(), text);
}

TEST(QelFxMS, BlocksAndNotesAllocateNothing) {
  QelFxRegisterCoreUnits();
  auto made = MakeGraph(
      "<fxms l=\"0\" p=\"4\"><fxm>"
      "<unit t=\"c/envelope\" r=\"c\"/><unit t=\"c/random\" r=\"c\"/>"
      "<unit t=\"j/c\" r=\"c\" i=\"1,1;2,.25\"/>"
      "<unit t=\"amplifier\" c=\"3#1025,1;2#1028,.5\"/>"
      "<unit t=\"j\" i=\"0,.5;4,1.\"/>"
      "</fxm></fxms>",
      QEL_FX_TYPE_MATRIX_SET);
  ASSERT_TRUE(made.ok());
  ZvRef<QelFxMS> set = ZvRef<QelFxMS>::Adopt(static_cast<QelFxMS*>(made.ptr));
  ZvAudioFormat f = TestFormat(64, 2);
  ASSERT_EQ(set->SetFormat(&f), ZV_OK);
  std::vector<int32_t> block(128, 0x100000);
  // Taken after the set, the format and the block exist, since those may allocate. There is no
  // warm-up, so the very first note and block must already do without.
  int64_t before = ZvTestAllocationCount();
  // Twenty notes on four voices make the set take voices again and again, so reusing a voice is
  // covered as well as starting one.
  for (int i = 0; i < 20; ++i) {
    QelFxNoteRecord note{sizeof note, 60 + i};
    set->SetParam(QEL_FX_PARAM_NOTE_ON, reinterpret_cast<intptr_t>(&note));
    set->Process(block.data(), nullptr);
    set->SetParam(QEL_FX_PARAM_NOTE_OFF, reinterpret_cast<intptr_t>(&note));
    set->Process(block.data(), nullptr);
  }
  EXPECT_EQ(ZvTestAllocationCount(), before);
}
